# Keyboard focus and Qt's German standard buttons, which the offscreen tests cannot show.
# Sourced by scripts/screenshots.sh with program, out, data and app set.
win=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Lindora$' | head -1)
if [ -n "$win" ]; then
    xdotool windowactivate --sync "$win" 2>/dev/null || true
    sleep 0.3
    # First focus: the first navigation button (the members page's search field once it exists).
    import -window root -crop 300x560+0+0 "$out/window-focus-start.png"
    # One step back: the quiet button of the status panel, light ring on the dark sidebar.
    xdotool key --window "$win" shift+Tab
    sleep 0.3
    import -window root -crop 300x560+0+0 "$out/window-focus-quiet.png"
    # Two steps on: the next navigation button, unchecked.
    xdotool key --window "$win" Tab Tab
    sleep 0.3
    import -window root -crop 300x560+0+0 "$out/window-focus-nav.png"
    xdotool key --window "$win" shift+Tab
    # The tray menu's "Testmail senden" asks for the recipient in a standard input dialog. The
    # icon sits at the right end of the tray host; keys go out only once the menu is open.
    before=$(xdotool search --onlyvisible --pid "$app" '' 2>/dev/null | wc -l)
    xdotool mousemove 1587 986 click 3
    sleep 0.6
    after=$(xdotool search --onlyvisible --pid "$app" '' 2>/dev/null | wc -l)
    if [ "$after" -gt "$before" ]; then
        import -window root "$out/window-tray-menu.png"
        xdotool key Down Down Down Down Return
        sleep 1
        import -window root "$out/window-german-buttons.png"
        # Cancel: nothing is sent, the window stays as it was.
        xdotool key Escape
        sleep 0.3
    fi
fi
