#!/usr/bin/env bash
# Runs the example host: PPM -> 24-bit picture -> PPM gives the same bytes;
# its info line matches the picture; palette pictures of 1, 4 and 8 bits
# load to the pixels `pict` gives; a file that is no picture is refused.
#   example_test.sh PICT_EXAMPLE MODULE PICT
set -euo pipefail
example=$1 module=$2 pict=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

{ printf 'P6\n5 3\n255\n'
  for i in $(seq 0 14); do printf "\\$(printf %o $((i * 17)))\\$(printf %o $((255 - i * 9)))\\$(printf %o $((i * 5)))"; done
} > "$work/in.ppm"
"$example" "$module" save "$work/in.ppm" "$work/out.pict" || fail "save"
line=$("$example" "$module" info "$work/out.pict") || fail "info"
[[ $line == *": 5 x 3, 24 bits per pixel, Run Length" ]] || fail "info says: $line"
"$example" "$module" load "$work/out.pict" "$work/back.ppm" || fail "load"
cmp "$work/in.ppm" "$work/back.ppm" || fail "24-bit round trip"

for depth in 1 4 8; do
  # The module's own layout: a host of the module has no compatibility view.
  "$pict" convert -q --layout filter --depth $depth "$work/in.ppm" "$work/d$depth.pict"
  "$pict" convert -q "$work/d$depth.pict" "$work/pict$depth.ppm"
  "$example" "$module" load "$work/d$depth.pict" "$work/example$depth.ppm" || fail "load $depth bits"
  cmp "$work/pict$depth.ppm" "$work/example$depth.ppm" || fail "$depth-bit picture"
done

printf 'not a picture' > "$work/text.pict"
if "$example" "$module" info "$work/text.pict" 2>"$work/err"; then fail "took text for a picture"; fi
grep -q "fltInfo result -7" "$work/err" || fail "text: $(cat "$work/err")"
echo "example host: all checks passed"
