"""One 12-megapixel JPEG through the command on every core, beside decoding
and encoding it alone with libjpeg-turbo's own tools.

    /usr/bin/python3 bench/one_file.py [--rounds 9] [--size 4242x] [--build DIR]

Makes the photo from data/rocket.jpg (enlarged by the command to --size),
then, ROUNDS times in turn: `filmlook photo.jpg out.jpg` with the default
threads; `djpeg photo.jpg > photo.ppm` and `cjpeg -quality 90 -optimize
photo.ppm > peer.jpg` one after the other (the decode + encode the goal is
measured against); the same two as one pipe (djpeg | cjpeg, decoding and
encoding overlapped). Every time is a whole process's wall time, its start
included; the command also flushes its output to disk (fsync) before
renaming it into place, which the tools do not. Prints each round and the
medians, with the load average as each round started.

Goal: the command's wall <= 1.15 x decode + encode.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ap = argparse.ArgumentParser()
ap.add_argument("--rounds", type=int, default=9)
ap.add_argument("--size", default="4242x")
ap.add_argument("--build", default=os.path.join(here, "build", "release"))
args = ap.parse_args()
filmlook = os.path.join(args.build, "cli", "filmlook")
for tool in ("djpeg", "cjpeg"):
    if shutil.which(tool) is None:
        raise SystemExit("one_file.py: needs %s (Debian libjpeg-turbo-progs)" % tool)


def seconds(command, **kwargs):
    """Wall seconds of one run of `command`."""
    t0 = time.perf_counter()
    subprocess.run(command, check=True, **kwargs)
    return time.perf_counter() - t0


with tempfile.TemporaryDirectory() as tmp:
    photo = os.path.join(tmp, "photo.jpg")
    subprocess.run([filmlook, os.path.join(here, "data", "rocket.jpg"), photo,
                    "--resize", args.size, "--quiet"], check=True)
    ppm = os.path.join(tmp, "photo.ppm")
    peer = os.path.join(tmp, "peer.jpg")
    cjpeg = ["cjpeg", "-quality", "90", "-optimize"]
    rows = []
    print("one %s photo on %d cores, %d rounds; seconds" %
          (args.size, len(os.sched_getaffinity(0)), args.rounds))
    print("round  load  filmlook  decode  encode  decode+encode  ratio  pipe")
    for r in range(args.rounds):
        load = os.getloadavg()[0]
        command = seconds([filmlook, photo, os.path.join(tmp, "out.jpg"),
                           "--overwrite", "--quiet"])
        decode = seconds(["djpeg", "-outfile", ppm, photo])
        encode = seconds(cjpeg + ["-outfile", peer, ppm])
        with open(peer, "wb") as out:
            pipe = seconds(["sh", "-c", 'djpeg "$1" | ' + " ".join(cjpeg), "sh",
                            photo], stdout=out)
        rows.append((command, decode, encode, pipe))
        print("%5d %5.1f  %8.3f  %6.3f  %6.3f  %13.3f  %5.2f  %5.3f" %
              (r + 1, load, command, decode, encode, decode + encode,
               command / (decode + encode), pipe))
    median = [statistics.median(c) for c in zip(*rows)]
    ratios = sorted(c / (d + e) for c, d, e, _ in rows)
    print("median       %8.3f  %6.3f  %6.3f  %13.3f  %5.2f  %5.3f" %
          (median[0], median[1], median[2], median[1] + median[2],
           statistics.median(ratios), median[3]))
    print("ratio lowest %.2f, highest %.2f (goal <= 1.15)" %
          (ratios[0], ratios[-1]))
