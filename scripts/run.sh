#!/usr/bin/env bash
# The main job: sets up and builds on first use (incrementally after), then
# converts the sample picture shipped in host/samples/ (written by pict
# itself) to PNG through the filter module.
#   scripts/run.sh [OUTPUT.png]      default: build/main/sunset.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/main
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DPICT_TESTS=OFF
sample=$root/host/samples/sunset.pict
out=${1:-$build/sunset.png}
"$build/pict" info "$sample"
"$build/pict" convert "$sample" "$out"
echo "wrote $out"
