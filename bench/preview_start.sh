#!/bin/sh
# Start to first image of `filmlook preview` on a 24-megapixel JPEG: the
# time from starting the command to the first rendered picture received.
#   bench/preview_start.sh [BUILD_DIR]   (default build/release)
# Prints the seconds of each of three runs. Goal: <= 1.5 s.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
bin=$build/cli/filmlook
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" "$here/data/rocket.jpg" "$tmp/24mp.jpg" --resize '6000x4000!' --quiet
for run in 1 2 3; do
  start=$(date +%s.%N)
  "$bin" preview "$tmp/24mp.jpg" --no-open > "$tmp/out" 2>&1 &
  pid=$!
  url=""
  while [ -z "$url" ]; do
    url=$(grep -o 'http://[^ ]*' "$tmp/out" || true)
    sleep 0.01
  done
  token=${url##*t=}
  base=${url%%/?t=*}
  curl -sf -o /dev/null "$base/api/render?t=$token&photo=0"
  end=$(date +%s.%N)
  kill -INT "$pid"
  wait "$pid" || true
  echo "run $run: start to first image $(echo "$end - $start" | bc) s"
done
