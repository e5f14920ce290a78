# "Daten und Sicherung" at the foot of the options page: the data folder, the second folder,
# the last copies with date, reason and size, and the two buttons.
xdotool key ctrl+3
sleep 0.8
xdotool mousemove 800 600
for _ in $(seq 1 20); do xdotool click 5; done
sleep 0.5
import -window root "$out/options-backup.png"
xdotool key ctrl+2
sleep 0.3
