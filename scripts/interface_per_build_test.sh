#!/usr/bin/env bash
# Two build folders built in turn, with the interface edited between their builds, each embed the
# interface built from the sources at the time of their own build: edit a text, build folder A;
# revert it, build folder B; edit it again, build A. After each build the folder's asset table
# must hold exactly what dist/ holds, and the edited text exactly when its sources had it.
#
# Runs on a throwaway copy of the checkout (what builds the program and the interface, with the
# interface's node_modules linked in), so the checkout itself and its dist/ are never changed,
# and builds only the asset table in each folder, through scripts/build.sh as every target does.
# The text edited is the page's title, which changes the page in place (the same file names,
# new content); B built again after that must pack the new content. A last edit of the entry
# script gives the script a new name. Last, a class name in a file under ui/ outside src/ (a
# browser test's): the embedded stylesheet holds it after the next build exactly when a build of
# dist/ from scratch does, so the stamp never keeps a stylesheet that a new build would change.
#   scripts/interface_per_build_test.sh [checkout, default the one holding this script]
set -euo pipefail
source_dir=$(realpath "${1:-$(dirname "$0")/..}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/checkout
mkdir -p "$copy"
tar -C "$source_dir" --exclude=ui/node_modules --exclude=ui/test-results \
  -cf - CMakeLists.txt scripts native ui | tar -C "$copy" -xf -
ln -s "$source_dir/ui/node_modules" "$copy/ui/node_modules"
cd "$copy"
mkdir "$scratch/original"
cp ui/index.html ui/src/main.tsx "$scratch/original/"

page_edit="page-edited-between-builds-$$"
script_edit="script-edited-between-builds-$$"
edit_page() { sed -i "s#</title># $page_edit</title>#" ui/index.html; }
edit_script() { echo "document.documentElement.dataset.edit = '$script_edit';" >>ui/src/main.tsx; }
revert() { cp "$scratch/original/index.html" ui/index.html; }

build() {
  echo "== building the asset table in $1"
  DRAVELIN_CMAKE_ARGS="-DDRAVELIN_BENCH=OFF" bash scripts/build.sh "$1" dravelin_embedded_assets \
    >"$scratch/$1.log" 2>&1 || { cat "$scratch/$1.log"; exit 1; }
}

# Writes the files of folder $1's asset table into $2, decompressed.
unpack() {
  rm -rf "$2"
  python3 - "$1/native/src/config/generated/embedded_assets.cpp" "$2" <<'PY'
import os, re, subprocess, sys
text = open(sys.argv[1]).read()
entries = re.findall(
    r"// (/[^:\n]+): \d+ bytes, stored \d+\nconst std::uint8_t kData\d+\[\] = \{([^}]*)\};", text)
if not entries:
    sys.exit(f"no files in {sys.argv[1]}")
for key, numbers in entries:
    packed = bytes(int(n) for n in numbers.split(",") if n.strip())
    plain = subprocess.run(["brotli", "-d", "-c"], input=packed, capture_output=True, check=True)
    path = os.path.join(sys.argv[2], key.lstrip("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "wb").write(plain.stdout)
PY
}

# The edits that folder $1 embeds: "page", "script", both or "none".
edits_in() {
  unpack "$1" "$scratch/unpacked"
  local found=()
  grep -rqF "$page_edit" "$scratch/unpacked" && found+=(page)
  grep -rqF "$script_edit" "$scratch/unpacked" && found+=(script)
  echo "${found[*]:-none}"
}

failures=0
# Folder $1, just built, must embed what dist/ holds now: the edits $2.
expect() {
  local got
  got=$(edits_in "$1")
  if ! diff -r dist "$scratch/unpacked" >/dev/null; then
    echo "FAIL: $1 embeds something other than dist/, the build of the current sources"
    diff -rq dist "$scratch/unpacked" || true
    failures=$((failures + 1))
  fi
  if [ "$got" = "$2" ]; then
    echo "ok: $1 embeds the interface with edits: $2"
  else
    echo "FAIL: $1 embeds the interface with edits: $got; its sources had: $2"
    failures=$((failures + 1))
  fi
}

edit_page
build a
expect a page
revert
build b
expect b none
# The interface is built for the sources of now, whichever folder was built last.
edit_page
build a
expect a page
# The interface's build changed since B's last build in one file's content alone (the page,
# under its old name): B packs it again.
build b
expect b page
# New file names.
edit_script
build a
expect a "page script"

# Whether the stylesheet folder $1 embeds styles the probe's class.
probe_px=$((40000 + $$ % 20000))
probe_in() {
  unpack "$1" "$scratch/unpacked"
  if grep -rqF --include='*.css' "width:${probe_px}px" "$scratch/unpacked"; then echo yes; else echo no; fi
}
echo "export const probe = 'w-[${probe_px}px]';" >ui/tests/browser/class_probe.mjs
build a
kept=$(probe_in a)
rm -f dist.stamp
build a
fresh=$(probe_in a)
if [ "$kept" = "$fresh" ]; then
  echo "ok: a class outside src/ is in the embedded stylesheet ($kept) as in a build from scratch"
else
  echo "FAIL: a class outside src/ is in the embedded stylesheet: $kept; in a build from scratch: $fresh"
  failures=$((failures + 1))
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
