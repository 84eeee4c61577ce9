#!/usr/bin/env bash
# Runs the end-to-end suite against the program in the given build folder (default build/):
# the real program under a private Xvfb, trayer and PulseAudio, driven through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build}")
export DRAVELIN_BIN="$build/native/src/app/dravelin"
if [ ! -x "$DRAVELIN_BIN" ]; then
  echo "e2e: no program at $DRAVELIN_BIN (build it first)" >&2
  exit 1
fi
[ -d e2e/node_modules ] || (cd e2e && npm ci --no-audit --no-fund)
cd e2e
exec node --test --test-concurrency=1 --test-reporter=spec tests/
