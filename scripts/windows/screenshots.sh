#!/usr/bin/env bash
# Starts the Windows program from its deploy folder under Wine on a virtual X display (with a
# window manager and a tray host) and saves screenshots of the splash and of the main window
# into screenshots/windows/ for a person to look at. Not a test.
#   scripts/windows/screenshots.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-windows}
out=$root/screenshots/windows

"$root/scripts/install-deps.sh" xvfb xauth openbox trayer x11-apps imagemagick xdotool sqlite3 fonts-wine

"$here/build.sh" "$build" >&2
build=$(cd "$build" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
export WINEPREFIX=$build/wineprefix-screenshots
export LINDORA_WINE_DEPLOYED=1
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
exe=$build/deploy/Lindora/lindora.exe

# A database with a few members, made by the program itself and filled in with sqlite3.
unset DISPLAY
export LINDORA_DATA_DIR="Z:$(printf '%s' "$work/data" | tr / '\\')"
"$here/wine-run.sh" "$exe" --dry-run --date 2024-01-01 >/dev/null
today_day=$(date +%-d) today_month=$(date +%-m)
sqlite3 "$work/data/birthdays.sqlite" <<SQL
INSERT INTO members(name, email, birthday_day, birthday_month, birthday_year, active, note,
                    group_name, created_at, updated_at) VALUES
 ('Jürgen Müller', 'juergen@example.org', $today_day, $today_month, 1970, 1, '', 'Vorstand',
  '2024-01-01T10:00:00', '2024-01-01T10:00:00'),
 ('Anna Schmidt', 'anna@example.org', 2, 7, NULL, 1, '', 'Jugend',
  '2024-01-01T10:00:00', '2024-01-01T10:00:00'),
 ('Ömer Yılmaz', 'oemer@example.org', 29, 2, 1988, 1, 'Kassenwart', 'Vorstand',
  '2024-01-01T10:00:00', '2024-01-01T10:00:00'),
 ('Clara Weiß', '', 24, 12, 1999, 0, '', '', '2024-01-01T10:00:00', '2024-01-01T10:00:00');
UPDATE settings SET value = '0' WHERE key = 'background_enabled';
SQL
wineserver -k 2>/dev/null || true

# Runs inside the virtual display (a file of its own: xvfb-run's shell drops exported functions).
cat >"$work/session.sh" <<'SESSION'
set -u
wine_run=$1 exe=$2 out=$3
openbox &
wm=$!
sleep 0.5
trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
    --transparent false --tint 0x192823 &
tray=$!
sleep 1
# Wine's own start-up (explorer, the display driver) before the program's clock starts.
"$wine_run" cmd /c exit 0 >/dev/null 2>&1
"$wine_run" "$exe" &
app=$!
# The splash is the program's first window; it fades in within a quarter of a second and stays
# about 2.6 s. Then the main window, titled Lindora, fades in. (Wine 8 does not repaint a
# translucent window whose opacity rises from 0, so under Wine the splash stays invisible.)
xdotool search --sync --onlyvisible --class lindora.exe >/dev/null
sleep 0.6
import -window root "$out/splash.png"
# The splash carries the same title, so wait until the main window covers the screen.
for _ in $(seq 60); do
    import -window root "$out/main-window.png"
    mean=$(convert "$out/main-window.png" -format '%[fx:mean]' info:)
    awk -v m="$mean" 'BEGIN { exit !(m > 0.3) }' && break
    sleep 0.5
done
sleep 1
import -window root "$out/main-window.png"
kill "$app" 2>/dev/null
wineserver -k 2>/dev/null
kill "$tray" "$wm" 2>/dev/null
wait 2>/dev/null
exit 0
SESSION

xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/session.sh" "$here/wine-run.sh" "$exe" "$out"
echo "screenshots in $out:"
ls -1 "$out"
