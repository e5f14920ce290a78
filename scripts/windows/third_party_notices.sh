#!/usr/bin/env bash
# Writes the third-party notices of the Windows program from the toolkit's own record of what
# it built (share/lindora-toolkit/ in the toolkit, written by toolkit.sh): for every library
# the program carries, its version, where its exact source is, its licence and which shipped
# files are its; then the list of every file in the deploy folder with the part it belongs to;
# then the licence and copyright texts of the record.
#   scripts/windows/third_party_notices.sh <output file> <deploy folder>
# The output file itself is listed as shipped (it goes into the deploy folder). A file in the
# deploy folder that neither the program nor a recorded part claims is an error: nothing ships
# without its notice.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?output file}
deploy=$(cd "${2:?deploy folder}" && pwd)
toolkit=${LINDORA_WIN_TOOLKIT:-/opt/qt6-mingw-6.4.2}
record=$toolkit/share/lindora-toolkit
version=$(sed -nE 's/^project\(Lindora VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
[ -f "$record/components.txt" ] || {
    echo "third_party_notices: no record in $record (scripts/windows/toolkit.sh)" >&2
    exit 1
}

# The program's own files.
own=(lindora.exe LICENSE.txt THIRD-PARTY-NOTICES.txt assets/lindora.png assets/help/handbuch.html)

# Every shipped file, the notices included, relative to the deploy folder.
mapfile -t files < <(
    {
        (cd "$deploy" && find . -type f | sed 's|^\./||')
        case $out in "$deploy"/*) printf '%s\n' "${out#"$deploy"/}" ;; esac
    } | LC_ALL=C sort -u
)

owner_of() { # <file>: the slug of the part that ships it, or "lindora"
    local f=$1 slug name ver src lic globs g
    for g in "${own[@]}"; do
        [ "$f" = "$g" ] && { echo lindora; return 0; }
    done
    while IFS='|' read -r slug name ver src lic globs; do
        [ "$globs" = - ] && continue
        for g in $globs; do
            # shellcheck disable=SC2053
            [[ $f == $g ]] && { echo "$slug"; return 0; }
        done
    done <"$record/components.txt"
    return 1
}

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
    printf 'Lindora %s: Hinweise zu Software Dritter (third-party notices)\n' "$version"
    printf '%s\n\n' '=================================================================='
    printf 'Lindora selbst steht unter der MIT-Lizenz (LICENSE.txt). Das Programm enthält\n'
    printf 'oder benutzt die folgenden Bibliotheken, für Windows gebaut mit\n'
    printf 'scripts/windows/toolkit.sh im Quelltext von Lindora; bei jeder steht, wo ihr\n'
    printf 'genauer Quelltext zu finden ist. Qt ist dynamisch gebunden: die Qt6*.dll im\n'
    printf 'Programmordner lassen sich durch eine selbst gebaute, kompatible Fassung ersetzen.\n\n'
    printf 'Lindora is MIT licensed (LICENSE.txt). It contains or uses the libraries below,\n'
    printf 'built for Windows by scripts/windows/toolkit.sh; each names its exact source. Qt is\n'
    printf 'linked dynamically and can be replaced by a compatible build of your own.\n\n'
    n=0
    while IFS='|' read -r slug name ver src lic globs; do
        [ -n "$slug" ] || continue
        n=$((n + 1))
        shipped=()
        for f in "${files[@]}"; do
            [ "$(owner_of "$f" || true)" = "$slug" ] && shipped+=("$f")
        done
        # A recorded part with files of its own that ships none of them is not in the program.
        if [ "$globs" != - ] && [ ${#shipped[@]} -eq 0 ]; then
            n=$((n - 1))
            continue
        fi
        printf '%d. %s\n' "$n" "$name"
        printf '   Version:   %s\n' "$ver"
        printf '   Quelltext: %s\n' "$src"
        if [ "$globs" = - ]; then
            printf '   Enthalten: statisch gebunden in lindora.exe\n'
        else
            printf '   Enthalten: %s\n' "$(printf '%s' "${shipped[*]}" | tr / '\\')"
        fi
        printf '   Lizenz:    %s\n\n' "$lic"
    done <"$record/components.txt"

    printf '%s\n' '------------------------------------------------------------------'
    printf 'Dateien des Programms (files shipped)\n'
    printf '%s\n' '------------------------------------------------------------------'
    for f in "${files[@]}"; do
        slug=$(owner_of "$f") || {
            echo "third_party_notices: $f belongs to no recorded part" >&2
            exit 1
        }
        if [ "$slug" = lindora ]; then
            name="Lindora"
        else
            name=$(awk -F'|' -v s="$slug" '$1 == s { print $2; exit }' "$record/components.txt")
        fi
        printf '  %s | %s\n' "$(printf '%s' "$f" | tr / '\\')" "$name"
    done
    printf '\n'

    while IFS='|' read -r slug name _; do
        [ -n "$slug" ] || continue
        printf '%s\n' '------------------------------------------------------------------'
        printf '%s: Lizenz und Copyright\n' "$name"
        printf '%s\n\n' '------------------------------------------------------------------'
        cat "$record/licenses/$slug.txt"
        printf '\n'
    done <"$record/components.txt"
} >"$tmp"
# Notepad reads CRLF everywhere.
sed 's/\r$//; s/$/\r/' "$tmp" >"$out"
