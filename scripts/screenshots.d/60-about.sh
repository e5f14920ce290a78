# "Über Lindora" from the tray menu: version, licence and the libraries' notices.
# Sourced by scripts/screenshots.sh with program, out, data and app set.
win=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Lindora$' | head -1)
if [ -n "$win" ]; then
    # The sidebar's footer with its link.
    import -window root -crop 300x200+0+800 "$out/about-footer.png"
    before=$(xdotool search --onlyvisible --pid "$app" '' 2>/dev/null | wc -l)
    xdotool mousemove 1587 986 click 3
    sleep 0.6
    after=$(xdotool search --onlyvisible --pid "$app" '' 2>/dev/null | wc -l)
    if [ "$after" -gt "$before" ]; then
        # From the bottom: "Beenden", then "Über Lindora".
        xdotool key Up Up Return
        about=$(timeout 10 xdotool search --sync --onlyvisible --pid "$app" --name '^Über Lindora$' |
            head -1)
        if [ -n "$about" ]; then
            sleep 0.4
            import -window root "$out/about-license.png"
            # The second tab, from the tab bar two steps back from "Schließen": the notices.
            xdotool key --window "$about" shift+Tab shift+Tab Right
            sleep 0.3
            import -window root "$out/about-notices.png"
            xdotool key --window "$about" Escape
            sleep 0.3
        fi
    fi
fi
