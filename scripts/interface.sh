#!/usr/bin/env bash
# Brings dist/ (the web interface's build, which every build folder embeds) up to date with the
# sources in ui/: builds it again unless dist.stamp, beside it, says that dist/ holds the build of
# exactly these sources and dist/ is still what that build wrote. dist/ is shared by every build
# folder, so what it holds is recorded with it, never with a build folder: whichever folder was
# built last, the next build of any folder embeds the interface of the sources at that time.
# Every script that builds the program runs this first.
set -euo pipefail
cd "$(dirname "$0")/.."

# The interface's sources: every file whose content the build reads, with its name. Besides src/
# and public/ that is the files at the top of ui/ (the page, the package and compiler files, and
# any configuration Vite looks for there by name) and the checkout's .gitignore, whose rules the
# style sheet's scan of src/ follows. The style sheet takes class names from src/ and index.html
# alone (src/index.css says so), so nothing else under ui/ can change the build.
sources=$( (cd ui && find . -maxdepth 1 -type f -print0 && find src public -type f -print0 &&
  find .. -maxdepth 1 -name .gitignore -type f -print0) | sort -z | (cd ui && xargs -0 sha1sum) |
  sha1sum | cut -d' ' -f1)
# What dist/ holds, names and content: a build made by hand (`npm run build`, as the interface's
# own tests do) from other sources is noticed too.
dist_content() {
  (cd dist && find . -type f -print0 | sort -z | xargs -0 sha1sum | sha1sum | cut -d' ' -f1)
}

# One build of dist/ at a time in this checkout: another script may be at the same point.
exec {lock}<ui
flock "$lock"

if [ -f dist/index.html ] && [ -f dist.stamp ] &&
    [ "$(cat dist.stamp)" = "$sources $(dist_content)" ]; then
  exit 0
fi
echo "interface: building dist/ from the sources in ui/"
# Gone while the build runs: an interrupted build leaves no stamp that claims it.
rm -f dist.stamp
(cd ui && npm run build --silent)
echo "$sources $(dist_content)" >dist.stamp
