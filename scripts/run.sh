#!/usr/bin/env bash
# Builds Dravelin and starts it in the foreground. On a machine without a display (no $DISPLAY)
# it first starts a private Xvfb and a tray host (trayer) for the program's tray icon, and stops
# both when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(($#)) && shift
bash scripts/build.sh "$build"
binary="$build/native/src/app/dravelin"

helpers=()
cleanup() {
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${scratch:-}" ] && rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  scratch=$(mktemp -d)
  mkfifo "$scratch/display"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" \
    >/dev/null 2>&1 &
  helpers+=($!)
  read -r number <"$scratch/display"
  export DISPLAY=":$number"
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    >/dev/null 2>&1 &
  helpers+=($!)
  for _ in $(seq 50); do
    xdotool search --classname trayer >/dev/null 2>&1 && break
    sleep 0.1
  done
  echo "run: no display found: started a private Xvfb on $DISPLAY and a trayer tray host."
  echo "run: the program runs there unseen; stop it with Ctrl+C."
fi

echo "run: starting $binary"
"$binary" "$@" &
program=$!
trap 'kill -TERM $program 2>/dev/null || true' INT TERM
status=0
wait "$program" || status=$?
exit "$status"
