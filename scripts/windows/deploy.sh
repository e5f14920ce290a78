#!/usr/bin/env bash
# Makes <build>/deploy/Lindora and <build>/Lindora-<version>-win64.zip from a Windows build:
# lindora.exe, assets/lindora.png, assets/help, translations/qtbase_de.qm, LICENSE.txt and
# THIRD-PARTY-NOTICES.txt, the Qt DLLs and plugins it needs and the mingw runtime, nothing
# else. The DLLs are found by following the import tables, so a library that is not used is
# not shipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(cd "${1:-$root/build-windows}" && pwd)
toolkit=${LINDORA_WIN_TOOLKIT:-/opt/qt6-mingw-6.4.2}
objdump=x86_64-w64-mingw32-objdump
version=$(sed -nE 's/^project\(Lindora VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
out=$dir/deploy/Lindora
zip=$dir/Lindora-$version-win64.zip

rm -rf "$dir/deploy" "$zip"
mkdir -p "$out/assets"
install -m644 "$dir/bin/lindora.exe" "$out/"
x86_64-w64-mingw32-strip --strip-unneeded "$out/lindora.exe"
install -m644 "$root/assets/lindora.png" "$out/assets/"
# The handbook that F1 and "Hilfe" open.
mkdir -p "$out/assets/help"
install -m644 "$root"/assets/help/*.html "$out/assets/help/"

# Qt's German texts for its standard buttons and dialogs, as the toolkit records them.
mkdir -p "$out/translations"
install -m644 "$toolkit/translations/qtbase_de.qm" "$out/translations/"

# The plugins: the windows platform, Schannel TLS, and the picture formats of the greeting
# card beyond PNG (built into QtGui): JPEG and GIF. No style plugin: the interface sets
# Fusion, which is built into QtWidgets.
for p in platforms/qwindows tls/qschannelbackend \
    imageformats/qjpeg imageformats/qgif; do
    mkdir -p "$out/$(dirname "$p")"
    install -m644 "$toolkit/plugins/$p.dll" "$out/$p.dll"
done

# The program's licence as a Windows text file.
sed 's/\r$//; s/$/\r/' "$root/LICENSE" >"$out/LICENSE.txt"

# Every DLL that the executable or a plugin imports and that the toolkit holds (the rest are
# Windows' own), followed until nothing new turns up.
queue=("$out/lindora.exe")
while IFS= read -r f; do queue+=("$f"); done < <(find "$out" -mindepth 2 -name '*.dll')
declare -A seen=()
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while IFS= read -r dll; do
        key=${dll,,}
        [ -n "${seen[$key]:-}" ] && continue
        seen[$key]=1
        src=$(find "$toolkit/bin" -maxdepth 1 -iname "$dll" | head -1)
        [ -n "$src" ] || continue
        install -m644 "$src" "$out/$dll"
        queue+=("$out/$dll")
    done < <($objdump -p "$file" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p')
done

# The notices of the libraries it carries, with every file of the folder, when it is complete.
"$root/scripts/windows/third_party_notices.sh" "$out/THIRD-PARTY-NOTICES.txt" "$out"

(cd "$dir/deploy" && cmake -E tar cf "$zip" --format=zip Lindora)
printf 'deploy: %s (%s)\n' "$zip" "$(du -h "$zip" | cut -f1)" >&2
