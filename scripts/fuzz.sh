#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang 16 with ASan/UBSan and coverage over every
# library they link) and runs each for a bounded time. Exits non-zero when a target fails to
# build or any run finds a crash.
#   scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
build=build-fuzz
cxx=${FUZZ_CXX:-clang++-16}
cc=${FUZZ_CC:-clang-16}
targets=(query_param_fuzz command_args_fuzz record_readers_fuzz)

# libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts in full;
# clang 16 implements what it needs but still reports the older level.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
-D__cpp_concepts=202002L -Wno-macro-redefined"

# The targets link the library that embeds the interface.
bash scripts/interface.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
  -DDRAVELIN_FUZZ=ON -DDRAVELIN_BENCH=OFF >/dev/null
ninja -C "$build" "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus" "$build/artifacts/$target"
  echo "fuzz: $target for ${seconds}s"
  # No display and no sound device: nothing the targets reach may open either.
  if ! DISPLAY= SDL_AUDIODRIVER=dravelin-no-such-driver \
      "$build/native/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" "$corpus" \
      >"$build/$target.log" 2>&1; then
    echo "fuzz: $target FAILED (see $build/$target.log and $build/artifacts/$target/)"
    tail -40 "$build/$target.log"
    status=1
  fi
done
exit $status
