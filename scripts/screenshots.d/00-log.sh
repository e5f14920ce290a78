# Log page and progress dialog: members due today, and a slow SMTP server on loopback (the
# tests' server, 1.2 s per mail, refusing one address) so that a run shows its progress.
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
log_root=$(cd "$shots/../.." && pwd)
log_smtp=$(mktemp -d)
mkfifo "$log_smtp/stdin"
/usr/bin/python3 "$log_root/tests/support/smtp_server.py" --out "$log_smtp/out" \
    --certs "$log_smtp/certs" --delay 1.2 --refuse-recipient bernd@verein.example \
    <"$log_smtp/stdin" >"$log_smtp/ready" 2>/dev/null &
log_smtp_pid=$!
# The server runs until its stdin closes: hold the fifo open for the session.
exec 9>"$log_smtp/stdin"
for _ in $(seq 100); do grep -q '^READY' "$log_smtp/ready" 2>/dev/null && break; sleep 0.1; done
log_port=$(sed -n 's/^READY .*"port": \([0-9]*\).*/\1/p' "$log_smtp/ready")
log_today=$(date +%Y-%m-%d)
log_day=$(date +%-d)
log_month=$(date +%-m)
log_yesterday=$(date -d yesterday +%Y-%m-%d)
log_ahead=$(date -d '+3 days' +%Y-%m-%d)
log_last_year=$(date -d '1 year ago' +%Y-%m-%d)
sqlite3 "$data/birthdays.sqlite" <<SQL
UPDATE settings SET value = '127.0.0.1' WHERE key = 'smtp_host';
UPDATE settings SET value = '$log_port' WHERE key = 'smtp_port';
UPDATE settings SET value = 'none' WHERE key = 'smtp_security';
UPDATE settings SET value = 'verein@verein.example' WHERE key = 'sender_email';
UPDATE settings SET value = 'both' WHERE key = 'mail_mode';
UPDATE settings SET value = 'vorstand@verein.example' WHERE key = 'internal_recipients';
-- Today's automatic run counts as done, so that only the run started by hand sends.
UPDATE settings SET value = '$log_today' WHERE key = 'last_background_check';
INSERT INTO members (name, email, birthday_day, birthday_month, birthday_year, active, note,
    group_name, created_at, updated_at) VALUES
    ('Anna Berger', 'anna@verein.example', $log_day, $log_month, 1984, 1, '', 'Chor',
     '${log_yesterday}T09:00:00', '${log_yesterday}T09:00:00'),
    ('Bernd Fischer', 'bernd@verein.example', $log_day, $log_month, 1990, 1, '', 'Vorstand',
     '${log_yesterday}T09:00:00', '${log_yesterday}T09:00:00'),
    ('Clara Wagner', 'clara@verein.example', $log_day, $log_month, NULL, 1, '', 'Chor',
     '${log_yesterday}T09:00:00', '${log_yesterday}T09:00:00');
INSERT INTO send_log (member_id, member_name, recipient_email, send_type, event_date, status,
    error, dry_run, sent_at) VALUES
    (NULL, 'Dieter Koch', 'dieter@verein.example', 'direct', '$log_yesterday', 'sent', '', 0,
     '${log_yesterday}T08:00:04'),
    (NULL, 'Dieter Koch', 'vorstand@verein.example', 'internal', '$log_yesterday', 'sent', '', 0,
     '${log_yesterday}T08:00:03'),
    (1, 'Anna Berger', 'vorstand@verein.example', 'internal_advance', '$log_ahead', 'dry_run',
     '', 1, '${log_yesterday}T07:30:00');
-- Last year's card to Anna failed at first and went out an hour later: "später versendet".
INSERT INTO send_log (member_id, member_name, recipient_email, send_type, event_date, status,
    error, dry_run, sent_at)
    SELECT id, name, email, 'direct', '$log_last_year', 'failed', 'SMTP-Host fehlt.', 0,
        '${log_last_year}T08:00:02' FROM members WHERE email = 'anna@verein.example'
    UNION ALL
    SELECT id, name, email, 'direct', '$log_last_year', 'sent', '', 0,
        '${log_last_year}T09:12:40' FROM members WHERE email = 'anna@verein.example';
SQL
