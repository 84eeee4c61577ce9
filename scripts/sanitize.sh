#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer in build-asan and runs the unit and
# functional layers with leak detection on. Allocations that GTK, GLib, fontconfig and the
# other system libraries keep for the life of the process are suppressed in
# scripts/lsan.supp; everything of ours is checked.
#   scripts/sanitize.sh [ctest label regex, default unit|functional]
set -euo pipefail
cd "$(dirname "$0")/.."
labels=${1:-unit|functional}
build=build-asan
bash scripts/interface.sh
flags="-fsanitize=address -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" -DDRAVELIN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
ctest --test-dir "$build" -L "$labels" --output-on-failure -j"$(nproc)"
