# The import preview of a UTF-8 file with one stray Windows-1252 byte (00-import-stray.sh):
# the line named under the encoding choice, the other lines' umlauts whole. Cancelled.
win=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Lindora$' | head -1)
if [ -n "$win" ]; then
    xdotool windowactivate --sync "$win" 2>/dev/null || true
    xdotool key ctrl+2
    sleep 0.6
    xdotool mousemove 1358 62 click 1
    sleep 1.2
    xdotool type --delay 20 "$data/fast-utf8.csv"
    xdotool key Return
    sleep 1.5
    import -window root "$out/import-preview-stray-byte.png"
    xdotool key Escape
    sleep 0.5
fi
