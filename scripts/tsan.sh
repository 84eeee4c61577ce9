#!/usr/bin/env bash
# Builds the program and its tests with ThreadSanitizer in build-tsan and runs the unit and
# functional layers (the program that the functional tests start is the instrumented one too).
# Every process writes its reports to build-tsan/tsan-reports/; they are printed at the end and
# any report fails the run, as any failed test does.
#
# The system libraries (GLib, GTK, WebKit, libpulse, X ...) are not built with ThreadSanitizer;
# scripts/tsan.supp has it ignore the C library calls that they make themselves, each with its
# reason. Every access of our own code, and every lock it takes, is checked, whatever called it.
#   scripts/tsan.sh [ctest label regex, default unit|functional]
set -euo pipefail
cd "$(dirname "$0")/.."
labels=${1:-unit|functional}
build=build-tsan
bash scripts/interface.sh
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DDRAVELIN_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
reports="$PWD/$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp second_deadlock_stack=1 halt_on_error=1 \
log_path=$reports/report"
status=0
ctest --test-dir "$build" -L "$labels" --output-on-failure -j"$(nproc)" || status=1
if compgen -G "$reports/report.*" >/dev/null; then
  cat "$reports"/report.*
  echo "tsan: ThreadSanitizer reports above ($(ls "$reports" | wc -l) processes)" >&2
  status=1
fi
exit $status
