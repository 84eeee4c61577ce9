#!/usr/bin/env bash
# Builds the web interface (when present) and the native program into the given build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -f ui/package.json ]; then
  (cd ui && npm run build --silent)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DRAVELIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
