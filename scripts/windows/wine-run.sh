#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's settings: a private prefix, quiet Wine,
# the toolkit's DLLs on the path, Qt's text output on stderr. CTest uses it as the emulator of
# the Windows build; the other scripts start lindora.exe through it.
#
# Wine hands no variable starting with QT_ to a Windows program, but turns WINEQT_X into QT_X;
# so every QT_ variable given here (CTest sets QT_QPA_PLATFORM) is passed on in that form.
#
# Standard output and error reach the caller when the program has ended.
#
# Environment: WINEPREFIX (default <repo>/wineprefix), LINDORA_WIN_TOOLKIT (prefix of the
# toolkit), LINDORA_WINE_DEPLOYED=1 (do not add the toolkit's DLLs: the program must find
# everything in its own folder), LINDORA_WINE_QTEST_EXIT_GRACE=<seconds> (a Qt Test executable
# that has not exited that long after its closing line is ended; see below).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
toolkit=${LINDORA_WIN_TOOLKIT:-/opt/qt6-mingw-6.4.2}
export WINEPREFIX=${WINEPREFIX:-$root/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine's notes on exceptions, so that a fault of the program is seen even where it happens after
# its result, in its exit (the lines are taken out of the output again below).
export WINEDEBUG=$WINEDEBUG,warn+seh
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEQT_FORCE_STDERR_LOGGING=${WINEQT_FORCE_STDERR_LOGGING:-1}
export WINEQT_QPA_FONTDIR=${WINEQT_QPA_FONTDIR:-Z:/usr/share/wine/fonts}
if [ "${LINDORA_WINE_DEPLOYED:-0}" != 1 ]; then
    export WINEPATH="Z:$(printf '%s' "$toolkit/bin" | tr / '\\')"
else
    unset WINEPATH
fi
while IFS='=' read -r name _; do
    case $name in
    QT_*) export "WINE$name=${!name}" ;;
    esac
done < <(env)

# A fresh prefix is made once; parallel callers wait for the first.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1
        wineserver -w
        # Tahoma for the windows platform plugin (offscreen reads the font folder above).
        cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    fi
    flock -u 9
    exec 9>&-
fi
# Output goes through files, not straight to the caller's pipes: Wine's helper processes (and a
# child that Wine has not finished terminating) inherit the standard handles and can keep a
# pipe open long after the program ended, so that CTest would wait for its end forever.
if [ -t 1 ]; then
    exec wine "$@"   # a terminal: the program's console
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
grace=${LINDORA_WINE_QTEST_EXIT_GRACE:-0}
if [ "$grace" -gt 0 ]; then
    # Wine now and then leaves a finished process hanging in its exit, one thread waiting in
    # the Wine server for good. For a Qt Test executable the work is over once Qt Test has
    # printed its closing line: if the process has not ended some time after that, it is
    # ended here and the result taken from the totals, so that a hang in Wine's exit is not
    # reported as a failed or timed-out test. A failed test function still fails.
    wine "$@" <&0 >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    finished_at=
    while kill -0 "$pid" 2>/dev/null; do
        if [ -z "$finished_at" ] && grep -q '^\*\{9\} Finished testing of ' "$tmp/out"; then
            finished_at=$SECONDS
        fi
        if [ -n "$finished_at" ] && [ $((SECONDS - finished_at)) -ge "$grace" ]; then
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            failed=$(sed -nE 's/^Totals: [0-9]+ passed, ([0-9]+) failed.*/\1/p' "$tmp/out" | tail -1)
            status=${failed:-1}
            [ "$status" -gt 255 ] && status=255
            printf 'wine-run: %s did not exit %ds after it finished testing; ended it\n' \
                "$1" "$grace" >>"$tmp/err"
            pid=
            break
        fi
        sleep 0.25
    done
    if [ -n "$pid" ]; then
        wait "$pid" || status=$?
    fi
else
    wine "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
fi
# A fault of the program itself (an access violation, a stack overflow, a corrupt heap, a failed
# run-time check), handled or not: the run does not count as passed, whatever it printed.
# Wine's other exception notes (C++ exceptions, RPC codes) are not faults and are dropped.
seh='^[0-9a-f]{4}:warn:seh:'
faults=$(grep -E "${seh}dispatch_exception .*\(code=c0000(005|0fd|374|409)\)" "$tmp/err" |
    sed -E 's/^.*dispatch_exception ([A-Z_]*) exception \(code=([0-9a-f]+)\).*$/\1 (\2)/' |
    sort | uniq -c | sed -E 's/^ *([0-9]+) (.*)$/\2 x\1/' | paste -sd ';' - || true)
grep -vE "$seh" "$tmp/err" >"$tmp/err.clean" || true
mv "$tmp/err.clean" "$tmp/err"
case ${1##*[\\/]} in
lindora.exe | lindora)
    if [ -n "$faults" ]; then
        printf 'wine-run: %s faulted: %s\n' "${1##*[\\/]}" "$faults" >>"$tmp/err"
        [ "$status" = 0 ] && status=3
    fi
    ;;
esac
cat "$tmp/out"
cat "$tmp/err" >&2
exit "$status"
