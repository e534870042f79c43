#!/usr/bin/env bash
# Configures (once) and builds incrementally. With --sanitize, a separate build with
# AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/. With --program, only what
# build/bin holds: the program, the reader library, the simulator command and the helper.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
targets=()
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-sanitize
    options+=(-DTACTILUMEN_SANITIZE=ON -DTACTILUMEN_BUILD_BENCH=OFF)
elif [ "${1:-}" = "--program" ]; then
    targets=(--target VclTactilumen cidbio cidbio-sim cidbio-helper)
fi

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" "${options[@]}" >/dev/null
fi
cmake --build "$build_dir" -j"$(nproc)" "${targets[@]}"
