# Twenty members for the views of the members page: groups, a few without a year or an
# address, two inactive, one with a birthday today.
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
sqlite3 "$data/birthdays.sqlite" <<'SQL'
INSERT INTO members (name, email, birthday_day, birthday_month, birthday_year, active, note,
                     group_name, created_at, updated_at)
VALUES
 ('Anna Berger', 'anna.berger@example.org', 14, 1, 1984, 1, '', 'Chor', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Bernd Vogel', 'bernd.vogel@example.org', 2, 2, 1969, 1, 'Kassenwart', 'Vorstand', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Carla Winter', 'carla.winter@example.org', 29, 2, 1996, 1, '', 'Jugend', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Dieter Krause', '', 11, 3, NULL, 1, 'Keine E-Mail, Karte per Post', 'Senioren', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Emil Hartmann', 'emil.hartmann@example.org', 23, 3, 2008, 1, '', 'Jugend', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Frieda Lange', 'frieda.lange@example.org', 5, 4, 1958, 0, 'Pausiert bis Herbst', 'Chor', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Gustav Brandt', 'gustav.brandt@example.org', 18, 4, 1975, 1, '', 'Tennis', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Hanna Schulte', 'hanna.schulte@example.org', 1, 5, NULL, 1, '', 'Chor', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Ilse Neumann', 'ilse.neumann@example.org', 27, 5, 1949, 1, 'Ehrenmitglied', 'Senioren', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Jonas Peters', 'jonas.peters@example.org', 9, 6, 2001, 1, '', 'Tennis', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Klara Böhm', 'klara.boehm@example.org', 3, 7, 1985, 1, 'Leitet die Jugendgruppe', 'Vorstand', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Lukas Schäfer', 'lukas.schaefer@example.org', 16, 7, 1992, 1, '', 'Tennis', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Mia Zimmermann', 'mia.zimmermann@example.org', 8, 8, 2010, 1, '', 'Jugend', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Nils Kühn', 'nils.kuehn@example.org', 30, 8, 1979, 0, 'Ausgetreten', 'Tennis', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Olga Fuchs', 'olga.fuchs@example.org', 12, 9, 1963, 1, '', 'Chor', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Paul Richter', 'paul.richter@example.org', 21, 10, 1988, 1, 'Schriftführer', 'Vorstand', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Rita Hoffmann', 'rita.hoffmann@example.org', 4, 11, NULL, 1, '', 'Senioren', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Sven Wolf', 'sven.wolf@example.org', 19, 11, 1999, 1, '', 'Jugend', '2025-01-01T00:00:00', '2025-01-01T00:00:00'),
 ('Tina Weber', 'tina.weber@example.org', 24, 12, 1972, 1, '', 'Chor', '2025-01-01T00:00:00', '2025-01-01T00:00:00');
-- One birthday today, so that the tile shows it.
INSERT INTO members (name, email, birthday_day, birthday_month, birthday_year, active, note,
                     group_name, created_at, updated_at)
VALUES ('Max Mustermann', 'max.mustermann@example.org',
        CAST(strftime('%d', 'now', 'localtime') AS INTEGER),
        CAST(strftime('%m', 'now', 'localtime') AS INTEGER), 1980, 1,
        'Geburtstag heute', 'Demo-Team', '2025-01-01T00:00:00', '2025-01-01T00:00:00');
SQL
