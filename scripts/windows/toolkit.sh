#!/usr/bin/env bash
# Makes sure the Windows cross toolkit is installed: Qt 6.4.2 qtbase (shared, Schannel TLS,
# testlib), SQLite 3.40.1 and SQLiteCpp 3.2.1, all for x86_64-w64-mingw32 with posix threads.
#
# Order: a complete toolkit already in the prefix is used as it is; else the prebuilt archive
# from ../shared/toolchains/ beside the repository (checked against its .sha256) is unpacked;
# else everything is built from Debian's source packages (about 5 minutes on 15 cores, 35 to 40
# on 2). The project never needs the archive: the source build gives the same toolkit.
#
# Environment:
#   LINDORA_WIN_TOOLKIT              prefix (default /opt/qt6-mingw-6.4.2)
#   LINDORA_WIN_TOOLKIT_FROM_SOURCE  1: ignore the prebuilt archive and build from source
#   LINDORA_WIN_TOOLKIT_WORK         work folder of the source build (default <repo>/build-windows-toolkit)
# Beside the base, the prefix gets litehtml with gumbo (from ../shared/sources/ when that archive
# is there and matches its .sha256), Qt's German translations, minizip over the mingw zlib for the
# spreadsheets, and the record of what it holds (share/lindora-toolkit/, read by
# third_party_notices.sh).
# Prints nothing on success but progress on stderr; the prefix is ready afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${LINDORA_WIN_TOOLKIT:-/opt/qt6-mingw-6.4.2}
work=${LINDORA_WIN_TOOLKIT_WORK:-$root/build-windows-toolkit}
archive=$root/../shared/toolchains/qt6-mingw-6.4.2.tar.xz
jobs=$(nproc)
log() { printf 'toolkit: %s\n' "$*" >&2; }

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

