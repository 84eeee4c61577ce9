#!/usr/bin/env bash
# Builds the web interface and the native program into the given build folder: everything (the
# program, its tests, benchmarks and the Windows cross-builds), or only the CMake targets named
# after the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(($#)) && shift
(cd ui && npm run build --silent)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DRAVELIN_CMAKE_ARGS:-} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
