#!/usr/bin/env bash
# Builds, once per machine, what the Windows build needs and Debian does not ship for Windows:
# Qt and libcurl from Debian's own source packages (with Debian's patches), and GoogleTest from
# Debian's googletest sources. Everything lands in $TACTILUMEN_WIN_SDK.
#
# Each part is built from the source version of the matching host package (or, when the package
# sources no longer offer that version, from the newest one of the same upstream release, which
# the log names) and leaves a stamp that records that version and its build options; a part whose
# stamp matches is skipped. A build that was cut off resumes where it stopped.
# `toolchain.sh --check` only tells whether every part is ready (exit 0) or not (exit 1), from the
# installed packages alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
sdk="${TACTILUMEN_WIN_SDK:-/opt/tactilumen-win64}"
work="${TACTILUMEN_WIN_SDK_WORK:-/var/tmp/tactilumen-win64-build}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"

qt_options=(
    -release -opensource -confirm-license -xplatform win32-g++ -qt-host-path /usr
    -nomake examples -nomake tests
    # Only the modules the program and its tests use; tablet support needs wintab.h, which
    # Debian's source leaves out.
    -no-opengl -no-dbus -no-feature-sql -no-feature-printsupport -no-feature-concurrent
    -no-feature-xml -no-feature-tabletevent
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz
    -schannel -no-openssl
)
curl_options=(
    -DBUILD_SHARED_LIBS=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
)

source "$root/scripts/windows/source_version.sh"
source "$root/scripts/windows/apt_entries.sh"

# The version of an installed host package, and that of the source it was built from: the
# Windows part is built from the same source.
host_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }
host_source_version() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null; }

# What a part's stamp must hold: its source version, its options and this toolchain file. A part
# built from another revision of that source adds a line "fetched VERSION", which tells what was
# built and leaves the stamp current.
stamp_text() {
    local version="$1"
    shift
    printf 'version %s\noptions %s\ntoolchain %s\n' "$version" "$*" "$(sha256sum <"$toolchain" | cut -d' ' -f1)"
}
qt_stamp() { stamp_text "$(host_source_version qt6-base-dev-tools)" "${qt_options[@]}"; }
curl_stamp() { stamp_text "$(host_source_version libcurl4-openssl-dev)" "${curl_options[@]}"; }
googletest_stamp() { stamp_text "$(host_version googletest)"; }

is_current() { [ -f "$sdk/.$1-done" ] && [ "$(grep -v '^fetched ' "$sdk/.$1-done")" = "$("$1_stamp")" ]; }

all_current() { is_current googletest && is_current curl && is_current qt; }

if [ "${1:-}" = "--check" ]; then
    all_current
    exit
fi

enable_sources() {
    local entries
    entries="$(debian_entries deb-src)"
    if [ -z "$entries" ]; then
        echo "No Debian bookworm package entry in the machine's apt sources: cannot fetch Qt's and curl's sources" >&2
        exit 1
    fi
    keep_entries /etc/apt/sources.list.d/tactilumen-deb-src "$entries"
}

# Fetches the source of a part (that of its host package, or another revision of the same
# release, said in the log) and sets $src to its folder and $stamp to the part's stamp.
fetch_part_source() { # part, source package, host package
    local wanted version
    wanted="$(host_source_version "$3")"
    # shellcheck disable=SC2046 # one version a word
    version="$(pick_source_version "$wanted" $(offered_source_versions "$2"))"
    stamp="$("$1_stamp")"
    if [ "$version" != "$wanted" ]; then
        echo "Windows toolchain: the package sources no longer offer $2 $wanted; building $version, of the same release"
        stamp+=$'\n'"fetched $version"
    fi
    src="$(fetch_source "$2" "$version")"
}