# ----- minizip for the spreadsheets (.xlsx, .ods): begin -----
# minizip is built from the zlib source that Debian ships (its contrib/minizip), static, over
# Debian's mingw zlib (libz-mingw-w64-dev), into the prefix. It runs when the script ends,
# however the toolkit came about (finish calls it first, so that the record names it). When
# something is missing it says so and the Windows build goes without spreadsheets (CMake reports
# it); it never fails the toolkit.
minizip_ready() {
    [ -f "$prefix/lib/libminizip.a" ] && [ -f "$prefix/include/minizip/unzip.h" ] &&
        [ -f /usr/x86_64-w64-mingw32/lib/libz.a ]
}
build_minizip() (
    set +e
    minizip_ready && exit 0
    [ -d "$prefix/lib" ] || exit 0
    without() { log "minizip: $* - the Windows build goes without spreadsheets"; exit 0; }
    "$root/scripts/install-deps.sh" libz-mingw-w64-dev dpkg-dev >/dev/null 2>&1 ||
        without "libz-mingw-w64-dev cannot be installed"
    mkdir -p "$work" && cd "$work" || without "no work folder $work"
    src=$(compgen -G 'zlib-*/contrib/minizip' | head -1)
    if [ -z "$src" ]; then
        if ! apt-get source --print-uris --only-source zlib >/dev/null 2>&1; then
            log "minizip: adding deb-src entries for zlib's source"
            for f in /etc/apt/sources.list.d/*.sources; do
                [ -f "$f" ] || continue
                case $f in *-deb-src.sources) continue ;; esac
                sed -E 's/^Types:.*/Types: deb-src/' "$f" |
                    "${sudo[@]}" tee "/etc/apt/sources.list.d/$(basename "$f" .sources)-deb-src.sources" >/dev/null
            done
            "${sudo[@]}" apt-get update >/dev/null 2>&1
        fi
        ver=$(dpkg-query -W -f='${Version}' zlib1g 2>/dev/null)
        apt-get source --only-source "zlib=$ver" >/dev/null 2>&1 ||
            apt-get source --only-source zlib >/dev/null 2>&1 || without "zlib's source is not available"
        src=$(compgen -G 'zlib-*/contrib/minizip' | head -1)
        [ -n "$src" ] || without "zlib's source has no contrib/minizip"
    fi
    rm -rf build-minizip && mkdir build-minizip || without "no build folder"
    for c in ioapi unzip zip; do
        x86_64-w64-mingw32-gcc-posix -O2 -I/usr/x86_64-w64-mingw32/include -c "$src/$c.c" \
            -o "build-minizip/$c.o" || without "$c.c does not compile"
    done
    x86_64-w64-mingw32-ar rcs build-minizip/libminizip.a build-minizip/*.o || without "ar failed"
    "${sudo[@]}" install -d "$prefix/include/minizip" &&
        "${sudo[@]}" install -m644 "$src/ioapi.h" "$src/unzip.h" "$src/zip.h" "$prefix/include/minizip/" &&
        "${sudo[@]}" install -m644 build-minizip/libminizip.a "$prefix/lib/" || without "install failed"
    log "minizip ready in $prefix"
)
trap build_minizip EXIT
# ----- minizip for the spreadsheets: end -----

complete() {
    [ -x "$prefix/bin/qt-cmake" ] && [ -f "$prefix/lib/cmake/Qt6Test/Qt6TestConfig.cmake" ] &&
        [ -f "$prefix/lib/libSQLiteCpp.a" ] && [ -f "$prefix/lib/libsqlite3.a" ] &&
        [ -f "$prefix/plugins/tls/qschannelbackend.dll" ] && [ -f "$prefix/bin/libwinpthread-1.dll" ] &&
        [ -f "$prefix/mingw-posix.cmake" ]
}

# ---- The toolkit's record, litehtml with gumbo, Qt's translations -------------------------------
# share/lindora-toolkit/components.txt names every part of the toolkit that the program ships, one
# line each: slug|name|version|where its exact source is|licence|files in the deploy folder (globs,
# "-" for a part linked into lindora.exe). licenses/<slug>.txt beside it holds its licence and
# copyright texts. The notices are written from this record only, so they name what was built,
# not what the build host happens to have installed.
record=$prefix/share/lindora-toolkit
litehtml_archive=$root/../shared/sources/litehtml-0.6.tar.gz

record_line() { # <slug> <name> <version> <source> <licence> <files> <licence text files...>
    local slug=$1 name=$2 version=$3 source=$4 licence=$5 files=$6
    shift 6
    mkdir -p "$record/licenses"
    grep -v "^$slug|" "$record/components.txt" 2>/dev/null >"$record/components.new" || true
    printf '%s|%s|%s|%s|%s|%s\n' "$slug" "$name" "$version" "$source" "$licence" "$files" \
        >>"$record/components.new"
    mv "$record/components.new" "$record/components.txt"
    cat "$@" >"$record/licenses/$slug.txt"
}

# The base parts: from the archive their versions are those it was made from (its TOOLKIT.md);
# from the source build those of the source packages fetched.
record_base() { # <qt> <sqlite> <sqlitecpp> <gcc> <mingw> (Debian versions) <copyright dir>
    local qt=$1 sqlite=$2 sqlitecpp=$3 gcc=$4 mingw=$5 copyrights=$6
    record_line qtbase "Qt 6 (qtbase)" "6.4.2, Debian qt6-base $qt" \
        "apt-get source qt6-base=$qt; https://snapshot.debian.org/package/qt6-base/$qt/" \
        "GNU Lesser General Public License 3 (LGPL-3.0-only); bundled parts under their own licences as listed in the copyright file" \
        "Qt6*.dll platforms/*.dll styles/*.dll tls/*.dll imageformats/*.dll generic/*.dll" \
        "$copyrights/qt6-base" /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3
    record_line gcc "GCC runtime (libstdc++, libgcc)" "12.2.0, Debian gcc-mingw-w64 $gcc" \
        "apt-get source gcc-mingw-w64=$gcc; https://snapshot.debian.org/package/gcc-mingw-w64/$gcc/" \
        "GNU General Public License 3 with the GCC Runtime Library Exception 3.1" \
        "libstdc++-6.dll libgcc_s_seh-1.dll" "$copyrights/gcc-mingw-w64"
    record_line mingw "MinGW-w64 runtime (winpthreads)" "10.0.0, Debian mingw-w64 $mingw" \
        "apt-get source mingw-w64=$mingw; https://snapshot.debian.org/package/mingw-w64/$mingw/" \
        "MIT and ZPL-2.1 style permissive licences, see the copyright file" \
        "libwinpthread-1.dll" "$copyrights/mingw-w64"
    record_line sqlite "SQLite" "3.40.1, Debian sqlite3 $sqlite" "apt-get source sqlite3=$sqlite; https://snapshot.debian.org/package/sqlite3/$sqlite/" \
        "public domain" "-" "$copyrights/sqlite3"
    record_line sqlitecpp "SQLiteCpp" "3.2.1, Debian sqlitecpp $sqlitecpp" \
        "apt-get source sqlitecpp=$sqlitecpp; https://snapshot.debian.org/package/sqlitecpp/$sqlitecpp/" "MIT License" "-" "$copyrights/sqlitecpp"
}

# Debian's copyright files of the base, by source package: from the unpacked sources of a source
# build, else from the host's packages of the same names (the archive was made from them).
base_copyrights() { # <folder to fill>
    local out=$1 src bin
    mkdir -p "$out"
    for pair in qt6-base:qt6-base-dev sqlite3:libsqlite3-dev sqlitecpp:libsqlitecpp-dev \
        gcc-mingw-w64:g++-mingw-w64-x86-64-posix mingw-w64:mingw-w64-x86-64-dev; do
        src=${pair%%:*} bin=${pair#*:}
        if compgen -G "$work/$src-[0-9]*/debian/copyright" >/dev/null; then
            cp "$(compgen -G "$work/$src-[0-9]*/debian/copyright" | head -1)" "$out/$src"
        else
            "$root/scripts/install-deps.sh" "$bin"
            cp "/usr/share/doc/$bin/copyright" "$out/$src"
        fi
    done
}

