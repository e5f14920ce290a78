#!/usr/bin/env bash
# Builds the program for Windows (build.sh) and proves it under Wine in a fresh prefix: every
# Qt Test executable of the Windows build through CTest (offscreen platform), then the program
# from its deploy folder end to end against the SMTP fixture (tests/wine/e2e.py) and with
# XOAUTH2 against the local authorization server (tests/wine/oauth.py), then the installer in a
# fresh prefix of its own (tests/wine/installer.py).
#   scripts/windows/test.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=${1:-$root/build-windows}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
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

# Wine's own schtasks.exe cannot register a task definition: the prefix's system folder, where
# the program starts schtasks from, gets the stub that lists its arguments and keeps a copy of
# the definition (tests/wine/stub_schtasks.cpp).
# Wine would still start its builtin program by that name unless told to take the file.
cp "$dir/bin/wine_stub_schtasks.exe" "$WINEPREFIX/drive_c/windows/system32/schtasks.exe"
export WINEDLLOVERRIDES="mscoree,mshtml=;schtasks.exe=n"
export LINDORA_STUB_SCHTASKS=1

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Schannel under Wine trusts a CA from the user's root store only (not one that a test adds to
# its own TLS configuration): make the fixture's test CA once, trust it, and let every test
# process use it.
certs=$dir/smtp-certs
rm -rf "$certs" "$dir/smtp-certs-out"
/usr/bin/python3 "$root/tests/support/smtp_server.py" --out "$dir/smtp-certs-out" \
    --certs "$certs" </dev/null >/dev/null
"$here/wine-run.sh" "$dir/bin/wine_trust_ca.exe" "$(winpath "$certs/ca.pem")"
export LINDORA_SMTP_CERTIFICATE_DIR
LINDORA_SMTP_CERTIFICATE_DIR=$(winpath "$certs")

# The tests start the Python SMTP fixture; under Wine they reach it through the host bridge,
# which lives as long as its input stays open.
coproc BRIDGE { exec /usr/bin/python3 "$root/tests/wine/host_bridge.py"; }
read -r word port <&"${BRIDGE[0]}"
[ "$word" = PORT ] || { echo "windows: the host bridge did not start" >&2; exit 1; }
export LINDORA_HOST_BRIDGE_PORT=$port
export LINDORA_HOST_BRIDGE
LINDORA_HOST_BRIDGE=$(winpath "$dir/bin/wine_host_bridge.exe")

# Programs start several times slower under Wine than natively; Qt Test's own watchdog (300 s
# per test function by default) would end the longer end-to-end functions on a 2-core machine.
export QTEST_FUNCTION_TIMEOUT=900000

# The same reason, and a slow machine running two Wine tests side by side: every test gets
# three times its own time limit. (CMake writes these files anew at each configure.)
while IFS= read -r file; do
    grep -q '^# time limits scaled for Wine' "$file" && continue
    perl -pi -e 's/TIMEOUT "(\d+)"/"TIMEOUT \"" . ($1 * 3) . "\""/ge' "$file"
    printf '# time limits scaled for Wine\n' >>"$file"
done < <(find "$dir" -name CTestTestfile.cmake -not -path "$WINEPREFIX/*")

# Wine's own faults, not the program's: now and then a process does not start ("Process failed
# to start: Internal error") or, its work done, hangs in its exit with one thread left waiting
# in the Wine server. So a failed test runs again, up to three times in all, and a Qt Test
# executable that hangs after its closing line is ended (wine-run.sh). A test that fails every
# time still fails.
status=0
LINDORA_WINE_QTEST_EXIT_GRACE=60 ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
    --repeat until-pass:3 || status=1
tested=$(date +%s)

# The end-to-end check once more, from the start, only if it failed through a program that
# did not end (one of Wine's exit hangs); any other failure stands.
e2e_log=$dir/e2e.log
for attempt in 1 2; do
    e2e_status=0
    /usr/bin/python3 "$root/tests/wine/e2e.py" --exe "$dir/deploy/Lindora/lindora.exe" \
        --helpers "$dir/bin" --work "$dir/e2e" --security starttls 2>&1 | tee "$e2e_log" ||
        e2e_status=1
    [ "$e2e_status" = 0 ] && break
    grep -q '\[did not end in ' "$e2e_log" || break
    [ "$attempt" = 1 ] && echo "windows: a program did not end under Wine; end to end once more" >&2
done
[ "$e2e_status" = 0 ] || status=1

# XOAUTH2 with the refresh token kept by DPAPI, against the local authorization server; once
# more only after one of Wine's exit hangs, as above.
oauth_log=$dir/oauth.log
for attempt in 1 2; do
    oauth_status=0
    /usr/bin/python3 "$root/tests/wine/oauth.py" --exe "$dir/deploy/Lindora/lindora.exe" \
        --helpers "$dir/bin" --work "$dir/oauth-e2e" 2>&1 | tee "$oauth_log" ||
        oauth_status=1
    [ "$oauth_status" = 0 ] && break
    grep -q '\[did not end in ' "$oauth_log" || break
done
[ "$oauth_status" = 0 ] || status=1

# Spreadsheets through the command line: .xlsx and .ods imported, .xlsx exported.
sheets_log=$dir/spreadsheets.log
for attempt in 1 2; do
    sheets_status=0
    /usr/bin/python3 "$root/tests/wine/spreadsheets.py" --exe "$dir/deploy/Lindora/lindora.exe" \
        --helpers "$dir/bin" --work "$dir/spreadsheets" 2>&1 | tee "$sheets_log" || sheets_status=1
    [ "$sheets_status" = 0 ] && break
    grep -q '\[did not end in ' "$sheets_log" || break
done
[ "$sheets_status" = 0 ] || status=1

# A backup and a restore through the command line: the day-2 card stays sent.
/usr/bin/python3 "$root/tests/wine/backup.py" --exe "$dir/deploy/Lindora/lindora.exe" \
    --work "$dir/backup-e2e" || status=1
# The copy in "Gesendet" over STARTTLS to a real Dovecot, which runs natively (the native
# build's dovecot_fixture, built by scripts/test.sh before this).
native_fixture=${LINDORA_NATIVE_BUILD:-$root/build}/bin/dovecot_fixture
if [ -x "$native_fixture" ] && [ -x /usr/sbin/dovecot ]; then
    /usr/bin/python3 "$root/tests/wine/sent_copy.py" --exe "$dir/deploy/Lindora/lindora.exe" \
        --helpers "$dir/bin" --fixture "$native_fixture" --work "$dir/sent-copy-e2e" || status=1
else
    echo "windows: no native dovecot_fixture; the copy in \"Gesendet\" is not checked" >&2
fi
e2e_done=$(date +%s)

# Install, update and uninstall with everything the installer touches; its own prefix, so
# that nothing of the tests above is taken for something the installer left.
version=$(sed -nE 's/^project\(Lindora VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
/usr/bin/python3 "$root/tests/wine/installer.py" --setup "$dir/Lindora-$version-setup.exe" \
    --deploy "$dir/deploy/Lindora" --helpers "$dir/bin" --work "$dir/installer-test" || status=1
done_at=$(date +%s)
eval "exec ${BRIDGE[1]}>&-"
wait "$BRIDGE_PID" 2>/dev/null || true

printf 'windows: build %ds, tests under Wine %ds, end to end %ds, installer %ds, total %ds\n' \
    $((built - started)) $((tested - built)) $((e2e_done - tested)) $((done_at - e2e_done)) \
    $((done_at - started)) >&2
exit $status
