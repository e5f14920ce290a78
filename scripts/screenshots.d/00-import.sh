# A member file as a German Excel saves it (semicolons, Windows-1252) for the import preview:
# new members, two already stored, one twice in the file, and two rows with problems.
mkdir -p "$data"
printf '%b' 'Vorname;Nachname;E-Mail-Adresse;Geburtsdatum;Abteilung;Bemerkung\r\n' \
    'J\xfcrgen;M\xfcller;juergen.mueller@example.org;05.03.1985;Chor;Tenor\r\n' \
    'Anna;Berger;anna.berger@example.org;14.01.1984;Chor;\r\n' \
    'Dieter;Gro\xdf;dieter.gross@example.org;31.02.1990;Senioren;\r\n' \
    'Sabine;K\xf6nig;sabine.koenig@example.org;7.9.92;Tennis;Neu seit Mai\r\n' \
    ';;kein.name@example.org;01.01.1990;;\r\n' \
    'Paul;Richter;paul.richter@example.org;21.10.1988;Vorstand;Schriftf\xfchrer\r\n' \
    'J\xfcrgen;M\xfcller;;05.03.1985;;\r\n' \
    'Lena;Wei\xdf;lena.weiss@example.org;12.12.;Jugend;\r\n' >"$data/aus-excel.csv"
