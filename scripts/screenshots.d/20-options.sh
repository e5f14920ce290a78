# The options page with the settings of 00-options.sh, then its test-mail question (cancelled,
# so nothing is sent); back to the members page afterwards. Positions are those of the
# maximized window on the 1600 × 1000 screen.
xdotool key ctrl+3
sleep 0.8
import -window root "$out/options.png"
# "Testmail senden" saves the page and asks for the recipient.
xdotool mousemove 1507 62 click 1
sleep 1
import -window root "$out/options-test-mail.png"
xdotool key Escape
sleep 0.5
xdotool key ctrl+2
sleep 0.3
