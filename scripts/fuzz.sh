#!/bin/sh
# Builds the libFuzzer targets (preset fuzz) and runs each for SECONDS
# (default 30) on a scratch copy of its committed seed corpus, as many at
# once as there are cores. Any report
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
# Each target on a core of its own, as many at once as there are cores.
run_one() {  # target
  work=$(mktemp -d)
  build/fuzz/tests/fuzz/$1 -max_total_time="$SECONDS_EACH" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=0 -artifact_prefix=build/fuzz/artifacts/"$1"- \
    "$work" "tests/fuzz/corpus/$1" > "build/fuzz/$1.log" 2>&1 || true
  rm -rf "$work"
}
running=0
for t in $TARGETS; do
  echo "== $t for ${SECONDS_EACH}s"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait
    running=0
  fi
done
wait
for t in $TARGETS; do
  grep -E "^(Done|==[0-9]+==ERROR|SUMMARY)|runtime error" "build/fuzz/$t.log" |
    sed "s/^/$t: /" || true
done
if ls build/fuzz/artifacts/ 2>/dev/null | grep -q .; then
  echo "fuzz: a target found a fault; inputs in build/fuzz/artifacts/" >&2
  exit 1
fi
