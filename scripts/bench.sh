#!/usr/bin/env bash
# Builds the program and runs the benchmarks in native/bench, one after another: every one that
# can run here. A benchmark that cannot (program_bench while another WebKit program runs or
# without root, the foreground-window reading without a display) says why and is counted as
# skipped. Exits non-zero only when a benchmark fails.
#   scripts/bench.sh [build folder] [benchmark names, default all but soak_bench]
# $BENCH_ARGS (make bench ARGS=...) is passed to each benchmark run, e.g.
#   make bench BENCH=program_bench ARGS=--allow-other-webkit
#   make bench BENCH=cpu_bench ARGS="--runs 1 --seconds 5"
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(($#)) && shift
bash scripts/build.sh "$build"
names=("$@")
((${#names[@]})) || names=(audio_bench context_bench config_bench store_bench program_bench cpu_bench)
read -r -a args <<<"${BENCH_ARGS:-}"

# Debian's libbenchmark is built without NDEBUG, and every benchmark would say so. The loops
# measured are compiled into each benchmark with our own optimisation; only the library's
# bookkeeping between batches is unoptimised.
debug_warning='Library was built as DEBUG'
echo "bench: Debian's Google Benchmark library is a debug build; its warning \"$debug_warning\""
echo "bench: is left out below: the measured loops are built with our optimisation (RelWithDebInfo)."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
summary=()
status=0
exec 3>&1
for name in "${names[@]}"; do
  echo "== $name"
  # Standard error passes through a filter (and is kept, for the reason of a skip); standard
  # output goes straight through.
  set +e
  "$build/native/bench/$name" "${args[@]}" 2>&1 1>&3 3>&- |
    grep --line-buffered -vF "$debug_warning" | tee "$scratch/$name.err" >&2
  code=${PIPESTATUS[0]}
  set -e
  reasons=$(grep -E "^$name: skipped: " "$scratch/$name.err" | sed "s/^$name: skipped: //" || true)
  if ((code == 77)); then
    summary+=("$name: skipped: $reasons")
  elif ((code != 0)); then
    summary+=("$name: FAILED (exit $code)")
    status=1
  elif [ -n "$reasons" ]; then
    summary+=("$name: ran; skipped part: ${reasons//$'\n'/; }")
  else
    summary+=("$name: ran")
  fi
done
echo "== summary"
printf 'bench: %s\n' "${summary[@]}"
exit $status
