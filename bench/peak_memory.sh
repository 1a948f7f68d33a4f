#!/bin/sh
# Peak resident memory of the filmlook command per pixel of a 12-megapixel
# JPEG (rocket.jpg enlarged by the command itself to 4242 x 2830): one file
# to JPEG, PNG and WebP, and batches of 8 such files with 1 and 2 files in
# flight. Each figure is GNU time's maximum resident set size of one run,
# divided by the pixels of one picture; "above a tiny run" leaves out what
# every run holds whatever the picture (code, libraries, thread stacks).
#
# In memory an opaque JPEG or PNG read a row at a time (to JPEG or PNG, at
# its own size, in its own colours) is held as packed RGB, 3 bytes a pixel,
# graded band by band from that copy and packed back into it, each band
# encoded from it once graded; other pictures are held as RGBA, 4 bytes a
# pixel, graded in place. JPEG output adds the encoder's coefficient buffer
# for optimised Huffman tables, about 3 bytes a pixel at 4:2:0, which grows
# as the lone file's rows go back to the system once encoded: the floor of
# a lone JPEG -> JPEG in memory is the tiny run plus those coefficients
# (printed below), above the 4.5 goal.
#
# Measured on the 15-core development VM (GCC 12, release build), in kB,
# 2026-12-24 at load 5-7, the picture held as packed RGB (as RGBA before,
# the same hour, in brackets):
#   one file, JPEG out      75008  6.4 bytes/pixel (84860, 7.2), 4.6 above
#                                  a tiny run of 21536 kB
#   one file, PNG out       71980  6.1 bytes/pixel (81976, 7.0)
#   one file, WebP out     100828  8.6 bytes/pixel (RGBA either way)
#   lossless WebP out      235976 20.1 bytes/pixel (libwebp's lossless
#                                  coder's own buffers)
#   batch of 8, -j 1       109944  9.4 bytes/pixel (117664, 10.0)
#   batch of 8, -j 2       191956 16.4 bytes/pixel (211188, 18.0; the
#                                  second file decodes or encodes during the
#                                  first's look)
# A batch keeps each file's picture memory and the encoder's heap for its
# next file: mapping and unmapping every large buffer per file instead
# peaked 0.4 to 1.3 bytes a pixel lower (measured with RGBA pictures) for
# 24 times the page faults.
# libwebp's lossless coder grows with the detail: on noise-like detail
# lossless WebP peaked at 410 MB (34.9 bytes/pixel) before the bands, lossy
# WebP at 152 MB (257 MB before its low-memory mode).
#
# The goals: one 12 MP JPEG -> JPEG in at most 4.5 bytes a pixel, and each
# further file in flight at most 4.5 more, in memory and streamed (--memory
# 32M); the single file's wall on all cores at most 1.1 times djpeg +
# cjpeg's; a 250-megapixel JPEG (20000 x 12500) -> JPEG under --memory 64M
# in at most its compressed size + 96 MiB (PEAK_MEMORY_LARGE=0 leaves that
# run out: it takes a minute). The goal lines say met or missed.
#
# Usage: bench/peak_memory.sh [FILMLOOK] [PHOTO.jpg]
#   FILMLOOK   the binary (default build/release/cli/filmlook)
#   PHOTO.jpg  the photo to enlarge (default data/rocket.jpg)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
filmlook=${1:-$here/build/release/cli/filmlook}
photo=${2:-$here/data/rocket.jpg}
time=/usr/bin/time
if [ ! -x "$time" ]; then
  echo "peak_memory.sh: needs GNU time ($time; Debian package time)" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The picture, and its pixel count from the command's own report.
size=$("$filmlook" "$photo" "$work/big.jpg" --resize 4242x --verbose 2>&1 |
  sed -n 's/.*(\([0-9]*\) x \([0-9]*\),.*/\1 \2/p')
pixels=$(echo "$size" | awk '{ print $1 * $2 }')
"$filmlook" "$photo" "$work/tiny.jpg" --resize 64x --quiet
mkdir "$work/shoot"
for i in 1 2 3 4 5 6 7 8; do cp "$work/big.jpg" "$work/shoot/$i.jpg"; done

# Peak resident kilobytes of the command run with "$@".
peak() {
  rm -rf "$work/out" "$work/out."*
  "$time" -f '%M' -o "$work/rss" "$filmlook" "$@" --quiet
  cat "$work/rss"
}

base=$(peak "$work/tiny.jpg" "$work/out.jpg")
echo "picture: $(echo "$size" | sed 's/ / x /') = $pixels pixels;" \
  "a tiny picture peaks at $base kB"
