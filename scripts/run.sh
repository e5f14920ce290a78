#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it with the given options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build" -DLINDORA_BUILD_TESTS=OFF -DLINDORA_BUILD_BENCH=OFF >&2
exec "$root/build/bin/lindora" "$@"
