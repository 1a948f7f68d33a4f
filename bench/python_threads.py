"""Python threads grading pictures side by side: N threads, each calling
filmlook.apply(picture, threads=1) on its own 12-megapixel picture, against
one thread doing the same.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_threads.py \
        [--threads 1,2,4,8,15] [--rounds 12] [--repeats 3] [--size 4242x2830]

Reads data/rocket.jpg enlarged to --size (through the command in
build/release), gives every thread its own copy, and times ROUNDS calls on
each thread (12 by default: with fewer a run lasts a fraction of a second and
one thread that starts late pulls the figure for many threads down), all threads started together. Prints, for each N (1 always
among them), the best of REPEATS wall times and the speed-up: pictures a
second with N threads over pictures a second with one. Goal: speed-up >= 0.8 x N for N up to the
cores this process may use (run it on fewer with taskset).

Beside each figure: the process's CPU time a picture (user + system, and
the system part) in that best run, and the cores it kept busy (CPU time over
wall time). On a machine shared with other work the speed-up is bounded by
the cores the others leave: when the CPU a picture stays near one thread's
but fewer than N cores were kept busy, the shortfall is the machine's, not
the module's. As a control, each line also gives the cores N processes
that only spin are given just after, and the load average.
"""

import argparse
import os
import subprocess
import tempfile
import threading
import time

import filmlook

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
cores = len(os.sched_getaffinity(0))
ap = argparse.ArgumentParser()
ap.add_argument("--threads", default=None,
                help="comma-separated thread counts (default 1, 2, 4, ... "
                     "and the core count)")
ap.add_argument("--rounds", type=int, default=12)
ap.add_argument("--repeats", type=int, default=3)
ap.add_argument("--size", default="4242x2830")
ap.add_argument("--build", default=os.path.join(here, "build", "release"))
args = ap.parse_args()
if args.threads:
    counts = sorted({1} | {int(n) for n in args.threads.split(",")})
else:
    counts = sorted({1, cores} | {n for n in (2, 4, 8) if n < cores})

with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "big.png")
    subprocess.run([os.path.join(args.build, "cli", "filmlook"),
                    os.path.join(here, "data", "rocket.jpg"), path, "--quiet",
                    "--style", "neutral", "--resize", args.size + "!"],
                   check=True)
    picture, _ = filmlook.read(path)
pictures = [picture.copy() for _ in range(max(counts))]
filmlook.apply(pictures[0], threads=1)  # warm: tables, pages, code


def wall(n):
    """Seconds for n threads to grade args.rounds pictures each, and the
    process's user and system CPU seconds meanwhile."""
    start = threading.Barrier(n + 1)

    def work(i):
        start.wait()
        for _ in range(args.rounds):
            filmlook.apply(pictures[i], threads=1)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    start.wait()
    c0 = os.times()
    t0 = time.monotonic()
    for t in threads:
        t.join()
    seconds = time.monotonic() - t0
    c1 = os.times()
    return seconds, c1.user - c0.user, c1.system - c0.system


def cores_given(n, seconds=0.3):
    """Cores the machine gives n processes that spin for `seconds` each: a
    control for the other work on a shared machine."""
    c0 = os.times()
    t0 = time.monotonic()
    children = []
    for _ in range(n):
        pid = os.fork()
        if pid == 0:
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                pass
            os._exit(0)
        children.append(pid)
    for pid in children:
        os.waitpid(pid, 0)
    c1 = os.times()
    cpu = (c1.children_user - c0.children_user +
           c1.children_system - c0.children_system)
    return cpu / (time.monotonic() - t0)


print("%d x %d pictures, %d rounds a thread, best of %d, on %d cores" %
      (picture.shape[1], picture.shape[0], args.rounds, args.repeats, cores))
rates = {}
for n in counts:
    best, user, system = min(wall(n) for _ in range(args.repeats))
    graded = n * args.rounds
    rates[n] = graded / best
    speedup = rates[n] / rates[1]
    print("%3d threads  %6.2f s  %6.2f pictures/s  speed-up %5.2f = %.2f x N"
          "   CPU a picture %5.1f ms (system %4.1f)  %4.1f cores busy"
          " (%4.1f for %d spinning processes)  load %.1f" %
          (n, best, rates[n], speedup, speedup / n,
           1000 * (user + system) / graded, 1000 * system / graded,
           (user + system) / best, cores_given(n), n, os.getloadavg()[0]))
