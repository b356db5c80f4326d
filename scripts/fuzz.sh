#!/usr/bin/env bash
# Builds the request fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it over the checked-in corpus for a bounded time. Fails on any crash, leak,
# sanitizer report or input that runs past FUZZ_INPUT_TIMEOUT seconds (default 10).
# FUZZ_SECONDS (default 60) and FUZZ_RUNS (default unbounded) bound the run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
export BUILD_TYPE=RelWithDebInfo
source "$ROOT/scripts/packages.sh"
ensure_packages clang libclang-rt-14-dev
export BUILD_TARGETS="zaz_fuzz_request"
export CMAKE_EXTRA_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZAZ_FUZZ=ON -DZAZ_BUILD_TESTS=OFF -DZAZ_BUILD_BENCH=OFF"
source "$ROOT/scripts/setup.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# New inputs go to the scratch folder; the checked-in corpus is only read. The fuzzer's own
# status decides (PIPESTATUS right after the pipeline: errexit off so that a failure is kept).
set +e
"$BUILD_DIR/fuzz/zaz_fuzz_request" -max_total_time="${FUZZ_SECONDS:-60}" -runs="${FUZZ_RUNS:--1}" \
  -timeout="${FUZZ_INPUT_TIMEOUT:-10}" -print_final_stats=1 -artifact_prefix="$work/" "$work" "$ROOT/fuzz/corpus" \
  2>&1 | tee "$work/log" |
  grep -E "^(#[0-9]+ +(INITED|DONE))|^Done|stat::number_of_executed_units|stat::peak_rss|ERROR|SUMMARY"
status=${PIPESTATUS[0]}
set -e
# A report without a failing status (a sanitizer told to carry on) fails too.
if [ "$status" -eq 0 ] && grep -qE "^==[0-9]+==ERROR|^SUMMARY: |^(crash|leak|timeout|oom)-" <(ls "$work"; cat "$work/log"); then
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "fuzzer failed (exit $status):" >&2
  tail -60 "$work/log" >&2
  for f in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$f" ] && { echo "input: $f"; od -A d -t u1 "$f" | head -20; } >&2
  done
  exit "$status"
fi
