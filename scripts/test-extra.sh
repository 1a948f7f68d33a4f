#!/bin/sh
# The test runs beyond the release build, called by `./dev test`:
#   - the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   - the concurrency tests (launcher, shared module, batches) under
#     ThreadSanitizer.
set -eu
cd "$(dirname "$0")/.."
JOBS=$(nproc 2>/dev/null || echo 2)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$JOBS"

echo "== ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
ctest --preset tsan -j "$JOBS" -R "$(cat scripts/tsan-tests.txt | paste -sd'|')"

echo "== libFuzzer targets, 30 s each"
scripts/fuzz.sh 30
