# Setting up the mail account: the provider suggested from a GMX sender address with its hint
# and the provider list; then the test mail's box against the tests' SMTP server, once with a
# certificate nobody trusts and once with a refused login (after the question before a login
# in clear). The program is started again on settings written for each view; it ends on the
# members page.
mail_root=$(cd "$shots/../.." && pwd)
mail_smtp=$(mktemp -d)
# Two servers: STARTTLS with a self-signed certificate, and plain SMTP that refuses every login
# as a provider does.
mail_start_server() { # name, arguments...
    local name=$1
    shift
    mkfifo "$mail_smtp/$name.in"
    /usr/bin/python3 "$mail_root/tests/support/smtp_server.py" --out "$mail_smtp/$name" \
        --certs "$mail_smtp/certs" "$@" <"$mail_smtp/$name.in" >"$mail_smtp/$name.ready" \
        2>/dev/null &
}
mail_start_server untrusted --tls starttls --untrusted-certificate --auth
mail_untrusted_pid=$!
exec 7>"$mail_smtp/untrusted.in"
mail_start_server login --auth --auth-reply "535 5.7.8 Username and Password not accepted"
mail_login_pid=$!
exec 8>"$mail_smtp/login.in"
mail_port() {
    for _ in $(seq 100); do grep -q '^READY' "$mail_smtp/$1.ready" 2>/dev/null && break; sleep 0.1; done
    sed -n 's/^READY .*"port": \([0-9]*\).*/\1/p' "$mail_smtp/$1.ready"
}
mail_untrusted_port=$(mail_port untrusted)
mail_login_port=$(mail_port login)

# Starts the program again with these settings: host, port, security, user name.
mail_restart() {
    kill "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    sqlite3 "$data/birthdays.sqlite" <<SQL
UPDATE settings SET value = '$1' WHERE key = 'smtp_host';
UPDATE settings SET value = '$2' WHERE key = 'smtp_port';
UPDATE settings SET value = '$3' WHERE key = 'smtp_security';
UPDATE settings SET value = '$4' WHERE key = 'smtp_username';
UPDATE settings SET value = 'geburtstage.tv-lindental@gmx.de' WHERE key = 'sender_email';
UPDATE settings SET value = 'vorstand@turnverein-lindental.de' WHERE key = 'internal_recipients';
UPDATE settings SET value = '$(date +%Y-%m-%d)' WHERE key = 'last_background_check';
SQL
    "$program" 7>&- 8>&- &
    app=$!
    sleep 4.5
    mail_window=$(timeout 15 xdotool search --sync --onlyvisible --name '^Lindora$' | head -1)
    xdotool windowactivate --sync "$mail_window" 2>/dev/null || true
    # "Optionen" in the sidebar.
    xdotool key ctrl+3
    sleep 0.8
}
# Waits for a window with this title and returns its id.
mail_wait_window() {
    local id=
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
        [ -n "$id" ] && break
        sleep 0.1
    done
    echo "$id"
}

# The sender address at GMX with the host empty: leaving the field suggests GMX.
mail_restart '' 587 starttls ''
xdotool mousemove 668 457 click 1
sleep 0.2
xdotool key End Tab
sleep 0.6
import -window root "$out/options-provider.png"
# The provider list.
xdotool mousemove 561 177 click 1
sleep 0.6
import -window root "$out/options-provider-list.png"
xdotool key Escape
sleep 0.3

# "Testmail senden" against a server whose certificate nobody trusts.
mail_restart localhost "$mail_untrusted_port" starttls geburtstage.tv-lindental@gmx.de
xdotool mousemove 1507 62 click 1
sleep 1
xdotool key Return
mail_box=$(mail_wait_window 'Testmail fehlgeschlagen')
sleep 0.4
import -window root "$out/test-mail-untrusted-certificate.png"
[ -n "$mail_box" ] && xdotool windowactivate --sync "$mail_box" 2>/dev/null && xdotool key Return
sleep 0.4

# No encryption, stored without a user name; typing one shows the warning, and the save of the
# test mail asks first.
mail_restart localhost "$mail_login_port" none ''
xdotool mousemove 668 337 click 1
sleep 0.2
xdotool type --delay 20 geburtstage.tv-lindental@gmx.de
sleep 0.4
import -window root "$out/options-cleartext-warning.png"
xdotool mousemove 1507 62 click 1
mail_question=$(mail_wait_window 'Ohne Verschlüsselung speichern\?')
sleep 0.4
import -window root "$out/options-cleartext-question.png"
[ -n "$mail_question" ] && xdotool windowactivate --sync "$mail_question" 2>/dev/null
xdotool key j
sleep 1
xdotool key Return
mail_box=$(mail_wait_window 'Testmail fehlgeschlagen')
sleep 0.4
import -window root "$out/test-mail-refused-login.png"
[ -n "$mail_box" ] && xdotool windowactivate --sync "$mail_box" 2>/dev/null && xdotool key Return
sleep 0.4

# Back to the members page, as found; the servers end when their stdin closes.
xdotool key ctrl+2
sleep 0.3
exec 7>&- 8>&-
kill "$mail_untrusted_pid" "$mail_login_pid" 2>/dev/null
wait "$mail_untrusted_pid" "$mail_login_pid" 2>/dev/null || true
rm -rf "$mail_smtp"
