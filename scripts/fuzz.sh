#!/usr/bin/env bash
# Builds the libFuzzer fuzzers with clang (ASan + UBSan) and runs each for a
# while, starting from the sample corpus and past findings.
#   scripts/fuzz.sh [SECONDS_PER_FUZZER]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
source "$root/scripts/packages.sh"
ensure_packages -- clang libclang-rt-14-dev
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
