#!/usr/bin/env bash
# Configures (once) and builds incrementally. With --sanitize, a separate build with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-sanitize
    options+=(-DTACTILUMEN_SANITIZE=ON -DTACTILUMEN_BUILD_BENCH=OFF)
fi

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" "${options[@]}" >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)"
