#!/usr/bin/env bash
# Builds the benchmarks in an optimised build (build/bench), makes the benchmark books once
# (build/bench/books, remade when make_book changes) and runs every benchmark; the output is
# also kept in build/bench/results/.
#
#   bench/run.sh                      everything, 5 runs per figure
#   bench/run.sh --runs 3 state       only some sections: store posting backlog state growth startup
#   ZENDRA_BENCH_WAIT=1 bench/run.sh  first wait (up to 15 min) for the machine to calm down
#   bench/run.sh store --benchmark_filter=Quote   arguments starting with --benchmark go to store_bench
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
BUILD=build/bench
JOBS="${ZENDRA_JOBS:-$(nproc)}"

runs=5
sections=()
store_args=()
while (($#)); do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --benchmark*) store_args+=("$1"); shift ;;
    store|posting|backlog|state|growth|startup) sections+=("$1"); shift ;;
    *) echo "bench/run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
wants() {
  ((${#sections[@]} == 0)) && return 0
  local s
  for s in "${sections[@]}"; do [[ "$s" == "$1" ]] && return 0; done
  return 1
}

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DZENDRA_BENCH=ON -DZENDRA_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" \
  --target zendra-loan-book store_bench make_book http_bench bare_server

# The machine is shared: ratios are what count, but a quieter machine gives steadier ones.
if [[ "${ZENDRA_BENCH_WAIT:-0}" == "1" ]]; then
  for _ in $(seq 1 90); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    awk -v l="$load" -v n="$(nproc)" 'BEGIN { exit !(l < n) }' && break
    echo "bench/run.sh: load average $load on $(nproc) cores; waiting"
    sleep 10
  done
fi

# 10,000 borrowers and 50,000 loans with 0, 100,000 and 1,000,000 repayments: the same
# borrowers and loans in each, from the same seed.
BOOKS="$BUILD/books"
mkdir -p "$BOOKS"
make_book_if_stale() {  # name repayments
  local book="$BOOKS/book-$1.sqlite3"
  if [[ ! -f "$book" || "$BUILD/bench/make_book" -nt "$book" ]]; then
    rm -f "$book" "$book-wal" "$book-shm"
    "$BUILD/bench/make_book" --quiet --borrowers 10000 --loans 50000 --repayments "$2" \
      --seed 2025 "$book.part"
    mv "$book.part" "$book"
  fi
}
if wants posting || wants backlog || wants state || wants growth || wants startup; then
  make_book_if_stale 100k 100000
fi
if wants growth; then
  make_book_if_stale 0 0
fi
if wants growth || wants state; then
  make_book_if_stale 1m 1000000
fi

mkdir -p "$BUILD/results"
LOG="$BUILD/results/$(date +%Y%m%d-%H%M%S).txt"
{
  echo "bench/run.sh on $(hostname), $(nproc) cores, commit $(git rev-parse --short HEAD), $(date -Is)"
  echo "uptime: $(uptime)"
  dirty=$(git status --short -- src CMakeLists.txt | awk '{print $2}' | tr '\n' ' ')
  echo "program built from: ${dirty:+the working tree, with uncommitted changes in }${dirty:-the commit, no uncommitted changes under src/}"
  if wants store; then
    "$BUILD/bench/store_bench" "${store_args[@]}"
  fi
  http_sections=()
  for s in posting backlog state growth startup; do
    if wants "$s" && ((${#sections[@]})); then http_sections+=("$s"); fi
  done
  if ((${#sections[@]} == 0)) || ((${#http_sections[@]})); then
    "$BUILD/bench/http_bench" --program "$BUILD/src/host/zendra-loan-book" \
      --bare-server "$BUILD/bench/bare_server" --books "$BOOKS" --runs "$runs" \
      "${http_sections[@]}"
  fi
  echo "uptime: $(uptime)"
} 2>&1 | tee "$LOG"
echo "bench/run.sh: output kept in $LOG"
