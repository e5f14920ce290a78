# The members page with a search, and the member dialog opened on the first row by a double
# click. Afterwards the dialog is closed with Escape and the search emptied again.
win=$(xdotool search --onlyvisible --name '^Lindora$' | tail -n 1)
if [ -n "$win" ]; then
    # Positions inside the window: the sidebar is 268 px wide, the search field sits below the
    # header and the stat tiles, the table's first row below the tool row.
    xdotool mousemove --window "$win" 534 169 click 1
    sleep 0.3
    xdotool type --delay 40 'chor'
    sleep 0.5
    import -window root "$out/members-search.png"
    xdotool key --clearmodifiers ctrl+a BackSpace
    sleep 0.5
    xdotool mousemove --window "$win" 414 248 click --repeat 2 --delay 80 1
    sleep 1
    import -window root "$out/member-dialog.png"
    xdotool key Escape
    sleep 0.5
fi
