#!/usr/bin/env bash
# The main job on a fresh machine: installs the packages, builds the suite, writes the gateway's
# configuration file (build/DATA/ServerCommData.dat) from the bundled example and shows it back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTA_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

gatectl="$build/bin/gatectl"
config="$build/DATA/ServerCommData.dat"
"$gatectl" config build "$root/tools/gatectl/examples/example.json" "$config"
"$gatectl" config check "$config"
"$gatectl" config dump "$config"
