# Card editor: a picture for the greeting card and a design, written before the program starts.
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
convert -size 1600x1000 gradient:'#f4d58d'-'#287461' \
    -fill '#fffdf8' -draw 'circle 420,380 420,180' -draw 'circle 1180,560 1180,420' \
    "$data/karte.jpg"
sqlite3 "$data/birthdays.sqlite" \
    "UPDATE settings SET value = '1' WHERE key = 'card_image_enabled';" \
    "UPDATE settings SET value = '$data/karte.jpg' WHERE key = 'card_image_path';"