litehtml_complete() {
    [ -f "$prefix/lib/liblitehtml.a" ] && [ -f "$prefix/lib/libgumbo.a" ] &&
        [ -f "$prefix/include/litehtml/litehtml.h" ] &&
        [ -f "$prefix/lib/cmake/litehtml/litehtmlConfig.cmake" ] &&
        grep -q '^litehtml|' "$record/components.txt" 2>/dev/null
}

# litehtml 0.6 with its bundled gumbo, static, for the card editor's preview. Without the archive
# (or with a wrong checksum) the Windows build goes without it and keeps the rich-text preview.
build_litehtml() {
    litehtml_complete && return 0
    if [ ! -f "$litehtml_archive" ] || [ ! -f "$litehtml_archive.sha256" ]; then
        log "no $litehtml_archive: the Windows build goes without litehtml (rich-text preview)"
        return 0
    fi
    local want have src tmp
    want=$(awk '{print $1; exit}' "$litehtml_archive.sha256")
    have=$(sha256sum "$litehtml_archive" | awk '{print $1}')
    if [ "$want" != "$have" ]; then
        log "checksum of $litehtml_archive does not match: the Windows build goes without litehtml"
        return 0
    fi
    log "building litehtml 0.6 with gumbo into $prefix"
    tmp=$(mktemp -d)
    tar -C "$tmp" -xzf "$litehtml_archive"
    src=$tmp/litehtml-0.6
    # BUILD_TESTING off, else it fetches googletest; UTF-8, else its text type is wchar_t on
    # Windows.
    cmake -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-posix.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF -DLITEHTML_UTF8=ON >/dev/null
    ninja -C "$tmp/build" -j "$jobs" install >/dev/null
    record_line litehtml "litehtml" "0.6 ($(basename "$litehtml_archive"), sha256 $have)" \
        "https://github.com/litehtml/litehtml/archive/refs/tags/v0.6.tar.gz" \
        "BSD 3-Clause License (BSD-3-Clause)" "-" "$src/LICENSE"
    record_line gumbo "gumbo (bundled with litehtml 0.6)" "as bundled with litehtml 0.6" \
        "https://github.com/litehtml/litehtml/archive/refs/tags/v0.6.tar.gz (src/gumbo)" \
        "Apache License 2.0 (Apache-2.0)" "-" "$src/src/gumbo/LICENSE"
    rm -rf "$tmp"
}

