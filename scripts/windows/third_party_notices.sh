#!/usr/bin/env bash
# Writes the third-party notices of the Windows program: for every library that the deploy
# folder carries, what it is, its licence, where its exact source is, and the copyright file
# of the Debian package it was built from (the toolkit is built from Debian's source packages,
# toolkit.sh), followed by the licence texts that those files refer to.
#   scripts/windows/third_party_notices.sh <output file>
# A library added to the Windows build gets a line in the table below.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?output file}
version=$(sed -nE 's/^project\(Lindora VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")

# name | Debian source package | binary package (version, copyright file) | shipped as | licence
table=$(
    cat <<'EOF'
Qt 6 (qtbase)|qt6-base|qt6-base-dev|Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll, Qt6Network.dll and the plugins qwindows, qschannelbackend, qjpeg, qgif; dynamically linked|GNU Lesser General Public License 3 (LGPL-3.0-only); bundled parts under their own licences as listed in the copyright file
GCC runtime (libstdc++, libgcc)|gcc-mingw-w64|g++-mingw-w64-x86-64-posix|libstdc++-6.dll, libgcc_s_seh-1.dll|GNU General Public License 3 with the GCC Runtime Library Exception 3.1
MinGW-w64 runtime (winpthreads)|mingw-w64|mingw-w64-x86-64-dev|libwinpthread-1.dll and the start-up code linked into lindora.exe|MIT and ZPL-2.1 style permissive licences, see the copyright file
SQLite|sqlite3|libsqlite3-dev|statically linked into lindora.exe|public domain
SQLiteCpp|sqlitecpp|libsqlitecpp-dev|statically linked into lindora.exe|MIT License
zlib and minizip (spreadsheets)|zlib|zlib1g-dev|statically linked into lindora.exe: zlib (libz-mingw-w64-dev) and minizip from zlib's contrib/minizip|zlib License
EOF
)

"$root/scripts/install-deps.sh" $(printf '%s\n' "$table" | cut -d'|' -f3 | sort -u)

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
    printf 'Lindora %s: Hinweise zu Software Dritter (third-party notices)\n' "$version"
    printf '%s\n\n' '=================================================================='
    printf 'Lindora selbst steht unter der MIT-Lizenz (LICENSE.txt). Das Programm enthält\n'
    printf 'oder benutzt die folgenden Bibliotheken. Sie wurden aus den Quellpaketen von\n'
    printf 'Debian 12 für Windows gebaut (scripts/windows/toolkit.sh im Quelltext von Lindora,\n'
    printf 'mit den dort genannten Optionen); der genaue Quelltext jeder Bibliothek ist das\n'
    printf 'genannte Debian-Quellpaket in der genannten Version:\n'
    printf '  apt-get source <Quellpaket>=<Version>\n'
    printf '  https://snapshot.debian.org/package/<Quellpaket>/<Version>/\n'
    printf 'Qt ist dynamisch gebunden: die Qt6*.dll im Programmordner lassen sich durch eine\n'
    printf 'selbst gebaute, kompatible Fassung ersetzen.\n\n'
    printf 'Lindora is MIT licensed (LICENSE.txt). It contains or uses the libraries below,\n'
    printf 'built for Windows from the Debian 12 source packages named with their versions;\n'
    printf 'that source package is the exact source of each library. Qt is linked\n'
    printf 'dynamically and can be replaced by a compatible build of your own.\n\n'
    n=0
    while IFS='|' read -r name source binary shipped licence; do
        [ -n "$name" ] || continue
        n=$((n + 1))
        ver=$(dpkg-query -W -f='${source:Version}' "$binary")
        printf '%d. %s\n' "$n" "$name"
        printf '   Version:   Debian-Quellpaket %s %s\n' "$source" "$ver"
        printf '   Quelltext: apt-get source %s=%s\n' "$source" "$ver"
        printf '              https://snapshot.debian.org/package/%s/%s/\n' "$source" "$ver"
        printf '   Enthalten: %s\n' "$shipped"
        printf '   Lizenz:    %s\n\n' "$licence"
    done <<<"$table"
    while IFS='|' read -r name source binary _; do
        [ -n "$name" ] || continue
        file=/usr/share/doc/$binary/copyright
        [ -f "$file" ] || { echo "third_party_notices: $file is missing" >&2; exit 1; }
        printf '%s\n' '------------------------------------------------------------------'
        printf '%s: Copyright (Debian, %s)\n' "$name" "$file"
        printf '%s\n\n' '------------------------------------------------------------------'
        cat "$file"
        printf '\n'
    done <<<"$table"
    # The copyright files name these licences by their Debian file; their full texts.
    for licence in LGPL-3 GPL-3; do
        printf '%s\n' '------------------------------------------------------------------'
        printf 'Lizenztext %s (/usr/share/common-licenses/%s)\n' "$licence" "$licence"
        printf '%s\n\n' '------------------------------------------------------------------'
        cat "/usr/share/common-licenses/$licence"
        printf '\n'
    done
} >"$tmp"
# Notepad reads CRLF everywhere.
sed 's/\r$//; s/$/\r/' "$tmp" >"$out"
