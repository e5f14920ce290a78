# The members page with a search, and the member dialog opened on the first row by a double
# click. Afterwards the dialog is closed with Escape and the search emptied again.
win=$(xdotool search --onlyvisible --name '^Lindora$' | tail -n 1)
if [ -n "$win" ]; then
    # The members page and its search field by their shortcuts; the table's first row sits
    # below the tool row (the sidebar is 268 px wide).
    xdotool key ctrl+2
    sleep 0.5
    xdotool key ctrl+f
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
