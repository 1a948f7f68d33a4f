#!/bin/sh
# The test runs beyond the release build, called by `./dev test`:
#   - the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   - the concurrency tests (launcher, module instances, batches) under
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
# Only the binaries that hold concurrency tests (and the command they run).
cmake --build --preset tsan -j "$JOBS" --target runtime_test thread_pool_test script_test \
  film_base_test create_lookup_table_test resample_test imageio_test \
  look_unit_test cli_command_test hostile_test filmlook_cli
ctest --preset tsan -j "$JOBS" -R "$(cat scripts/tsan-tests.txt | paste -sd'|')"

echo "== libFuzzer targets, 30 s each"
scripts/fuzz.sh 30
