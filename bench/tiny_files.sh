#!/bin/sh
# Many tiny files: a batch of 1000 copies of a 48 x 32 JPEG with the default
# threads (-t 0, every core) and with one thread a stage (-t 1). A small
# picture should not pay for waking the pool: the two runs should take
# about the same time, and the system CPU should stay small. Each line is
# GNU time's wall, user and system time of one run.
#
# Usage: bench/tiny_files.sh [FILMLOOK] [COUNT]
#   FILMLOOK  the binary (default build/release/cli/filmlook)
#   COUNT     files in the batch (default 1000)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
filmlook=${1:-$here/build/release/cli/filmlook}
count=${2:-1000}
time=/usr/bin/time
if [ ! -x "$time" ]; then
  echo "tiny_files.sh: needs GNU time ($time; Debian package time)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$filmlook" "$here/data/coffee.png" "$work/tiny.jpg" --resize 48x --quiet
mkdir "$work/in"
i=0
while [ "$i" -lt "$count" ]; do
  cp "$work/tiny.jpg" "$work/in/$i.jpg"
  i=$((i + 1))
done
for t in 0 1; do
  rm -rf "$work/out"
  "$time" -f "$count files, -t $t: %e s wall, %U s user, %S s system" \
    "$filmlook" "$work"/in/*.jpg -o "$work/out/" -t "$t" --quiet
done
