#!/usr/bin/env bash
# readme.sh SOURCE HOME WORK
#   Runs the programs and commands of SOURCE/README.md exactly as the page
#   writes them, so the page cannot drift from what works. A fenced block
#   right after a line "<!-- file: NAME -->" is written to WORK/NAME; the
#   blocks right after "<!-- run -->" lines run in WORK, in page order, as
#   one bash script, with HOME set to HOME (whose osd/ is the installed
#   prefix, where the page installs it) and OSD_TREE to SOURCE. The page's
#   blocks must include flat.cpp, app.cpp, client.cpp and show.sh, and the
#   run must leave the screen's picture, screen.png.
set -euo pipefail
src=$(readlink -f "$1")
home=$(readlink -f "$2")
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(readlink -f "$work")

awk -v dir="$work" '
  function fail(why) { printf "readme: README.md line %d: %s\n", NR, why > "/dev/stderr"; bad = 1; exit 1 }
  want != "" && !open {
    if ($0 != "```") fail("a marker not followed by a fenced block")
    open = 1
    next
  }
  open && $0 == "```" { open = 0; want = ""; next }
  open { print > want; next }
  /^<!-- file: [^ ]+ -->$/ { want = dir "/" $3; next }
  /^<!-- run -->$/ { want = dir "/run.sh"; next }
  END { if (!bad && want != "") fail("a block that does not end") }
' "$src/README.md"

for name in flat.cpp app.cpp client.cpp show.sh run.sh; do
  if [ ! -s "$work/$name" ]; then
    echo "readme: README.md gives no $name" >&2
    exit 1
  fi
done

echo "readme: running"
sed 's/^/  | /' "$work/run.sh"
(cd "$work" && HOME="$home" OSD_TREE="$src" bash -euo pipefail run.sh)

if [ ! -s "$work/screen.png" ]; then
  echo "readme: the run wrote no screen.png" >&2
  exit 1
fi
echo "readme: the page's programs ran as written"
