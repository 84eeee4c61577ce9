#!/usr/bin/env bash
# Builds the web interface (into dist/, when its sources changed) and the native program into
# the given build folder: everything (the program, its tests, benchmarks and the Windows
# cross-builds), or only the CMake targets named after the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(($#)) && shift
# The interface is built into dist/ again only when its sources differ from those of the last
# build made for this folder.
mkdir -p "$build"
sources=$(cd ui && find index.html package.json package-lock.json tsconfig.json vite.config.ts \
  src public -type f -print0 | sort -z | xargs -0 sha1sum | sha1sum | cut -d' ' -f1)
if [ ! -f dist/index.html ] || [ "$(cat "$build/ui-sources.sha1" 2>/dev/null)" != "$sources" ]; then
  (cd ui && npm run build --silent)
  echo "$sources" >"$build/ui-sources.sha1"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DRAVELIN_CMAKE_ARGS:-} >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
