"""Processes: children forked after the worker pool started, and a process
whose thread count the system limits."""

import os
import resource
import shutil
import subprocess
import sys
import tempfile

import pytest

from test_look import cli_path

# Large enough that a look runs on every worker of the pool.
GRADED = """
import numpy as np
import filmlook

def graded(seed):
    rng = np.random.default_rng(seed)
    image = rng.integers(0, 256, (600, 800, 3), dtype=np.uint8)
    return filmlook.apply(image, "warm", threads=0).tobytes()
"""

POOLED = """
import multiprocessing, sys
if __name__ == "__main__":
    expected = [graded(s) for s in range(4)]
    with multiprocessing.get_context("METHOD").Pool(2) as pool:
        got = pool.map(graded, range(4))
    sys.exit(0 if got == expected else 3)
"""

FORKED = {
    **{f"multiprocessing {m}": POOLED.replace("METHOD", m)
       for m in ("fork", "spawn")},
    # The child ends through the interpreter's normal exit, static
    # destructors included.
    "os.fork, the child exiting normally": """
import os, sys
expected = graded(1)
pid = os.fork()
if pid == 0:
    if graded(1) != expected:
        sys.exit(3)
else:
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))
""",
}


@pytest.mark.parametrize("body", FORKED.values(), ids=FORKED.keys())
def test_a_child_forked_after_the_pool_started_works_and_exits(tmp_path, body):
    script = tmp_path / "forked.py"
    script.write_text(GRADED + body)
    done = subprocess.run([sys.executable, str(script)], capture_output=True,
                          text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")


# RLIMIT_NPROC counts every thread of the user, and root is exempt from it:
# as root the child runs as a user id with no processes at all, one of its
# own (another run of these tests at the same time has another).
LONE_USER = 3000000000 + os.getpid()


def limited_threads(limit):
    """A preexec_fn that lets the child (its first thread included) have
    at most `limit` threads."""
    def apply():
        if os.getuid() == 0:
            os.setgroups([])
            os.setgid(LONE_USER)
            os.setuid(LONE_USER)
        resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
    return apply


def run_limited(args, limit, cwd):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    return subprocess.run(args, capture_output=True, text=True, timeout=120,
                          cwd=cwd, env=env,
                          preexec_fn=limited_threads(limit))


@pytest.fixture
def shared_dir():
    """A folder another user may write in."""
    path = tempfile.mkdtemp(prefix="filmlook-limit-")
    os.chmod(path, 0o777)
    yield path
    shutil.rmtree(path)


def exact_limit():
    return os.getuid() == 0


@pytest.mark.parametrize("limit", [1, 3])
def test_script_under_a_thread_limit_runs_with_the_threads_it_gets(
        shared_dir, limit):
    code = GRADED + """
import sys
s = filmlook.Script()
with open("out.bin", "wb") as f:
    f.write(graded(2))
print(filmlook.Script.hardware_threads())
"""
    done = run_limited([sys.executable, "-c", code], limit, shared_dir)
    assert (done.returncode, done.stderr) == (0, "")
    free = subprocess.run([sys.executable, "-c", GRADED +
                           "import sys; sys.stdout.buffer.write(graded(2))"],
                          capture_output=True, timeout=120, check=True)
    with open(os.path.join(shared_dir, "out.bin"), "rb") as f:
        assert f.read() == free.stdout
    threads = int(done.stdout)
    # The pool is sized to the cores the process may use, then cut to what
    # the limit lets start.
    most = min(limit, len(os.sched_getaffinity(0)))
    assert threads == most if exact_limit() else 1 <= threads <= most


@pytest.mark.parametrize("limit", [1, 3])
def test_command_under_a_thread_limit_does_every_file_and_says_so(
        shared_dir, limit):
    source = os.path.join(os.environ["FILMLOOK_SOURCE_DIR"], "data")
    inputs = []
    for name in ("coffee.png", "chelsea.png", "rocket.jpg"):
        shutil.copy(os.path.join(source, name), shared_dir)
        inputs.append(os.path.join(shared_dir, name))
    free = os.path.join(shared_dir, "free")
    subprocess.run([cli_path(), *inputs, "-o", free + "/", "--quiet"],
                   check=True, timeout=120)
    limited = os.path.join(shared_dir, "limited")
    done = run_limited([cli_path(), *inputs, "-o", limited + "/", "-j", "3",
                        "--verbose"], limit, shared_dir)
    assert done.returncode == 0, done.stderr
    for name in ("coffee.png", "chelsea.png", "rocket.jpg"):
        with open(os.path.join(free, name), "rb") as a, \
                open(os.path.join(limited, name), "rb") as b:
            assert a.read() == b.read(), name
    lines = done.stderr.splitlines()
    assert "filmlook: 3 of 3 files done" in lines
    said = [l for l in lines if "worker threads start" in l]
    if exact_limit():
        wanted = len(os.sched_getaffinity(0)) - 1
        if limit - 1 < wanted:
            assert said == [f"filmlook: the system let {limit - 1} of "
                            f"{wanted} worker threads start; each stage runs "
                            f"on up to {limit} thread{'s' * (limit > 1)}"]
        else:
            assert said == []
    else:
        assert len(said) <= 1
