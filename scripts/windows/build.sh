#!/usr/bin/env bash
# Cross-builds the whole program for x86_64 Windows (mingw-w64, posix threads) against the
# toolkit that toolkit.sh provides, with the tests, into a build folder (default
# <repo>/build-windows), then makes the deploy folder and its zip (deploy.sh) and beside the zip
# the per-user installer (installer.sh).
# Extra arguments go to CMake.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=${1:-$root/build-windows}
shift || true
toolkit=${LINDORA_WIN_TOOLKIT:-/opt/qt6-mingw-6.4.2}
export LINDORA_WIN_TOOLKIT=$toolkit

"$here/toolkit.sh"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolkit/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolkit/mingw-posix.cmake" \
    -DCMAKE_PREFIX_PATH="$toolkit" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$here/wine-run.sh" \
    -DLINDORA_BUILD_BENCH=OFF \
    "$@"
cmake --build "$dir"
"$here/deploy.sh" "$dir"
"$here/installer.sh" "$dir"