# Unpacks a source package at a version (Debian's patches applied) into $work/src and prints its
# folder. It is unpacked beside and renamed only when complete, so a killed unpack is redone.
fetch_source() {
    local package="$1" version="$2"
    local dir="$work/src/$package-$version"
    if [ ! -d "$dir" ]; then
        mkdir -p "$work/src"
        rm -rf "$work/src/.unpacking-$package"
        mkdir "$work/src/.unpacking-$package"
        (cd "$work/src/.unpacking-$package" && apt-get source -qq "$package=$version" >apt-source.log 2>&1) \
            || { tail -n 20 "$work/src/.unpacking-$package/apt-source.log" >&2; exit 1; }
        local unpacked
        unpacked="$(find "$work/src/.unpacking-$package" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
        [ -n "$unpacked" ] || { echo "apt-get source $package=$version unpacked nothing" >&2; exit 1; }
        mv "$unpacked" "$dir"
        rm -rf "$work/src/.unpacking-$package"
    fi
    echo "$dir"
}

# Prepares a build folder: kept as it is when it was configured with this stamp, so that the build
# resumes; emptied otherwise.
prepare_build_dir() {
    local dir="$1" stamp="$2"
    if [ "$(cat "$dir/.configured" 2>/dev/null)" != "$stamp" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        return 1
    fi
}

# Configures (when needed), builds and installs one CMake project for Windows into the SDK.
cmake_build() {
    local name="$1" src="$2" stamp="$3"
    shift 3
    local dir="$work/$name-build"
    if ! prepare_build_dir "$dir" "$stamp"; then
        cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sdk" "$@" >"$work/$name.log" 2>&1 \
            || { tail -n 40 "$work/$name.log"; exit 1; }
        echo "$stamp" >"$dir/.configured"
    fi
    { cmake --build "$dir" --parallel "$jobs" && cmake --install "$dir"; } >>"$work/$name.log" 2>&1 \
        || { tail -n 40 "$work/$name.log"; exit 1; }
}

build_qt() {
    is_current qt && return
    echo "Windows toolchain: building Qt (about 45 minutes on 2 cores; resumes where a cut-off build stopped)"
    local stamp src dir="$work/qt-build"
    fetch_part_source qt qt6-base qt6-base-dev-tools
    if ! prepare_build_dir "$dir" "$stamp"; then
        (cd "$dir" && "$src/configure" -prefix "$sdk" "${qt_options[@]}" \
            -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
            >"$work/qt-configure.log" 2>&1) || { tail -n 40 "$work/qt-configure.log"; exit 1; }
        echo "$stamp" >"$dir/.configured"
    fi
    cmake --build "$dir" --parallel "$jobs" >>"$work/qt-build.log" 2>&1 || { tail -n 40 "$work/qt-build.log"; exit 1; }
    cmake --install "$dir" >/dev/null
    echo "$stamp" >"$sdk/.qt-done"
}

build_curl() {
    is_current curl && return
    echo "Windows toolchain: building libcurl with Schannel"
    local stamp src
    fetch_part_source curl curl libcurl4-openssl-dev
    cmake_build curl "$src" "$stamp" "${curl_options[@]}"
    echo "$stamp" >"$sdk/.curl-done"
}

build_googletest() {
    is_current googletest && return
    echo "Windows toolchain: building GoogleTest"
    local stamp
    stamp="$(googletest_stamp)"
    cmake_build googletest /usr/src/googletest "$stamp"
    echo "$stamp" >"$sdk/.googletest-done"
}

# The 32-bit compiler makes the helper that serves a 32-bit libcidbio.dll, and the simulator's 32-bit DLLs.
install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 \
    dpkg-dev cmake ninja-build perl python3 qt6-base-dev qt6-base-dev-tools googletest libcurl4-openssl-dev \
    qt6-translations-l10n nsis osslsigncode wixl msitools
all_current && exit 0
enable_sources
$sudo mkdir -p "$sdk" "$work"
build_googletest
build_curl
build_qt
echo "Windows toolchain ready in $sdk"
