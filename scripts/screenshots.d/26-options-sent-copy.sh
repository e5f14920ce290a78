# The options page scrolled to its end: the panel "Kopie in „Gesendet“" with its IMAP server,
# login, folder and "Verbindung prüfen"; then "Keine Verschlüsselung" chosen, with its warning
# (not saved). Back to the top and to the members page afterwards.
xdotool key ctrl+3
sleep 0.8
xdotool mousemove 800 600
for _ in $(seq 1 30); do xdotool click 5; sleep 0.03; done
sleep 0.5
import -window root "$out/options-sent-copy.png"
for _ in $(seq 1 30); do xdotool click 4; sleep 0.03; done
sleep 0.3
xdotool key ctrl+2
sleep 0.3
