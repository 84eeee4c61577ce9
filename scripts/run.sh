#!/usr/bin/env bash
# Builds the program (only the executable and the interface it embeds, not the tests) and starts
# it in the foreground. On a machine without a display (no $DISPLAY) it first starts a private
# Xvfb and a tray host (trayer) for the program's tray icon, and stops both when the program
# ends. Ctrl+C stops the program and ends this script with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
(($#)) && shift
binary="$build/native/src/app/dravelin"

if [ -x "$binary" ]; then
  echo "run: bringing the program in $build/ up to date"
else
  echo "run: building the interface and the program into $build/ (the first build takes a few minutes)"
fi
bash scripts/build.sh "$build" dravelin

helpers=()
cleanup() {
  trap '' INT TERM  # the program has ended; a further Ctrl+C changes nothing
  for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${helpers[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${scratch:-}" ] && rm -rf "$scratch"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  scratch=$(mktemp -d)
  mkfifo "$scratch/display"
  # The helpers run in a session of their own: Ctrl+C in the terminal reaches the program (through
  # the trap below) but never them, so the program never loses its display while it stops.
  setsid Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$scratch/display" \
    >/dev/null 2>&1 &
  helpers+=($!)
  read -r number <"$scratch/display"
  export DISPLAY=":$number"
  setsid trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    >/dev/null 2>&1 &
  helpers+=($!)
  for _ in $(seq 50); do
    xdotool search --classname trayer >/dev/null 2>&1 && break
    sleep 0.1
  done
  cat <<EOF
run: no display found: started a private Xvfb on $DISPLAY with a trayer tray host.
run: nothing shows on this machine's screen. To see the program, from another shell:
       DISPLAY=$DISPLAY import -window root screen.png     (a screenshot of the whole display)
       DISPLAY=$DISPLAY xdotool search --onlyvisible --classname dravelin
                              (its mapped windows: the tray icon, and the main window once shown)
     then click the icon to show the window, e.g. the top-right corner of the display:
       DISPLAY=$DISPLAY xdotool mousemove 1260 16 click 1
     or drive it through WebKitWebDriver with the --automation flag, as e2e/harness.mjs does.
EOF
fi

echo "run: starting $binary"
echo "run: the window starts hidden: click the Dravelin icon in the tray to show it; Ctrl+C stops it."
"$binary" "$@" &
program=$!
stopping=0
trap 'stopping=1; kill -TERM $program 2>/dev/null || true' INT TERM
status=0
# `wait` returns early when a trapped signal arrives; wait again for the program itself.
while kill -0 "$program" 2>/dev/null; do
  wait "$program" || status=$?
done
trap '' INT TERM
if ((stopping)); then
  echo "run: stopped"
  exit 0
fi
exit "$status"
