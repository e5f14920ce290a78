#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under the address and undefined-behaviour
# sanitizers and runs each for a while on its seed corpus: the spreadsheet reader (seeded with
# real workbooks) and the IMAP response reader.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]      (default build-fuzz, 60 per target)
# A crash, a leak-free hang beyond the timeout or a sanitizer report fails the script; the
# input that did it lands in BUILD_DIR as crash-*/timeout-*.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-60}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DLINDORA_SANITIZE=ON -DLINDORA_WERROR=ON -DLINDORA_BUILD_TESTS=OFF \
    -DLINDORA_BUILD_BENCH=OFF -DLINDORA_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target fuzz_spreadsheet

# Seeds: whole workbooks (mode byte 0) and their sheets and contents on their own.
corpus=$build/corpus-spreadsheet
mkdir -p "$corpus"
/usr/bin/python3 - "$root/tests/support/spreadsheet_fixtures.py" "$corpus" <<'PY'
import os, subprocess, sys, tempfile, zipfile
fixtures, corpus = sys.argv[1], sys.argv[2]
with tempfile.TemporaryDirectory() as tmp:
    for command, name in (("openpyxl", "club.xlsx"), ("epoch1904", "mac.xlsx"), ("odf", "club.ods")):
        path = os.path.join(tmp, name)
        subprocess.run(["/usr/bin/python3", fixtures, command, path], check=True)
        data = open(path, "rb").read()
        open(os.path.join(corpus, "file-" + name), "wb").write(b"\0" + data)
        with zipfile.ZipFile(path) as z:
            for part, mode in (("xl/worksheets/sheet1.xml", 1), ("xl/styles.xml", 3),
                               ("xl/workbook.xml", 4), ("content.xml", 6)):
                if part in z.namelist():
                    seed = bytes([mode]) + z.read(part)
                    open(os.path.join(corpus, "part-%s-%d" % (name, mode)), "wb").write(seed)
PY

cd "$build"
ASAN_OPTIONS=detect_leaks=0 "$build/bin/fuzz_spreadsheet" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=200000 -print_final_stats=1 "$corpus"

# The IMAP response reader links Qt Core only: built directly.
qt_flags=$(pkg-config --cflags Qt6Core)
qt_libs=$(pkg-config --libs Qt6Core)
for target in imap_response; do
    # shellcheck disable=SC2086
    clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined \
        -fno-sanitize-recover=undefined -DQT_NO_CAST_TO_ASCII -DQT_USE_QSTRINGBUILDER \
        -I"$root" $qt_flags "$root/tests/fuzz/fuzz_$target.cpp" "$root/lindora/mailer/$target.cpp" \
        $qt_libs -o "$build/fuzz_$target"
    corpus="$build/corpus_$target"
    mkdir -p "$corpus"
    cp -n "$root/tests/fuzz/corpus/$target/"* "$corpus/" 2>/dev/null || true
    # A response that takes a second is a hang; a crash or a leak ends the run with status 1.
    ASAN_OPTIONS=detect_leaks=1 "$build/fuzz_$target" -max_total_time="$seconds" -timeout=1 \
        -rss_limit_mb=1024 -max_len=4096 -print_final_stats=1 "$corpus"
done
