# Entry dates for the overview's jubilees and the members table's "Seit": one jubilee in the
# coming days, one member known by the entry year alone with a jubilee this year, the rest
# without an entry date (counted on the overview). Relative to today, so the shots stay current.
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
year=$(date +%Y)
soon=$(date -d '+12 days' +%m-%d)
sqlite3 "$data/birthdays.sqlite" <<SQL
UPDATE members SET member_since = '$((year - 25))-$soon' WHERE name = 'Ilse Neumann';
UPDATE members SET member_since = '$((year - 40))' WHERE name = 'Bernd Vogel';
UPDATE members SET member_since = '$((year - 3))-09-01' WHERE name = 'Anna Berger';
UPDATE settings SET value = 'both' WHERE key = 'mail_mode';
INSERT OR REPLACE INTO settings (key, value) VALUES ('internal_recipients', 'vorstand@example.org');
SQL