# Qt's German texts for its standard buttons and dialogs (a .qm file is the same on every
# platform): Debian's, recorded with their version.
add_translations() {
    [ -f "$prefix/translations/qtbase_de.qm" ] && grep -q '^qttranslations|' \
        "$record/components.txt" 2>/dev/null && return 0
    "$root/scripts/install-deps.sh" qt6-translations-l10n
    local ver
    ver=$(dpkg-query -W -f='${Version}' qt6-translations-l10n)
    mkdir -p "$prefix/translations"
    install -m644 /usr/share/qt6/translations/qtbase_de.qm "$prefix/translations/"
    record_line qttranslations "Qt 6 translations (qttranslations)" \
        "6.4.2, Debian qt6-translations $ver" "apt-get source qt6-translations=$ver; https://snapshot.debian.org/package/qt6-translations/$ver/" \
        "GNU General Public License 3 with the Qt Company GPL Exception 1.0" \
        "translations/qtbase_de.qm" /usr/share/doc/qt6-translations-l10n/copyright \
        /usr/share/common-licenses/GPL-3
}

# zlib and minizip, linked into lindora.exe for the spreadsheets: recorded once minizip is in the
# prefix (build_minizip). zlib is Debian's mingw build (libz-mingw-w64), minizip is built from the
# contrib/minizip of Debian's zlib source.
record_minizip() {
    minizip_ready || return 0
    grep -q '^zlib|' "$record/components.txt" 2>/dev/null && return 0
    local mingw zlib changelog copyright=/usr/share/doc/zlib1g/copyright
    mingw=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null) || {
        log "minizip: libz-mingw-w64-dev is not installed, zlib is not recorded"
        return 0
    }
    zlib=$(dpkg-query -W -f='${Version}' zlib1g)
    # The source minizip was built from, where it is still unpacked.
    changelog=$(compgen -G "$work/zlib-*/debian/changelog" | head -1 || true)
    if [ -n "$changelog" ] && [ -f "$(dirname "$changelog")/copyright" ]; then
        zlib=$(dpkg-parsechangelog -l "$changelog" -S Version 2>/dev/null || echo "$zlib")
        copyright=$(dirname "$changelog")/copyright
    fi
    record_line zlib "zlib and minizip (spreadsheets)" \
        "zlib ${mingw%%+*}, Debian libz-mingw-w64 $mingw; minizip from Debian zlib $zlib (contrib/minizip)" \
        "apt-get source libz-mingw-w64=$mingw; https://snapshot.debian.org/package/libz-mingw-w64/$mingw/; apt-get source zlib=$zlib; https://snapshot.debian.org/package/zlib/$zlib/" \
        "zlib License (Zlib)" "-" /usr/share/doc/libz-mingw-w64-dev/copyright "$copyright"
}

