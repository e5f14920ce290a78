# Settings for the options page's view: a club's mail server, both kinds of mail with two
# responsible people, and an info mail to the same group. No password: the view shows it masked
# only when one was typed. Two stored values the choices do not hold: catching up two days (the
# run uses it, so it is a choice of its own) and a retention the run does not take (a hint).
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
sqlite3 "$data/birthdays.sqlite" <<'SQL'
INSERT INTO settings (key, value) VALUES
    ('smtp_host', 'smtp.turnverein-lindental.de'),
    ('smtp_port', '587'),
    ('smtp_security', 'starttls'),
    ('smtp_username', 'geburtstage@turnverein-lindental.de'),
    ('sender_name', 'Turnverein Lindental'),
    ('sender_email', 'geburtstage@turnverein-lindental.de'),
    ('mail_mode', 'both'),
    ('internal_recipients', 'vorstand@turnverein-lindental.de, kasse@turnverein-lindental.de'),
    ('notify_other_members', '1'),
    ('member_notice_scope', 'same_group'),
    ('advance_notice_days', '3'),
    ('daily_check_time', '07:30'),
    ('catch_up_days', '2'),
    ('log_retention_years', '4')
    ON CONFLICT (key) DO UPDATE SET value = excluded.value;
SQL
