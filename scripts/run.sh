#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given options. Only the
# program writes to standard output: the installer's and the build's output go to standard
# error, so that `run.sh --check-now` prints the result line alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
# Every option that decides what build/ holds is given, whatever an earlier configure left.
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINDORA_WERROR=ON \
    -DLINDORA_SANITIZE=OFF -DLINDORA_BUILD_TESTS=OFF -DLINDORA_BUILD_BENCH=OFF >&2
exec "$root/build/bin/lindora" "$@"
