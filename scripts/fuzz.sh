#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one for a short while
# (VANTA_FUZZ_SECONDS, default 20) on its seed corpus in fuzz/<target>/ beside its source.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VANTA_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${VANTA_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVANTA_FUZZ=ON -DVANTA_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cd "$root" && find . -path ./build\* -prune -o -type d -path '*/fuzz/*' -print | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
for dir in $targets; do
  name=$(basename "$dir")
  cmake --build "$build" -j "$(nproc)" --target "$name"
  work=$(mktemp -d)
  cp -r "$root/$dir/." "$work/"
  echo "fuzzing $name for ${seconds}s"
  "$build/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
done
