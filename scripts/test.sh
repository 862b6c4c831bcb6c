#!/usr/bin/env bash
# Builds and runs every test: the unit and integration tests, the same tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a short, bounded time.
# With --load: builds the normal tree only and runs its tests three times, and the browser tests twice,
# while every core is kept busy, then says how many runs were green.
set -euo pipefail
cd "$(dirname "$0")/.."
load=0
case "${1:-}" in
  "") ;;
  --load) load=1 ;;
  *) echo "usage: bash scripts/test.sh [--load]" >&2; exit 2 ;;
esac
bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${TESSARIL_FUZZ_SECONDS:-20}

step() { printf '\n== %s\n' "$*"; }

step "build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIL_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"

if [ "$load" -eq 1 ]; then
  busy=()
  stop_busy() { for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done; }
  trap stop_busy EXIT
  for _ in $(seq "$jobs"); do
    (while :; do :; done) &
    busy+=($!)
  done
  runs=0
  green=0
  for n in 1 2 3; do
    step "tests under load, run $n of 3 (-j$((2 * jobs)), $jobs busy loops)"
    runs=$((runs + 1))
    ctest --test-dir build/test -j"$((2 * jobs))" --output-on-failure --timeout 600 && green=$((green + 1))
  done
  for n in 1 2; do
    step "browser tests under load, run $n of 2"
    runs=$((runs + 1))
    TESSARIL_BUILD_DIR=build/test node --test tests/browser/ && green=$((green + 1))
  done
  step "load: $green of $runs runs green"
  [ "$green" -eq "$runs" ]
  exit
fi

step "build under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSARIL_WERROR=ON -DTESSARIL_SANITIZE=ON \
  -DTESSARIL_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"

step "build fuzz targets (clang, libFuzzer)"
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIL_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$jobs"

step "fuzz each target for ${fuzz_seconds}s"
fuzz_failed=0
pids=()
for f in build/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  mkdir -p "build/fuzz/found/$name" "build/fuzz/work/$name"
  (
    "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -artifact_prefix="build/fuzz/found/$name/" \
      "build/fuzz/work/$name" "fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1 \
      && echo "fuzz $name: ok" || { echo "fuzz $name: FAILED"; tail -n 40 "build/fuzz/$name.log"; exit 1; }
  ) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || fuzz_failed=1; done

status=0
step "tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 600 || status=1

step "tests"
ctest --test-dir build/test -j"$jobs" --output-on-failure --timeout 600 || status=1

step "browser tests: the page in headless Chromium against tessaril-ponte-prova"
TESSARIL_BUILD_DIR=build/test node --test tests/browser/ || status=1

if [ "$fuzz_failed" -ne 0 ]; then echo "a fuzz target found a crash (see above)"; status=1; fi
exit "$status"
