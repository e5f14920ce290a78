#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, the sanitizer
# build with a minute of fuzzing, a release build (compiled only: it shows the optimiser's
# warnings), and the Windows build under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

# Each build states every option it depends on: build/ may have been configured by run.sh
# without tests. CTest fails when it finds none.
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINDORA_WERROR=ON \
    -DLINDORA_SANITIZE=OFF -DLINDORA_BUILD_TESTS=ON -DLINDORA_BUILD_BENCH=ON
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$jobs"

"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DLINDORA_WERROR=ON \
    -DLINDORA_SANITIZE=ON -DLINDORA_BUILD_TESTS=ON -DLINDORA_BUILD_BENCH=OFF
ctest --test-dir "$root/build-asan" --output-on-failure --no-tests=error -j "$jobs"

# A minute of fuzzing for each parser of outside input, under the sanitizers (libFuzzer).
"$root/scripts/fuzz.sh" "$root/build-fuzz" 60

"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DLINDORA_WERROR=ON \
    -DLINDORA_SANITIZE=OFF -DLINDORA_BUILD_TESTS=ON -DLINDORA_BUILD_BENCH=ON

"$root/scripts/wine-platform-test.sh" "$root/build-wine-platform"
"$root/scripts/windows/test.sh" "$root/build-windows"
