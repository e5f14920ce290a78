#!/usr/bin/env bash
# Starts the program on a virtual X display with a tray host and saves screenshots of the
# splash and of the main window into screenshots/ for a person to look at. Not a test.
#   scripts/screenshots.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/screenshots

# What the screenshots need besides the build: a virtual display, a window manager (so that
# maximizing works), a tray host, a screen grabber.
"$root/scripts/install-deps.sh" xvfb xauth openbox trayer x11-apps imagemagick xdotool

if [ ! -x "$build/bin/lindora" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" --target lindora >&2

mkdir -p "$out"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# Runs inside the virtual display (a file of its own: xvfb-run's shell drops exported functions).
cat >"$data/session.sh" <<'SESSION'
set -u
program=$1 out=$2 data=$3 shots=$4
openbox &
wm=$!
sleep 0.5
trayer --edge bottom --align right --widthtype pixel --width 120 --height 28 \
    --transparent false --tint 0x192823 &
tray=$!
sleep 1
# Data for the views (members, settings) before the program starts: the 00-*.sh fragments.
export LINDORA_DATA_DIR=$data
app=
for shot in "$shots"/00-*.sh; do
    [ -e "$shot" ] || continue
    . "$shot"
done
"$program" &
app=$!
# The splash fades in within a quarter of a second and stays about 2.6 s.
sleep 1.2
import -window root "$out/splash.png"
# Splash gone (2.6 s + 0.32 s fade-out), window faded in (0.26 s).
sleep 3.5
import -window root "$out/main-window.png"
# Further views (pages, dialogs): one fragment per view in scripts/screenshots.d/, run in name
# order inside this session with program, out, data and app set; each leaves the window as it
# found it.
for shot in "$shots"/*.sh; do
    [ -e "$shot" ] || continue
    case $(basename "$shot") in 00-*) continue ;; esac
    . "$shot"
done
kill "$app" "$tray" "$wm" 2>/dev/null
wait "$app" "$tray" "$wm" 2>/dev/null
exit 0
SESSION

xvfb-run -a -s "-screen 0 1600x1000x24" bash "$data/session.sh" \
    "$build/bin/lindora" "$out" "$data/data" "$root/scripts/screenshots.d"
echo "screenshots in $out:"
ls -1 "$out"