# Prints one run's figures; leaves its kB in $kb.
report() {
  label=$1
  shift
  kb=$(peak "$@")
  awk -v l="$label" -v kb="$kb" -v base="$base" -v px="$pixels" 'BEGIN {
    printf "%-22s %7d kB  %5.1f bytes/pixel  (%4.1f above a tiny run)\n",
      l, kb, kb * 1024 / px, (kb - base) * 1024 / px }'
}
# A goal line: `figure` bytes a pixel against at most `bound`.
goal() {
  awk -v l="$1" -v f="$2" -v b="$3" 'BEGIN {
    printf "goal: %-40s %5.1f bytes/pixel  <= %.1f  %s\n", l, f, b,
      (f <= b ? "met" : "MISSED") }'
}
report "one file, JPEG out" "$work/big.jpg" "$work/out.jpg"
one=$kb
report "one file, PNG out" "$work/big.jpg" "$work/out.png"
report "one file, WebP out" "$work/big.jpg" "$work/out.webp"
report "lossless WebP out" "$work/big.jpg" "$work/out.webp" --lossless
report "batch of 8, -j 1" "$work"/shoot/*.jpg -o "$work/out/" -j 1
report "batch of 8, -j 2" "$work"/shoot/*.jpg -o "$work/out/" -j 2
two=$kb
report "streamed, --memory 32M" "$work/big.jpg" "$work/out.jpg" --memory 32M
streamed=$kb
report "streamed, -j 2 --memory 32M" "$work"/shoot/*.jpg -o "$work/out/" -j 2 \
  --memory 32M
streamedTwo=$kb
# The encoder's coefficients for optimised tables at 4:2:0: 64 of 2 bytes
# a block, luma in 2 x 2 blocks and each chroma in one a 16 x 16 unit.
awk -v base="$base" -v size="$size" -v px="$pixels" 'BEGIN {
  split(size, s, " ")
  units = int((s[1] + 15) / 16) * int((s[2] + 15) / 16)
  printf "floor in memory, JPEG out: the tiny run + the encoder'"'"'s coefficients = %.1f bytes/pixel\n",
    (base * 1024 + units * 6 * 128) / px }'
goal "one 12 MP JPEG -> JPEG" \
  "$(awk -v kb="$one" -v px="$pixels" 'BEGIN { print kb * 1024 / px }')" 4.5
goal "each further file in flight (-j 2 - one)" \
  "$(awk -v a="$two" -v b="$one" -v px="$pixels" \
    'BEGIN { print (a - b) * 1024 / px }')" 4.5
goal "one 12 MP JPEG -> JPEG, streamed" \
  "$(awk -v kb="$streamed" -v px="$pixels" 'BEGIN { print kb * 1024 / px }')" 4.5
goal "each further file in flight, streamed" \
  "$(awk -v a="$streamedTwo" -v b="$streamed" -v px="$pixels" \
    'BEGIN { print (a - b) * 1024 / px }')" 4.5

# The single file's wall on all cores against decoding and encoding alone
# (djpeg, then cjpeg at the command's quality 90 with optimised tables),
# the median of 5 runs each.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
wall() {
  for i in 1 2 3 4 5; do
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
  done | median
}
rm -f "$work/out.jpg"
look=$(wall sh -c "'$filmlook' '$work/big.jpg' '$work/out.jpg' --quiet --overwrite")
djpeg "$work/big.jpg" >"$work/big.ppm"
codec=$(wall sh -c "djpeg '$work/big.jpg' >'$work/d.ppm' && cjpeg -quality 90 -optimize '$work/big.ppm' >'$work/c.jpg'")
rm -f "$work/big.ppm" "$work/d.ppm"
echo "wall, all cores: filmlook $look s, djpeg + cjpeg $codec s"
awk -v a="$look" -v b="$codec" 'BEGIN {
  printf "goal: %-40s %5.2f x  <= 1.10  %s\n", "single file wall / decode + encode",
    a / b, (a / b <= 1.1 ? "met" : "MISSED") }'

# 250 megapixels (20000 x 12500: the photo tiled, mirrored every other
# time so that the seams do not show, and encoded by cjpeg at quality 90)
# under --memory 64M: at most its compressed size + 96 MiB.
if [ "${PEAK_MEMORY_LARGE:-1}" != 0 ]; then
  djpeg -pnm "$photo" | python3 -c '
import sys
data = sys.stdin.buffer.read()
# A binary PPM: "P6", width, height, maxval, then the rows.
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
w, h = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
W, H = 20000, 12500
out = sys.stdout.buffer
out.write(b"P6\n%d %d\n255\n" % (W, H))
def mirrored(row):
    return b"".join(row[3 * x:3 * x + 3] for x in range(w - 1, -1, -1))
rows = []
for y in range(h):
    row = pixels[3 * w * y:3 * w * (y + 1)]
    pair = row + mirrored(row)
    rows.append((pair * (W // (2 * w) + 1))[:3 * W])
for y in range(H):
    t, r = divmod(y, h)
    out.write(rows[r if t % 2 == 0 else h - 1 - r])
' | cjpeg -quality 90 >"$work/huge.jpg"
  hugeBytes=$(stat -c %s "$work/huge.jpg")
  rm -rf "$work/out" "$work/out."*
  "$time" -f '%M %e' -o "$work/rss" "$filmlook" "$work/huge.jpg" \
    "$work/out.jpg" --memory 64M --quiet
  read -r hugeKb hugeSeconds <"$work/rss"
  awk -v kb="$hugeKb" -v b="$hugeBytes" -v s="$hugeSeconds" 'BEGIN {
    bound = b / 1024 + 96 * 1024
    printf "250 MP, --memory 64M   %7d kB  (%.1f MiB compressed, %.1f s)\n",
      kb, b / 1048576, s
    printf "goal: %-40s %7.1f MiB <= %.1f  %s\n", "250 MP JPEG -> JPEG, --memory 64M",
      kb / 1024, bound / 1024, (kb <= bound ? "met" : "MISSED") }'
fi
