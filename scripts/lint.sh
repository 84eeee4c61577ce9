#!/usr/bin/env bash
# Static checks: clang-format and clang-tidy over the native sources, prettier over the web
# interface. Needs a configured build folder (for compile_commands.json). Exits non-zero on any
# finding.
#   scripts/lint.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || bash scripts/build.sh "$build"
status=0

echo "lint: clang-format"
git ls-files 'native/*.cpp' 'native/*.h' | xargs clang-format --dry-run --Werror || status=1

echo "lint: clang-tidy"
# clang 16 parses libstdc++ 12's <expected> once it is told that C++20 concepts are complete;
# the compile database names g++'s -std=c++23, which clang 16 spells c++2b.
python3 - "$build/compile_commands.json" >"$build/tidy-files.txt" <<'PY'
import json, sys
seen = set()
for entry in json.load(open(sys.argv[1])):
    f = entry["file"]
    # The program's own sources; tests and their test-only support are left to the compiler.
    if "/native/src/" in f and "/testing/" not in f and not f.endswith("_test.cpp") \
            and f not in seen:
        seen.add(f)
        print(f)
PY
if ! xargs -P"$(nproc)" -n2 clang-tidy-16 -p "$build" --quiet \
    --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts \
    --extra-arg=-D__cpp_concepts=202002L <"$build/tidy-files.txt" >"$build/tidy.log" 2>&1; then
  grep -E "(warning|error):" "$build/tidy.log" | sort -u
  status=1
fi

echo "lint: prettier"
(cd ui && npm run --silent lint) || status=1
exit $status
