#!/usr/bin/env bash
# Converts every small input (under 3 KB) in the given folders to every
# output kind at the default limits and reports the worst peak memory, the
# largest output and the longest run, with the input that caused each.
#   bench/hostile_limits.sh PICT FOLDER...   (e.g. the corpus, fuzz corpora)
set -euo pipefail
pict=$(realpath "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$@" -type f -size -3073c > "$work/inputs"
echo "inputs under 3 KB: $(wc -l < "$work/inputs")"
one() {
  local input=$1 work=$2 pict=$3 kind dir
  dir=$(mktemp -d "$work/run.XXXXXX")
  for kind in pict png bmp ppm pgm pbm pam; do
    /usr/bin/time -f "%e %M" -o "$dir/time" timeout 10 "$pict" convert -q "$input" "$dir/out.$kind" \
      >/dev/null 2>&1 || true
    local bytes=0
    [ -f "$dir/out.$kind" ] && bytes=$(stat -c %s "$dir/out.$kind")
    echo "$(tail -n 1 "$dir/time") $bytes $kind $input"
    rm -f "$dir/out.$kind"
  done
  rm -rf "$dir"
}
export -f one
xargs -a "$work/inputs" -d '\n' -P "${JOBS:-4}" -I{} bash -c 'one "$1" "$2" "$3"' _ {} "$work" "$pict" \
  > "$work/results"
echo "conversions: $(wc -l < "$work/results")"
echo "longest run (s):      $(sort -k1,1 -g "$work/results" | tail -n 1)"
echo "largest peak (KB):    $(sort -k2,2 -g "$work/results" | tail -n 1)"
echo "largest output (B):   $(sort -k3,3 -g "$work/results" | tail -n 1)"
