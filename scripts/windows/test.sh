#!/usr/bin/env bash
# Builds the program for Windows (build.sh) and proves it under Wine in a fresh prefix: every
# Qt Test executable of the Windows build through CTest (offscreen platform), then the program
# from its deploy folder end to end against the SMTP fixture (tests/wine/e2e.py).
#   scripts/windows/test.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=${1:-$root/build-windows}
jobs=$(nproc)
started=$(date +%s)

"$here/build.sh" "$dir"
built=$(date +%s)

# No display: the tests use the offscreen platform, and nothing may open a window elsewhere.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$dir/wineprefix
export WINEDEBUG=-all
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
trap 'wineserver -k 2>/dev/null || true' EXIT
"$here/wine-run.sh" cmd /c exit 0 >/dev/null

ctest --test-dir "$dir" --output-on-failure -j "$jobs"
tested=$(date +%s)

/usr/bin/python3 "$root/tests/wine/e2e.py" --exe "$dir/deploy/Lindora/lindora.exe" \
    --helpers "$dir/bin" --work "$dir/e2e" --security starttls
done_at=$(date +%s)

printf 'windows: build %ds, tests under Wine %ds, end to end %ds, total %ds\n' \
    $((built - started)) $((tested - built)) $((done_at - tested)) $((done_at - started)) >&2
