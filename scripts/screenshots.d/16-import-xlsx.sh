# The import preview of an Excel workbook (00-import-xlsx.sh): its sheet to choose instead of
# separator and encoding. Cancelled, so that nothing is stored.
win=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Lindora$' | head -1)
if [ -n "$win" ]; then
    xdotool windowactivate --sync "$win" 2>/dev/null || true
    xdotool key ctrl+2
    sleep 0.6
    xdotool mousemove 1358 62 click 1
    sleep 1.2
    xdotool type --delay 20 "$data/mitglieder.xlsx"
    xdotool key Return
    sleep 1.5
    import -window root "$out/import-preview-xlsx.png"
    xdotool key Escape
    sleep 0.5
fi
