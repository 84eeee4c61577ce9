#!/usr/bin/env bash
# Runs a cross-compiled Win32 test (window reader, sign-in listener) under Wine on a private Xvfb
# display with a fresh Wine prefix, and exits with the test's own exit code. Cleans up on every
# path.
#   run_wine_tests.sh <path/to/win32_reader_test.exe>
set -uo pipefail
exe=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/dravelin-wine.XXXXXX")
xvfb_pid=""

cleanup() {
  # Let the prefix's server end before its folder goes: wine finds a server by the folder's
  # device and inode, which the next test's new prefix may reuse.
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$work/prefix" wineserver -w >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1 && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=$(head -n1 "$work/display")
if [ -z "$display" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi

export DISPLAY=":$display" WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$work"
# The first start of a prefix runs wineboot; do it on its own so the test's timing is clean.
# Now and then a new prefix comes out unusable (every program fails with "could not load
# kernel32.dll"), for example when wineboot gives up waiting on itself on a loaded machine. That
# is the set-up failing, not the test: check the prefix runs a built-in program, and make it
# afresh when it does not.
prefix_ready=""
for attempt in 1 2 3; do
  WINEDEBUG=fixme-all wineboot --init >"$work/wineboot.log" 2>&1
  wineserver -w
  if wine hostname >>"$work/wineboot.log" 2>&1; then
    prefix_ready=1
    break
  fi
  echo "wine prefix not usable (attempt $attempt), making it again" >&2
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
done
if [ -z "$prefix_ready" ]; then
  echo "could not make a wine prefix:" >&2
  cat "$work/wineboot.log" >&2
  exit 1
fi
wine "$exe"
rc=$?
exit $rc
