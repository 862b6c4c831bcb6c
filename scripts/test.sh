#!/usr/bin/env bash
# Builds and runs every test: the unit and integration tests, the same tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a short, bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${TESSARIL_FUZZ_SECONDS:-20}

step() { printf '\n== %s\n' "$*"; }

step "build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARIL_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"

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
