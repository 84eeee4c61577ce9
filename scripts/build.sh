#!/usr/bin/env bash
# Builds the web interface and the native program into the given build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(cd ui && npm run build --silent)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DRAVELIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
