#!/usr/bin/env bash
# Builds the program and runs every benchmark in native/bench, one after another.
# Pass benchmark names (store_bench, audio_bench, ...) to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(($#)) && shift
bash scripts/build.sh "$build"
names=("$@")
((${#names[@]})) || names=(audio_bench context_bench config_bench store_bench program_bench cpu_bench)
for name in "${names[@]}"; do
  echo "== $name"
  "$build/native/bench/$name"
done