finish() { # [<qt> <sqlite> <sqlitecpp> <gcc> <mingw>]: the base was just made with these versions
    mkdir -p "$record"
    if [ $# -gt 0 ] || ! grep -q '^qtbase|' "$record/components.txt" 2>/dev/null; then
        local copyrights
        copyrights=$(mktemp -d)
        base_copyrights "$copyrights"
        if [ $# -gt 0 ]; then
            record_base "$@" "$copyrights"
        else
            # A base already in place without a record: it came from the archive.
            record_base 6.4.2+dfsg-10 3.40.1-2+deb12u2 3.2.1-1 25.2 10.0.0-3 \
                "$copyrights"
        fi
        rm -rf "$copyrights"
    fi
    build_litehtml
    add_translations
    build_minizip
    record_minizip
    exit 0
}
# ---- end of the record, litehtml and translations ----------------------------------------------

if complete; then
    finish
fi

if [ "${LINDORA_WIN_TOOLKIT_FROM_SOURCE:-0}" != 1 ] && [ -f "$archive" ] && [ -f "$archive.sha256" ]; then
    want=$(awk '{print $1; exit}' "$archive.sha256")
    have=$(sha256sum "$archive" | awk '{print $1}')
    if [ "$want" = "$have" ]; then
        log "unpacking the prebuilt toolkit into $prefix"
        tmp=$(mktemp -d "$(dirname "$prefix")/.toolkit.XXXXXX" 2>/dev/null ||
            "${sudo[@]}" mktemp -d "$(dirname "$prefix")/.toolkit.XXXXXX")
        "${sudo[@]}" tar -C "$tmp" -xJf "$archive"
        "${sudo[@]}" rm -rf "$prefix"
        "${sudo[@]}" mv "$tmp/qt6-mingw-6.4.2" "$prefix"
        "${sudo[@]}" rm -rf "$tmp"
        if complete; then
            # The versions the archive was made from (its TOOLKIT.md).
            finish 6.4.2+dfsg-10 3.40.1-2+deb12u2 3.2.1-1 25.2 10.0.0-3
        fi
        log "the unpacked archive is incomplete; building from source instead"
    else
        log "checksum of $archive does not match; building from source instead"
    fi
fi

log "building the toolkit from Debian's source packages into $prefix (slow)"

# apt-get source needs deb-src entries; add them beside every deb entry that has none.
have_deb_src() {
    grep -hsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
        grep -q . && return 0
    grep -hsE '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources | grep -q .
}
if ! have_deb_src; then
    log "adding deb-src entries"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        case $f in *-deb-src.sources) continue ;; esac
        out=/etc/apt/sources.list.d/$(basename "$f" .sources)-deb-src.sources
        sed -E 's/^Types:.*/Types: deb-src/' "$f" | "${sudo[@]}" tee "$out" >/dev/null
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        out=/etc/apt/sources.list.d/$(basename "$f" .list)-deb-src.list
        sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" | "${sudo[@]}" tee "$out" >/dev/null
    done
    "${sudo[@]}" apt-get update
fi

# Host tools: moc, rcc and uic of the host Qt (exactly 6.4.2), the cross compiler, the
# unpacking tools and tclsh for the SQLite amalgamation.
need=(qt6-base-dev qt6-base-dev-tools g++-mingw-w64-x86-64-posix cmake ninja-build perl dpkg-dev tcl xz-utils)
"$root/scripts/install-deps.sh" "${need[@]}"
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
case $host_qt in 6.4.2+*) ;; *) log "the host Qt is $host_qt, 6.4.2 is needed"; exit 1 ;; esac

mkdir -p "$work"
cd "$work"

# The source package in the version of the installed binary package, so host and target match.
fetch() { # <source package> <binary package whose version to take> <unpacked folder glob>
    local src=$1 bin=$2 glob=$3 ver
    if compgen -G "$glob" >/dev/null; then return 0; fi
    ver=$(dpkg-query -W -f='${Version}' "$bin" 2>/dev/null || true)
    if [ -n "$ver" ]; then
        apt-get source --only-source "$src=$ver" || apt-get source --only-source "$src"
    else
        apt-get source --only-source "$src"
    fi
}
# apt-get source unpacks with dpkg-source, which applies debian/patches.
fetch qt6-base qt6-base-dev 'qt6-base-6.4.2*/'
fetch sqlite3 libsqlite3-0 'sqlite3-3.40.1*/'
fetch sqlitecpp libsqlitecpp-dev 'sqlitecpp-3.2.1*/'
qtsrc=$(compgen -G 'qt6-base-6.4.2*/' | head -1)
sqlitesrc=$(compgen -G 'sqlite3-3.40.1*/' | head -1)
sqlitecppsrc=$(compgen -G 'sqlitecpp-3.2.1*/' | head -1)
for d in "$qtsrc" "$sqlitesrc" "$sqlitecppsrc"; do
    [ -n "$d" ] || { log "a source package of the wanted version is missing"; exit 1; }
