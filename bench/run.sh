#!/usr/bin/env bash
# Builds the benchmarks in an optimised build (build/bench) and runs them.
# Extra arguments go to the benchmark program, e.g. --benchmark_filter=Quote.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD=build/bench
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZENDRA_BENCH=ON -DZENDRA_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target store_bench -j"${ZENDRA_JOBS:-$(nproc)}"
"$BUILD/bench/store_bench" "$@"
