#!/usr/bin/env bash
# Builds everything and runs every test layer. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/build.sh "$build"
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=1
if [ -f ui/package.json ]; then
  (cd ui && npm test --silent) || status=1
fi
[ ! -f e2e/run.sh ] || bash e2e/run.sh "$build" || status=1
[ ! -f scripts/fuzz.sh ] || bash scripts/fuzz.sh || status=1
exit $status
