# Settings for the panel of the copies in "Gesendet": on, with the club's IMAP server over
# SSL/TLS and the SMTP login.
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
sqlite3 "$data/birthdays.sqlite" <<'SQL'
INSERT INTO settings (key, value) VALUES
    ('imap_copy', '1'),
    ('imap_host', 'imap.turnverein-lindental.de'),
    ('imap_port', '993'),
    ('imap_security', 'ssl')
    ON CONFLICT (key) DO UPDATE SET value = excluded.value;
SQL
