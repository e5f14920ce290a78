# Settings for the options page's sending limits, defaults for new members and log retention:
# a day limit as for Gmail, info mails summed up, birthdays shared by default, log kept 2 years.
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
sqlite3 "$data/birthdays.sqlite" <<'SQL'
INSERT INTO settings (key, value) VALUES
    ('send_limit_per_day', '400'),
    ('member_notice_digest', '1'),
    ('default_share_birthday', '1'),
    ('log_retention_years', '2')
    ON CONFLICT (key) DO UPDATE SET value = excluded.value;
SQL
