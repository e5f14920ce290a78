# The tray message of an automatic run that finds a mail waiting for its repetition: the card
# to Bernd, refused with 550 by the log page's run just before. The program starts again with
# today's automatic run not yet done, so its first tick (5 s after the start) runs it.
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
sqlite3 "$data/birthdays.sqlite" <<SQL
UPDATE settings SET value = '' WHERE key = 'last_background_check';
UPDATE settings SET value = '00:00' WHERE key = 'daily_check_time';
UPDATE settings SET value = '1' WHERE key = 'background_enabled';
UPDATE settings SET value = '0' WHERE key = 'automation_paused';
SQL
"$program" &
app=$!
# Splash, window, the first tick at 5 s, then the message.
sleep 7.5
import -window root "$out/tray-waiting.png"
tray_window=$(timeout 15 xdotool search --sync --onlyvisible --pid "$app" --name '^Lindora$' |
    head -1)
xdotool windowactivate --sync "$tray_window" 2>/dev/null || true
xdotool key ctrl+2
sleep 0.3
