#!/bin/sh
# A shoot on all cores: COUNT copies of a 12-megapixel JPEG (data/rocket.jpg
# enlarged by the command to 4242 x 2830) graded by the command, beside
# libjpeg-turbo's djpeg | cjpeg -quality 90 -optimize run on the same files
# at the same concurrency (xargs -P JOBS): decoding and encoding alone, the
# floor a batch could reach. Prints each run's wall, user and system time,
# its throughput as a share of the peer's, its system / user CPU, its minor
# page faults a file and the load average as it started.
#
# The peer and the command's runs take turns, ROUNDS times (environment,
# default 3), and each ratio is against the peer's run of the same round: on
# a machine shared with other work a single run moves by tens of percent.
# The summary gives, for every run, its median wall and the lowest, median
# and highest of its ratios and of its system / user CPU.
#
# Goals: throughput >= 0.8 of the peer's, system CPU <= 10 % of user CPU.
# Run it on fewer cores with taskset, e.g. taskset -c 0,1 bench/batch_throughput.sh
#
# Usage: [ROUNDS=N] bench/batch_throughput.sh [FILMLOOK] [COUNT] [JOBS] [OPTIONS...]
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
rounds=${ROUNDS:-3}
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

# Wall, user and system seconds, minor page faults and the 1-minute load
# average before it, of "$@".
measure() {
  rm -rf "$work/out"
  mkdir "$work/out"
  load=$(cut -d' ' -f1 /proc/loadavg)
  "$time" -f '%e %U %S %R' -o "$work/t" "$@"
  echo "$(cat "$work/t") $load"
}

# One line a run; records "label, wall user sys faults load, the peer's" for the
# summary.
report() {
  label=$1
  shift
  printf "%s\t%s\t%s\n" "$label" "$*" "$peer" >>"$work/all"
  awk -v l="$label" -v t="$*" -v p="$peer" -v n="$count" 'BEGIN {
    split(t, a, " "); split(p, b, " ")
    printf "%-26s %6.2f s wall %6.2f user %5.2f sys  %4.2f x the peer  sys/user %4.2f  %6.0f faults/file  load %5.2f\n",
      l, a[1], a[2], a[3], b[1] / a[1], a[3] / a[2], a[4] / n, a[5] }'
}

echo "$count files of 12 MP, $jobs at a time, on $(nproc) cores, $rounds rounds"
r=1
while [ "$r" -le "$rounds" ]; do
  peer=$(measure sh -c "cd '$work/in' && ls | xargs -P $jobs -I{} \
    sh -c 'djpeg {} | cjpeg -quality 90 -optimize > ../out/{}'")
  # shellcheck disable=SC2086
  report "djpeg | cjpeg (the peer)" $peer
  for run in "$@"; do
    # shellcheck disable=SC2086
    report "filmlook ${run:-(defaults)}" \
      $(measure "$filmlook" "$work"/in/*.jpg -o "$work/out/" $run --quiet)
  done
  r=$((r + 1))
done

[ "$rounds" -gt 1 ] || exit 0
echo "over $rounds rounds: median wall; x the peer lowest, median, highest; sys/user likewise"
awk -F'\t' '
  function sort(v, n,   i, j, t) {
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
  }
  function median(v, n) { return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }
  {
    if (!($1 in runs)) order[++labels] = $1
    k = ++runs[$1]
    split($2, a, " "); split($3, b, " ")
    wall[$1, k] = a[1]; ratio[$1, k] = b[1] / a[1]; sys[$1, k] = a[3] / a[2]
  }
  END {
    for (i = 1; i <= labels; i++) {
      l = order[i]; n = runs[l]
      for (k = 1; k <= n; k++) { w[k] = wall[l, k]; x[k] = ratio[l, k]; s[k] = sys[l, k] }
      sort(w, n); sort(x, n); sort(s, n)
      printf "%-26s %6.2f s  x the peer %4.2f %4.2f %4.2f  sys/user %4.2f %4.2f %4.2f\n",
        l, median(w, n), x[1], median(x, n), x[n], s[1], median(s, n), s[n]
    }
  }' "$work/all"
