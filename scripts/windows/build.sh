#!/usr/bin/env bash
# Cross-builds the program for Windows into build-windows/: build-windows/bin then holds
# VclTactilumen.exe, libcidbio.dll, cidbio-sim.exe and every library they need, and
# build-windows/ the installer Tactilumen-<version>-windows-x64-setup.exe; with --archives, also
# the archives (cpack in build-windows/). The toolchain (Qt, libcurl and GoogleTest for Windows) is
# built first, once per machine.
#
# With TACTILUMEN_SIGN_PKCS12 set (a code-signing certificate outside the repository, its password
# in TACTILUMEN_SIGN_PASSWORD_FILE or TACTILUMEN_SIGN_PASSWORD, and optionally
# TACTILUMEN_SIGN_TIMESTAMP_URL), the release is signed; each build follows the environment it is
# run in, so a build without them is unsigned again. The password is in the environment of none
# of the build's processes and in no file of the build's.
set -euo pipefail

# The password given in the environment reaches osslsigncode alone: the build runs under
# with_password_in_memory.sh, which takes it out of every environment at once and holds it in
# memory, in no file, for as long as the build runs. No program starts before (`dirname` would
# inherit it).
if [ -n "${TACTILUMEN_SIGN_PASSWORD+set}" ]; then
    here=${BASH_SOURCE[0]%/*}
    [ "$here" != "${BASH_SOURCE[0]}" ] || here=.
    exec bash "$here/../../packaging/windows/with_password_in_memory.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
archives=no
case ${1:-} in
--archives) archives=yes ;;
"") ;;
*)
    echo "usage: build.sh [--archives]" >&2
    exit 2
    ;;
esac
cd "$(dirname "$0")/../.."
bash scripts/windows/toolchain.sh
sdk="${TACTILUMEN_WIN_SDK:-/opt/tactilumen-win64}"

# The signing settings go to the build's configuration when they differ from it (the password
# never does: sign.sh reads it as it signs).
pkcs12=${TACTILUMEN_SIGN_PKCS12:-}
[ -z "$pkcs12" ] || pkcs12=$(realpath -m -- "$pkcs12") # the configuration holds it absolute
# The test programs are 64-bit: Wine's 64-bit loader runs them, as the `wine` command starts its
# 32-bit loader first (emulated, where the kernel runs no 32-bit program).
wanted=("TACTILUMEN_SIGN_PKCS12=$pkcs12" "TACTILUMEN_SIGN_TIMESTAMP_URL=${TACTILUMEN_SIGN_TIMESTAMP_URL:-}"
    "CMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64")
configured() { sed -n "s/^$1:[A-Z]*=//p" build-windows/CMakeCache.txt; }
settings=()
for setting in "${wanted[@]}"; do
    if [ ! -f build-windows/CMakeCache.txt ] || [ "$(configured "${setting%%=*}")" != "${setting#*=}" ]; then
        settings+=("-D$setting")
    fi
done
if [ ! -f build-windows/CMakeCache.txt ]; then
    cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$sdk" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${settings[@]}" >/dev/null
elif [ ${#settings[@]} -gt 0 ]; then
    cmake -S . -B build-windows "${settings[@]}" >/dev/null
fi
cmake --build build-windows --parallel "$(nproc)"
if [ "$archives" = yes ]; then
    (cd build-windows && cpack)
fi
