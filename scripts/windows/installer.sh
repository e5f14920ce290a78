#!/usr/bin/env bash
# Makes <build>/Lindora-<version>-setup.exe, the per-user installer (installer.nsi), from the
# deploy folder that deploy.sh made, with Debian's makensis.
#   scripts/windows/installer.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dir=$(cd "${1:-$root/build-windows}" && pwd)
deploy=$dir/deploy/Lindora
version=$(sed -nE 's/^project\(Lindora VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
out=$dir/Lindora-$version-setup.exe
work=$dir/installer
[ -f "$deploy/lindora.exe" ] || { echo "installer: no deploy folder in $dir (deploy.sh)" >&2; exit 1; }

"$root/scripts/install-deps.sh" nsis
started=$(date +%s%N)
rm -rf "$work" "$out"
mkdir -p "$work"

# The files one by one, so that the uninstaller removes exactly what was installed and
# nothing that the user put into the folder.
nsis_path() { printf '%s' "$1" | tr / '\\'; }
{
    while IFS= read -r folder; do
        rel=${folder#"$deploy"}
        printf 'SetOutPath "$INSTDIR%s"\n' "$(nsis_path "$rel")"
        find "$folder" -mindepth 1 -maxdepth 1 -type f | LC_ALL=C sort | while IFS= read -r f; do
            printf 'File "%s"\n' "$f"
        done
    done < <(find "$deploy" -type d | LC_ALL=C sort)
    printf 'SetOutPath "$INSTDIR"\n'
} >"$work/files.nsh"
{
    (cd "$deploy" && find . -type f | LC_ALL=C sort) | while IFS= read -r f; do
        printf 'Delete "$INSTDIR\\%s"\n' "$(nsis_path "${f#./}")"
    done
    # Deepest folders first; RMDir without /r leaves a folder that is not empty.
    (cd "$deploy" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | while IFS= read -r d; do
        printf 'RMDir "$INSTDIR\\%s"\n' "$(nsis_path "${d#./}")"
    done
} >"$work/unfiles.nsh"

size_kb=$(du -sk "$deploy" | cut -f1)
IFS=. read -r major minor patch <<<"$version"
makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DVERSION4=$major.$minor.${patch:-0}.0" \
    "-DDEPLOY=$deploy" "-DFILES=$work/files.nsh" "-DUNFILES=$work/unfiles.nsh" \
    "-DSIZE_KB=$size_kb" "-DOUTFILE=$out" "-DICON=$root/assets/lindora.ico" \
    "$here/installer.nsi" >&2
took=$((($(date +%s%N) - started) / 1000000))
printf 'installer: %s (%s, %d ms)\n' "$out" "$(du -h "$out" | cut -f1)" "$took" >&2
