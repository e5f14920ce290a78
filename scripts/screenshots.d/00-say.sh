# The members' say for the "Einwilligung" column and the member dialog: the first row (Anna
# Berger) agrees to the card and the info mail but not to her age, a few said no to more.
sqlite3 "$data/birthdays.sqlite" <<'SQL'
UPDATE members SET share_age = 0 WHERE name = 'Anna Berger';
UPDATE members SET share_birthday = 0, share_age = 0
 WHERE name IN ('Dieter Krause', 'Gustav Brandt', 'Jonas Peters');
UPDATE members SET send_card = 0, share_birthday = 0, share_age = 0 WHERE name = 'Nils Kühn';
-- The club's defaults for new members stay as a new database has them: a card, nothing told.
SQL
