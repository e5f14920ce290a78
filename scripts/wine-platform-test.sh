#!/usr/bin/env bash
# Cross-builds the Win32 pieces (DPAPI, Run key, process runner) with a small test driver and
# a stub schtasks.exe, and runs the driver under Wine in a private prefix.
#   scripts/wine-platform-test.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-wine-platform}
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
for tool in "$cxx" wine wineserver; do
    command -v "$tool" >/dev/null || { echo "wine-platform-test: $tool is missing" >&2; exit 1; }
done

mkdir -p "$out/bin" "$out/stub" "$out/data"
flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -static -municode -I"$root")
"$cxx" "${flags[@]}" -o "$out/bin/platform_driver.exe" "$root/tests/wine/platform_driver.cpp" \
    "$root"/lindora/platform/windows/*.cpp -lcrypt32 -ladvapi32
"$cxx" "${flags[@]}" -o "$out/stub/schtasks.exe" "$root/tests/wine/stub_schtasks.cpp"
# A copy planted beside the driver: the search path would run it, the runner must not.
cp "$out/stub/schtasks.exe" "$out/bin/schtasks.exe"

export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# A fresh prefix each time: nothing left from an earlier run can make a check pass.
if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot -i >/dev/null 2>&1
wineserver -w

winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }
driver="$out/bin/platform_driver.exe"
rm -f "$out/data/"*.blob
wine "$driver" protect "$(winpath "$out/data/same.blob")"
# Another user name stands in for another account: DPAPI keys are per user.
USER=lindora-other wine "$driver" protect "$(winpath "$out/data/foreign.blob")"
# A runner that stops draining a pipe would hang here; end such a run instead of waiting on.
timeout 600 wine "$driver" --stub "$(winpath "$out/stub/schtasks.exe")" \
    --same "$(winpath "$out/data/same.blob")" --foreign "$(winpath "$out/data/foreign.blob")" |
    tr -d '\r'
