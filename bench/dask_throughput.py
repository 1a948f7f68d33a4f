"""Grading a batch through filmlook.dask on one machine beside the command's
own batch, side by side in one run.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_throughput.py \
        [--workers N] [--photos 48] [--size 4000x3000] [--build build/release]

Makes the photos (data/rocket.jpg enlarged to --size), then times
`filmlook in/*.jpg -o out/ -j N -t 1` and filmlook.dask.grade() on a
LocalCluster of N single-threaded worker processes over the same files, and
prints both throughputs and their ratio. Goal: dask / command >= 0.8.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

import filmlook.dask
from distributed import Client, LocalCluster

def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--photos", type=int, default=48)
    ap.add_argument("--size", default="4000x3000")
    ap.add_argument("--build", default=os.path.join(here, "build", "release"))
    args = ap.parse_args()
    cli = os.path.join(args.build, "cli", "filmlook")

    tmp = tempfile.mkdtemp()
    try:
        src = os.path.join(tmp, "in")
        os.mkdir(src)
        first = os.path.join(src, "p00.jpg")
        subprocess.run([cli, os.path.join(here, "data", "rocket.jpg"), first,
                        "--quiet", "--style", "neutral", "--resize",
                        args.size + "!"], check=True)
        paths = [first]
        for i in range(1, args.photos):
            p = os.path.join(src, "p%02d.jpg" % i)
            shutil.copyfile(first, p)
            paths.append(p)

        out = os.path.join(tmp, "cmd")
        start = time.monotonic()
        subprocess.run([cli, *paths, "-o", out + "/", "-j", str(args.workers),
                        "-t", "1", "--quiet"], check=True)
        command_s = time.monotonic() - start

        with LocalCluster(n_workers=args.workers, threads_per_worker=1,
                          processes=True, host="127.0.0.1",
                          dashboard_address=None, silence_logs=50) as cluster, \
                Client(cluster) as client:
            filmlook.dask.grade(paths[:args.workers], os.path.join(tmp, "warm") +
                                "/", client, threads=1)  # workers warmed up
            start = time.monotonic()
            records = filmlook.dask.grade(paths, os.path.join(tmp, "dask") + "/",
                                          client, threads=1)
            dask_s = time.monotonic() - start
        assert all(r["status"] == "done" for r in records)
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as a, \
                    open(os.path.join(tmp, "dask", name), "rb") as b:
                assert a.read() == b.read(), name
        n = args.photos
        print("%d photos of %s, %d workers" % (n, args.size, args.workers))
        print("command -j %d -t 1: %.2f s, %.1f photos/s" % (args.workers, command_s,
                                                            n / command_s))
        print("filmlook.dask:      %.2f s, %.1f photos/s" % (dask_s, n / dask_s))
        print("dask / command: %.2f (goal >= 0.8)" % (command_s / dask_s))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":  # the cluster starts worker processes
    main()
