#!/usr/bin/env bash
# Builds, once per machine, what the Windows build needs and Debian does not ship for Windows:
# Qt and libcurl from Debian's own source packages (with Debian's patches), and GoogleTest from
# Debian's googletest sources. Everything lands in $TACTILUMEN_WIN_SDK; a finished part is skipped.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
sdk="${TACTILUMEN_WIN_SDK:-/opt/tactilumen-win64}"
work="${TACTILUMEN_WIN_SDK_WORK:-/var/tmp/tactilumen-win64-build}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Source packages need a deb-src entry; the host's Qt tools must be the same version as the sources.
enable_sources() {
    local list=/etc/apt/sources.list.d/tactilumen-deb-src.sources
    [ -f "$list" ] && return
    $sudo tee "$list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update -qq
}

# Unpacks a source package (Debian's patches applied) into $work and prints its folder.
fetch_source() {
    local package="$1"
    mkdir -p "$work/src"
    local dir
    dir="$(find "$work/src" -maxdepth 1 -type d -name "$package-*" | head -n 1)"
    if [ -z "$dir" ]; then
        (cd "$work/src" && apt-get source -qq "$package" >/dev/null 2>&1)
        dir="$(find "$work/src" -maxdepth 1 -type d -name "$package-*" | head -n 1)"
    fi
    echo "$dir"
}

# Configures, builds and installs one CMake project for Windows into the SDK.
cmake_build() {
    local name="$1" src="$2"
    shift 2
    rm -rf "$work/$name-build"
    cmake -S "$src" -B "$work/$name-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sdk" "$@" >"$work/$name.log" 2>&1 \
        && cmake --build "$work/$name-build" --parallel "$jobs" >>"$work/$name.log" 2>&1 \
        && cmake --install "$work/$name-build" >>"$work/$name.log" 2>&1 \
        || { tail -n 40 "$work/$name.log"; exit 1; }
}

build_qt() {
    [ -f "$sdk/.qt-done" ] && return
    echo "Windows toolchain: building Qt (about 45 minutes on 2 cores)"
    local src
    src="$(fetch_source qt6-base)"
    rm -rf "$work/qt-build" && mkdir -p "$work/qt-build"
    # Only the modules the program and its tests use; tablet support needs wintab.h, which Debian's
    # source leaves out.
    (cd "$work/qt-build" && "$src/configure" -prefix "$sdk" -release -opensource -confirm-license \
        -xplatform win32-g++ -qt-host-path /usr \
        -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-feature-sql -no-feature-printsupport -no-feature-concurrent \
        -no-feature-xml -no-feature-tabletevent \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -schannel -no-openssl \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        >"$work/qt-configure.log" 2>&1) || { tail -n 40 "$work/qt-configure.log"; exit 1; }
    cmake --build "$work/qt-build" --parallel "$jobs" >"$work/qt-build.log" 2>&1 || { tail -n 40 "$work/qt-build.log"; exit 1; }
    cmake --install "$work/qt-build" >/dev/null
    touch "$sdk/.qt-done"
}

build_curl() {
    [ -f "$sdk/.curl-done" ] && return
    echo "Windows toolchain: building libcurl with Schannel"
    local src
    src="$(fetch_source curl)"
    cmake_build curl "$src" -DBUILD_SHARED_LIBS=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_USE_LIBSSH2=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
    touch "$sdk/.curl-done"
}

build_googletest() {
    [ -f "$sdk/.googletest-done" ] && return
    echo "Windows toolchain: building GoogleTest"
    cmake_build googletest /usr/src/googletest
    touch "$sdk/.googletest-done"
}

install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    dpkg-dev cmake ninja-build perl python3 qt6-base-dev qt6-base-dev-tools googletest
if [ -f "$sdk/.qt-done" ] && [ -f "$sdk/.curl-done" ] && [ -f "$sdk/.googletest-done" ]; then
    exit 0
fi
enable_sources
$sudo mkdir -p "$sdk" "$work"
build_googletest
build_curl
build_qt
echo "Windows toolchain ready in $sdk"
