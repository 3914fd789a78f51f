#!/usr/bin/env bash
# Builds the suite and runs every test. Extra arguments go to ctest (for example -R common_).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTA_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
