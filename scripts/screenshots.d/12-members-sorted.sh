# The members page as it opens: sorted by the next birthday, today's rows tinted. Back to the
# page shown before with Ctrl+1 (the overview).
win=$(xdotool search --onlyvisible --name '^Lindora$' | tail -n 1)
if [ -n "$win" ]; then
    xdotool windowactivate --sync "$win" key --clearmodifiers ctrl+2
    sleep 0.8
    import -window root "$out/members-sorted.png"
    xdotool key --clearmodifiers ctrl+1
    sleep 0.5
fi
