#!/usr/bin/env bash
# Decoding and encoding speed of `pict` against GraphicsMagick on the same
# pictures, timed by hyperfine in one run, so the ratio is what counts on a
# noisy machine. Makes a 3000 x 2000 photographic-like image, writes it as
# 8-bit and 24-bit pictures, and times PICT -> PPM and PPM -> PICT.
#   bench/compare_peers.sh [BUILD_DIR]   (default: build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
for tool in hyperfine gm; do
  command -v $tool >/dev/null || { echo "needs $tool (apt-get install hyperfine graphicsmagick)" >&2; exit 1; }
done
[ -x "$build/pict" ] || "$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DPICT_TESTS=OFF
pict=$build/pict
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gm convert -size 3000x2000 plasma:fractal "$work/source.ppm"
"$pict" convert -q --depth 24 "$work/source.ppm" "$work/rgb.pict"
"$pict" convert -q --depth 8 "$work/source.ppm" "$work/palette.pict"
ls -l "$work"/*.pict

hyperfine --warmup 2 --runs 10 -N \
  -n "pict 24-bit PICT -> PPM" "$pict convert -q $work/rgb.pict $work/out1.ppm" \
  -n "gm   24-bit PICT -> PPM" "gm convert pict:$work/rgb.pict $work/out2.ppm" \
  -n "pict 8-bit PICT -> PPM" "$pict convert -q $work/palette.pict $work/out3.ppm" \
  -n "gm   8-bit PICT -> PPM" "gm convert pict:$work/palette.pict $work/out4.ppm" \
  -n "pict PPM -> 24-bit PICT" "$pict convert -q --depth 24 $work/source.ppm $work/out5.pict" \
  -n "gm   PPM -> 24-bit PICT" "gm convert $work/source.ppm pict:$work/out6.pict"
