#!/bin/sh
# A shoot on all cores: COUNT copies of a 12-megapixel JPEG (data/rocket.jpg
# enlarged by the command to 4242 x 2830) graded by the command, beside
# libjpeg-turbo's djpeg | cjpeg -quality 90 -optimize run on the same files
# at the same concurrency (xargs -P JOBS): decoding and encoding alone, the
# floor a batch could reach. Prints each run's wall, user and system time,
# its throughput as a share of the peer's, its system / user CPU and its
# minor page faults a file.
#
# Goals: throughput >= 0.8 of the peer's, system CPU <= 10 % of user CPU.
# Run it on fewer cores with taskset, e.g. taskset -c 0,1 bench/batch_throughput.sh
#
# Usage: bench/batch_throughput.sh [FILMLOOK] [COUNT] [JOBS] [OPTIONS...]
#   FILMLOOK  the binary (default build/release/cli/filmlook)
#   COUNT     files in the batch (default 48)
#   JOBS      files at a time for the peer and the -j runs (default: the
#             cores this process may use)
#   OPTIONS   the command's runs, one quoted string of options each (default:
#             the defaults, "-j JOBS -t 1", "-j JOBS", "-j 2*JOBS", "-j 4")
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
filmlook=${1:-$here/build/release/cli/filmlook}
count=${2:-48}
jobs=${3:-$(nproc)}
[ $# -gt 3 ] && shift 3 || set --
if [ $# -eq 0 ]; then
  set -- "" "-j $jobs -t 1" "-j $jobs" "-j $((2 * jobs))" "-j 4"
fi
time=/usr/bin/time
for tool in "$time" djpeg cjpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "batch_throughput.sh: needs $tool (Debian packages time, libjpeg-turbo-progs)" >&2
    exit 2
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$filmlook" "$here/data/rocket.jpg" "$work/big.jpg" --resize 4242x --quiet
mkdir "$work/in"
i=0
while [ "$i" -lt "$count" ]; do
  cp "$work/big.jpg" "$work/in/$i.jpg"
  i=$((i + 1))
done

# Wall, user and system seconds and minor page faults of "$@".
measure() {
  rm -rf "$work/out"
  mkdir "$work/out"
  "$time" -f '%e %U %S %R' -o "$work/t" "$@"
  cat "$work/t"
}

peer=$(measure sh -c "cd '$work/in' && ls | xargs -P $jobs -I{} \
  sh -c 'djpeg {} | cjpeg -quality 90 -optimize > ../out/{}'")
echo "$count files of 12 MP, $jobs at a time, on $(nproc) cores"
report() {
  label=$1
  shift
  awk -v l="$label" -v t="$1 $2 $3 $4" -v p="$peer" -v n="$count" 'BEGIN {
    split(t, a, " "); split(p, b, " ")
    printf "%-26s %6.2f s wall %6.2f user %5.2f sys  %4.2f x the peer  sys/user %4.2f  %6.0f faults/file\n",
      l, a[1], a[2], a[3], b[1] / a[1], a[3] / a[2], a[4] / n }'
}
report "djpeg | cjpeg (the peer)" $peer
for run in "$@"; do
  # shellcheck disable=SC2086
  report "filmlook ${run:-(defaults)}" \
    $(measure "$filmlook" "$work"/in/*.jpg -o "$work/out/" $run --quiet)
done
