# The member dialog for a new member: the three flags start from the club's defaults (a new
# database: a card, nothing told to the others). Closed with Escape afterwards.
win=$(xdotool search --onlyvisible --name '^Lindora$' | tail -n 1)
if [ -n "$win" ]; then
    # "Neu", the first button of the page's header row, on the maximized window (screen
    # coordinates of the 1600 x 1000 display).
    xdotool key ctrl+2
    sleep 0.6
    xdotool mousemove 1118 62 click 1
    sleep 1
    import -window root "$out/member-dialog-new.png"
    xdotool key Escape
    sleep 0.5
fi
