# Copies for "Daten und Sicherung": the day's copy of the first run, and earlier ones made with
# --backup under the names the automatic copies get.
[ -e "$data/birthdays.sqlite" ] || "$program" --dry-run >/dev/null 2>&1 || true
mkdir -p "$data/Sicherungen"
for day in 2026-12-29 2026-12-30 2026-12-31 2027-01-01; do
    "$program" --backup "$data/Sicherungen/birthdays-$day-073000-taeglich.sqlite" >/dev/null
done
"$program" --backup "$data/Sicherungen/birthdays-2027-01-01-190512-vor-import.sqlite" >/dev/null
