#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing Dravelin needs.
# Safe to run again: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  # libFuzzer targets (clang 16: libstdc++ 12's <expected> needs its C++20 concepts support)
  clang-16 libclang-rt-16-dev
  # lint (clang-tidy 16 for the same reason)
  clang-tidy-16
  # libraries
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev sqlite3 nlohmann-json3-dev
  libre2-dev libicu-dev libspdlog-dev libfmt-dev libsdl2-dev libxcb1-dev libgtk-3-dev
  libwebkit2gtk-4.1-dev libbrotli-dev libssl-dev brotli
  # display, tray, sound server and browsers for the functional and end-to-end tests
  xvfb x11-utils xdotool trayer pulseaudio pulseaudio-utils sox dbus dbus-x11
  webkit2gtk-driver chromium imagemagick fonts-noto-color-emoji
  # serving the built page to Chromium in the whole-program benchmark
  python3
  # Windows cross-build of the window reader, tested under wine
  g++-mingw-w64-x86-64 wine64 wine
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

command -v npm >/dev/null || { apt-get install -y -qq nodejs npm >/dev/null; }

# The interface's build tool (Vite) needs Node 20.19 or later (or 22.12 or later); Debian 12's
# own nodejs is 18.
node_version=$(node -p 'process.versions.node' 2>/dev/null || echo 0.0.0)
IFS=. read -r major minor _ <<<"$node_version"
if ! { ((major == 20 && minor >= 19)) || ((major == 22 && minor >= 12)) || ((major > 22)); }; then
  cat >&2 <<EOF
setup: Node $node_version is too old: the interface's build tool (Vite) needs Node 20.19 or
setup: later in the 20 line, or 22.12 or later. Install a current Node LTS with its npm, e.g.
setup: the nodejs package of NodeSource's node_22.x repository
setup: (https://github.com/nodesource/distributions), in place of Debian's nodejs and npm,
setup: then run this again.
EOF
  exit 1
fi

# npm packages of the web interface and of the end-to-end suite, installed from their lock files.
for dir in ui e2e; do
  if [ -f "$dir/package.json" ] && { [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; }; then
    (cd "$dir" && npm ci --no-audit --no-fund)
  fi
done
