# "Sicherung wiederherstellen…": the file dialog takes the oldest daily copy, then the question
# names what would be replaced; answered with "Nein", so nothing changes.
xdotool key ctrl+3
sleep 0.8
xdotool mousemove 800 600
for _ in $(seq 1 20); do xdotool click 5; done
sleep 0.5
xdotool mousemove 538 940 click 1
sleep 1.5
copy=$(ls "$data"/Sicherungen/*-taeglich.sqlite | head -n 1)
xdotool type --delay 5 "$copy"
xdotool key Return
sleep 1.5
import -window root "$out/options-restore-question.png"
xdotool key Escape
sleep 0.5
xdotool key ctrl+2
sleep 0.3
