#!/usr/bin/env bash
# Builds the web interface into dist/ (when dist/ does not hold the build of its current sources:
# see interface.sh) and the native program into the given build folder: everything (the program,
# its tests, benchmarks and the Windows cross-builds), or only the CMake targets named after the
# folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(($#)) && shift
bash scripts/interface.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DRAVELIN_CMAKE_ARGS:-} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
