#!/usr/bin/env bash
# Static checks: clang-format and clang-tidy over the native sources, prettier over the web
# interface. Exits non-zero on any finding. clang-tidy reads the compile database of the build
# folder, which is configured here (nothing is built: the checks cover the checked-in sources
# alone, never the ones the build generates).
#   scripts/lint.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${DRAVELIN_CMAKE_ARGS:-} >/dev/null
status=0

echo "lint: clang-format"
git ls-files 'native/*.cpp' 'native/*.h' | xargs clang-format --dry-run --Werror || status=1

echo "lint: clang-tidy"
# clang 16 parses libstdc++ 12's <expected> once it is told that C++20 concepts are complete;
# the compile database names g++'s -std=c++23, which clang 16 spells c++2b.
git ls-files -z 'native/src/*.cpp' >"$build/tracked-sources.txt"
python3 - "$build/compile_commands.json" "$build/tracked-sources.txt" >"$build/tidy-files.txt" <<'PY'
import json, os, sys
tracked = {os.path.abspath(f) for f in open(sys.argv[2]).read().split("\0") if f}
seen = set()
for entry in json.load(open(sys.argv[1])):
    f = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
    # The program's own checked-in sources; tests and their test-only support are left to the
    # compiler, generated sources to their generators.
    if f in tracked and "/testing/" not in f and not f.endswith("_test.cpp") and f not in seen:
        seen.add(f)
        print(f)
PY
if ! xargs -P"$(nproc)" -n2 clang-tidy-16 -p "$build" --quiet \
    --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
    --extra-arg=-D__cpp_concepts=202002L <"$build/tidy-files.txt" >"$build/tidy.log" 2>&1; then
  grep -E "(warning|error):" "$build/tidy.log" | sort -u
  echo "lint: clang-tidy failed; its full report is in $build/tidy.log"
  status=1
fi

echo "lint: prettier"
(cd ui && npm run --silent lint) || status=1
exit $status
