#!/usr/bin/env bash
# Builds everything and runs every test layer (ctest labels unit, functional, compile, windows,
# ui, e2e), then the static checks and the fuzzers. Exits non-zero when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/build.sh "$build"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=1
bash scripts/lint.sh "$build" || status=1
bash scripts/fuzz.sh || status=1
exit $status
