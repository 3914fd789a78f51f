#!/usr/bin/env bash
# Saves the documentation's pictures of gateadmin (main window and each dialog) into docs/images/,
# running the program on a sample configuration under a virtual X display (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTA_BUILD_DIR:-$root/build}
cmake --build "$build" --target gateadmin gatectl vanta_manual

# The program finds DATA/ and HELP/ beside its own folder, so it runs from a tree of its own.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/bin" "$tree/DATA" "$tree/PROFILES"
cp "$build/bin/gateadmin" "$tree/bin/"
cp -r "$build/HELP" "$tree/HELP"
"$build/bin/gatectl" config build "$root/scripts/screenshots/sample.json" "$tree/DATA/ServerCommData.dat"

mkdir -p "$root/docs/images"
# window, then the row the dialog opens on
for shot in "main sysUpTime" "device -" "oid ifInOctets.2" "tag Link2_Utilization" "help -"; do
  set -- $shot
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$tree/bin/gateadmin" --screenshot "$root/docs/images/gateadmin-$1.png" \
    --window "$1" --select 127.0.0.2 --item "$2"
  echo "docs/images/gateadmin-$1.png"
done
