# Card editor: its four tabs beside the preview, then back to "Mitglieder". Positions are
# those of the maximized window on the 1600 × 1000 display.
templates_click() {
    xdotool mousemove "$1" "$2" click 1
    sleep 0.8
}
xdotool key ctrl+4
sleep 0.8
import -window root "$out/templates-card.png"
templates_click 527 141
import -window root "$out/templates-other-members.png"
templates_click 690 141
import -window root "$out/templates-internal.png"
templates_click 835 141
import -window root "$out/templates-jubilees.png"
templates_click 369 141
xdotool key ctrl+2
sleep 0.3
