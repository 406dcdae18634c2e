#!/usr/bin/env bash
# Builds the libFuzzer fuzzers with clang (ASan + UBSan) and runs each for a
# while, starting from the sample corpus and past findings.
#   scripts/fuzz.sh [SECONDS_PER_FUZZER]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need=1
done
if [ "${need:-0}" = 1 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi
CC=clang CXX=clang++ "$root/scripts/setup.sh" "$root/build/fuzz" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPICT_FUZZ=ON -DPICT_SANITIZE=ON
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for fuzzer in "$root"/build/fuzz/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer")
  mkdir -p "$work/$name"
  echo "== $name for ${seconds}s"
  seeds=("$root/fuzz/regressions")
  [ -d "$root/fuzz/seeds" ] && seeds+=("$root/fuzz/seeds")
  [ -d "$root/../shared/corpus/pict" ] && seeds+=("$root/../shared/corpus/pict")
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$root/build/fuzz/$name-" "$work/$name" "${seeds[@]}" 2>&1 | tail -2
done
