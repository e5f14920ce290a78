#!/usr/bin/env bash
# `cmake --install` of a Linux build into a temporary prefix: the program, its icon where it
# looks for it, the launcher, the theme icon and the AppStream metadata, each checked with
# Debian's validators where they are installed.
#   check_install.sh <build folder>
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$dest/usr" >/dev/null
id=org.lindora.Lindora
for f in bin/lindora share/lindora/assets/lindora.png share/applications/$id.desktop \
    share/icons/hicolor/256x256/apps/$id.png share/metainfo/$id.metainfo.xml \
    share/doc/Lindora/LICENSE; do
    [ -e "$dest/usr/$f" ] || fail "not installed: $f"
done
[ -x "$dest/usr/bin/lindora" ] || fail "bin/lindora is not executable"

desktop=$dest/usr/share/applications/$id.desktop
grep -qx 'Exec=lindora' "$desktop" || fail "the launcher does not start lindora"
grep -qx "Icon=$id" "$desktop" || fail "the launcher does not name the theme icon"
if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
else
    echo "desktop-file-validate is not installed; the launcher is not validated" >&2
fi
metainfo=$dest/usr/share/metainfo/$id.metainfo.xml
version=$(sed -nE 's/^project\(Lindora VERSION ([0-9.]+).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo lacks release $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch the installed launcher"
if command -v appstreamcli >/dev/null; then
    out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) ||
        fail "appstreamcli validate: $out"
else
    echo "appstreamcli is not installed; the metadata is not validated" >&2
fi

# The installed program answers from its installed place.
"$dest/usr/bin/lindora" --help | grep -q -- '--check-now' || fail "installed lindora --help"
echo "installed and valid: $dest/usr"
