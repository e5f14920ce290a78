# The import preview of a German Excel file (00-import.sh) with its problem rows and
# duplicates, then the result box after "Importieren". Positions are those of the maximized
# window on the 1600 × 1000 screen.
win=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Lindora$' | head -1)
if [ -n "$win" ]; then
    xdotool windowactivate --sync "$win" 2>/dev/null || true
    xdotool key ctrl+2
    sleep 0.6
    # "CSV importieren" in the page's header row; the file dialog takes the path as typed.
    xdotool mousemove 1358 62 click 1
    sleep 1.2
    xdotool type --delay 20 "$data/aus-excel.csv"
    xdotool key Return
    sleep 1.5
    import -window root "$out/import-preview.png"
    # "Importieren" is the dialog's default button.
    xdotool key Return
    sleep 1.5
    import -window root "$out/import-result.png"
    xdotool key Return
    sleep 0.5
fi
