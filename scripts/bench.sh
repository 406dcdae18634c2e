#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; extra arguments go to
# Google Benchmark (e.g. --benchmark_filter=load --benchmark_repetitions=5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/build/bench" -DCMAKE_BUILD_TYPE=Release -DPICT_BENCH=ON
"$root/build/bench/bench/codec_bench" "$@"
