#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the address and undefined-behaviour
# sanitizers and runs each briefly on random input from its seed corpus:
#   scripts/fuzz.sh [build folder] [seconds per target]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build-fuzz"}
seconds=${2:-30}
mkdir -p "$out"
qt_flags=$(pkg-config --cflags Qt6Core)
qt_libs=$(pkg-config --libs Qt6Core)
for target in imap_response; do
    # shellcheck disable=SC2086
    clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -DQT_NO_CAST_TO_ASCII -DQT_USE_QSTRINGBUILDER \
        -I"$root" $qt_flags "$root/fuzz/fuzz_$target.cpp" "$root/lindora/mailer/$target.cpp" \
        $qt_libs -o "$out/fuzz_$target"
    corpus="$out/corpus_$target"
    mkdir -p "$corpus"
    cp -n "$root/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
    # A response that takes a second is a hang; a crash or a leak ends the run with status 1.
    ASAN_OPTIONS=detect_leaks=1 "$out/fuzz_$target" -max_total_time="$seconds" -timeout=1 \
        -rss_limit_mb=1024 -max_len=4096 -print_final_stats=1 "$corpus"
done