done
qtsrc=$work/${qtsrc%/}
sqlitesrc=$work/${sqlitesrc%/}
sqlitecppsrc=$work/${sqlitecppsrc%/}

"${sudo[@]}" mkdir -p "$prefix"
[ -w "$prefix" ] || "${sudo[@]}" chown "$(id -u):$(id -g)" "$prefix"
install -m644 "$root/cmake/mingw-posix.cmake" "$prefix/mingw-posix.cmake"

# Qt: a fresh build folder each time, since a half-configured one does not recover.
rm -rf build-qt
mkdir build-qt
(
    cd build-qt
    "$qtsrc/configure" -prefix "$prefix" -release -shared \
        -xplatform win32-g++ -qt-host-path /usr \
        -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu -no-glib -no-pkg-config \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-doubleconversion \
        -no-openssl -schannel \
        -no-feature-sql -no-feature-printsupport -no-feature-tabletevent \
        -no-feature-vulkan -no-feature-androiddeployqt \
        -- -GNinja -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-posix.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    ninja -j "$jobs"
    ninja install
)

# SQLite: the amalgamation generated from the Debian source tree, built as a static library.
rm -rf build-sqlite
mkdir build-sqlite
(
    cd build-sqlite
    "$sqlitesrc/configure" >/dev/null
    make -j "$jobs" sqlite3.c >/dev/null
    x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
        -c sqlite3.c -o sqlite3.o
    x86_64-w64-mingw32-ar rcs libsqlite3.a sqlite3.o
    install -m644 libsqlite3.a "$prefix/lib/"
    install -m644 sqlite3.h sqlite3ext.h "$prefix/include/"
    mkdir -p "$prefix/lib/pkgconfig"
    cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: 3.40.1
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
)

# SQLiteCpp over that SQLite, static.
rm -rf build-sqlitecpp
cmake -S "$sqlitecppsrc" -B build-sqlitecpp -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-posix.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_CXX_STANDARD=17 -DBUILD_SHARED_LIBS=OFF \
    -DSQLITECPP_INTERNAL_SQLITE=OFF -DSQLITECPP_BUILD_TESTS=OFF -DSQLITECPP_BUILD_EXAMPLES=OFF \
    -DSQLITECPP_RUN_CPPLINT=OFF -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_RUN_DOXYGEN=OFF
ninja -C build-sqlitecpp install

# The mingw runtime the program and Qt need at run time.
for d in /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll \
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll; do
    x86_64-w64-mingw32-strip --strip-unneeded -o "$prefix/bin/$(basename "$d")" "$d"
done
find "$prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
rm -rf "$prefix/doc"

complete || { log "the toolkit build finished but files are missing in $prefix"; exit 1; }
log "toolkit ready in $prefix"
finish "$(dpkg-parsechangelog -l "$qtsrc/debian/changelog" -S Version)" \
    "$(dpkg-parsechangelog -l "$sqlitesrc/debian/changelog" -S Version)" \
    "$(dpkg-parsechangelog -l "$sqlitecppsrc/debian/changelog" -S Version)" \
    "$(dpkg-query -W -f='${source:Version}' g++-mingw-w64-x86-64-posix)" \
    "$(dpkg-query -W -f='${source:Version}' mingw-w64-x86-64-dev)"
