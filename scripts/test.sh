#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, the sanitizer
# build, and the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

"$root/scripts/build.sh" "$root/build" -DLINDORA_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

"$root/scripts/build.sh" "$root/build-asan" -DLINDORA_WERROR=ON -DLINDORA_SANITIZE=ON \
    -DLINDORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
"$root/scripts/wine-platform-test.sh" "$root/build-wine-platform"
"$root/scripts/windows/test.sh" "$root/build-windows"
