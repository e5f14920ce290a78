# A member file in UTF-8 with one stray Windows-1252 byte (line 3), for the preview's notice.
mkdir -p "$data"
printf '%b' 'Name;E-Mail;Geburtstag\r\n' \
    'J\xc3\xbcrgen M\xc3\xbcller;juergen@example.org;05.03.1985\r\n' \
    'Gr\xfc\xdf Gott;gruess@example.org;06.03.1985\r\n' \
    'Zo\xc3\xab Wei\xc3\x9f;zoe@example.org;07.03.1985\r\n' >"$data/fast-utf8.csv"
