# Every page at the window's normal size (1140 × 720) and at a small laptop's screen
# (1366 × 768), each as screenshots/size-<width>-<page>.png; the window is maximized again
# afterwards. Pages are chosen with their shortcuts Ctrl+1 to Ctrl+5.
win=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Lindora$' | head -1)
if [ -n "$win" ]; then
    for size in 1140x720 1366x768; do
        w=${size%x*} h=${size#*x}
        xdotool windowactivate --sync "$win" 2>/dev/null || true
        # Openbox keeps a maximized window's size; a double click on the title bar frees it.
        if [ "$size" = 1140x720 ]; then
            xdotool mousemove 800 8 click --repeat 2 --delay 80 1
            sleep 0.6
        fi
        xdotool windowsize --sync "$win" "$w" "$h" 2>/dev/null || xdotool windowsize "$win" "$w" "$h"
        xdotool windowmove "$win" 0 0
        sleep 0.8
        page=1
        for name in overview members options templates log; do
            xdotool key --window "$win" "ctrl+$page"
            sleep 0.8
            import -window "$win" "$out/size-$w-$name.png"
            page=$((page + 1))
        done
    done
    xdotool key --window "$win" ctrl+1
    xdotool windowmove "$win" 100 100
    sleep 0.3
    xdotool mousemove 400 108 click --repeat 2 --delay 80 1
    sleep 0.6
fi
