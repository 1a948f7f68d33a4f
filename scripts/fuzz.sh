#!/bin/sh
# Builds the libFuzzer targets (preset fuzz) and runs each for SECONDS
# (default 30) on a scratch copy of its committed seed corpus. Any report
# stops the run with a non-zero exit and leaves the crashing input in
# build/fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-30}
[ $# -gt 0 ] && shift
JOBS=$(nproc 2>/dev/null || echo 2)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS"
TARGETS=${*:-$(cd build/fuzz/tests/fuzz && ls fuzz_* 2>/dev/null | grep -v '\.' || true)}
mkdir -p build/fuzz/artifacts
# Leaks inside the codec libraries, not ours (see the file).
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
for t in $TARGETS; do
  work=$(mktemp -d)
  echo "== $t for ${SECONDS_EACH}s"
  build/fuzz/tests/fuzz/$t -max_total_time="$SECONDS_EACH" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=0 -artifact_prefix=build/fuzz/artifacts/ \
    "$work" "tests/fuzz/corpus/$t" 2>&1 | grep -E "^(Done|==[0-9]+==ERROR|SUMMARY)|runtime error" || true
  status=$(ls build/fuzz/artifacts/ 2>/dev/null | grep -c . || true)
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $t found a fault; inputs in build/fuzz/artifacts/" >&2
    exit 1
  fi
done
