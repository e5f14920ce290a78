# The log page: "Heute prüfen" with its progress dialog, the closing box, the page after the run.
log_window=$(xdotool search --sync --onlyvisible --name '^Lindora$' | head -1)
xdotool windowactivate --sync "$log_window" 2>/dev/null || true
# Navigation "Protokoll" in the sidebar, then "Heute prüfen" in the page's header row.
xdotool mousemove 64 395 click 1
sleep 0.6
xdotool mousemove 1296 62 click 1
# Two of the six mails are through by now (1.2 s each at the slow server).
sleep 2.9
import -window root "$out/log-progress.png"
for _ in $(seq 200); do
    log_box=$(xdotool search --onlyvisible --name '^Prüfung abgeschlossen$' 2>/dev/null | head -1)
    [ -n "$log_box" ] && break
    sleep 0.1
done
sleep 0.4
import -window root "$out/log-check-done.png"
if [ -n "$log_box" ]; then
    xdotool windowactivate --sync "$log_box" 2>/dev/null || true
    xdotool key Return
fi
sleep 0.6
import -window root "$out/log-page.png"
# Back to the members page, as found; the test server ends when its stdin closes.
xdotool mousemove 69 251 click 1
sleep 0.3
exec 9>&-
wait "$log_smtp_pid" 2>/dev/null || true
rm -rf "$log_smtp"
