#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own folder and runs each for a short time
# from its seed corpus. Fails on a crash, a sanitizer report, a broken contract or a hang.
#   tests/fuzz/run_short.sh [build folder] [seconds per target]
# The seed corpus in the repository is only read; new inputs go to the build folder.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
SOURCE="$(cd "$HERE/../.." && pwd)"
BUILD="${1:-$SOURCE/build/fuzz}"
SECONDS_EACH="${2:-5}"
JOBS="${ZENDRA_FUZZ_JOBS:-2}"
TARGETS=(json_request parse_date normalisers msisdn thermal_receipt)

# The caller's sanitizer settings (test.sh sets them for g++ builds) would hide leaks
# libFuzzer reports itself; the fuzzer's own defaults apply here.
unset ASAN_OPTIONS UBSAN_OPTIONS

if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
  CC=clang CXX=clang++ cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZENDRA_SANITIZE=ON -DZENDRA_FUZZ=ON -DZENDRA_TESTS=ON >/dev/null
fi
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]/#/fuzz_}"

failed=()
for target in "${TARGETS[@]}"; do
  work="$BUILD/fuzz-work/$target"
  # A fresh working corpus each time, so that a short run stays short.
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus" "$work/artifacts"
  log="$work/last_run.log"
  dict=()
  [[ -f "$HERE/$target.dict" ]] && dict=(-dict="$HERE/$target.dict")
  echo "fuzz_$target: ${SECONDS_EACH}s"
  if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$BUILD/tests/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${dict[@]}" \
      "$work/corpus" "$HERE/corpus/$target" >"$log" 2>&1; then
    echo "fuzz_$target FAILED; the input is in $work/artifacts/:"
    tail -n 60 "$log"
    failed+=("$target")
  else
    grep -E "^stat::number_of_executed_units|^Done" "$log" || true
  fi
done

if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all fuzz targets ran clean"
