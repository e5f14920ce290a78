# The log page: "Heute prüfen" with its progress dialog, the closing box, the page after the run.
# The options page shows a club's mail server that does not exist here, and a run started by
# hand saves that page first: the program starts again on the test server's settings.
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
sqlite3 "$data/birthdays.sqlite" <<SQL
UPDATE settings SET value = '127.0.0.1' WHERE key = 'smtp_host';
UPDATE settings SET value = '$log_port' WHERE key = 'smtp_port';
UPDATE settings SET value = 'none' WHERE key = 'smtp_security';
UPDATE settings SET value = '' WHERE key = 'smtp_username';
UPDATE settings SET value = 'verein@verein.example' WHERE key = 'sender_email';
UPDATE settings SET value = 'both' WHERE key = 'mail_mode';
UPDATE settings SET value = 'vorstand@verein.example' WHERE key = 'internal_recipients';
UPDATE settings SET value = '0' WHERE key = 'notify_other_members';
UPDATE settings SET value = '0' WHERE key = 'advance_notice_days';
UPDATE settings SET value = '$log_today' WHERE key = 'last_background_check';
SQL
"$program" 9>&- &
app=$!
sleep 4.5
log_window=$(timeout 15 xdotool search --sync --onlyvisible --name '^Lindora$' | head -1)
xdotool windowactivate --sync "$log_window" 2>/dev/null || true
# "Protokoll" by its shortcut, then "Heute prüfen" in the page's header row.
xdotool key ctrl+5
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
xdotool key ctrl+2
sleep 0.3
# The program inherited the fifo too, so the server is ended rather than waited for.
exec 9>&-
kill "$log_smtp_pid" 2>/dev/null
wait "$log_smtp_pid" 2>/dev/null || true
rm -rf "$log_smtp"
