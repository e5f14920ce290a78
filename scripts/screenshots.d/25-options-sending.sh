# The options page (scrolled down where it does not fit): sending limits, the info-mail digest,
# the defaults for new members, "Protokoll aufbewahren" and the integration panel
# ("Systemintegration" on Linux). Back to the top and to the members page afterwards.
# Positions: the maximized window on the 1600 × 1000 screen, "Übersicht" first in the navigation.
xdotool key ctrl+3
sleep 0.8
xdotool mousemove 800 600
for _ in 1 2 3 4 5 6 7 8; do xdotool click 5; sleep 0.05; done
sleep 0.5
import -window root "$out/options-sending-privacy.png"
for _ in 1 2 3 4 5 6 7 8; do xdotool click 4; sleep 0.05; done
sleep 0.3
xdotool key ctrl+2
sleep 0.3
