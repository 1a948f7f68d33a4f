"""Threads: the GIL is released while kernels run, and Script.lock() keeps
other threads out of a sequence of calls."""

import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import filmlook


@pytest.fixture
def no_forced_switches():
    """With a switch interval this long the interpreter never takes the GIL
    from a running thread: another thread runs only where the GIL is
    released on purpose."""
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(old)


def progress_during(call, times=10):
    """How far a counting thread got during each of `times` calls."""
    ticks = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0)  # hands the GIL back to a thread waiting for it

    counter = threading.Thread(target=count)
    counter.start()
    progressed = []
    try:
        for _ in range(times):
            before = ticks[0]
            call()
            progressed.append(ticks[0] - before)
    finally:
        stop.set()
        counter.join()
    return progressed


def test_other_threads_run_during_a_launch(script, no_forced_switches):
    h, w = 1500, 1500
    source = np.random.default_rng(1).integers(0, 256, (h, w, 4), dtype=np.uint8)
    script.set("gResampleSource", filmlook.Allocation(source))
    script.set("overWm1", 1 / (w - 1))
    script.set("overHm1", 1 / (h - 1))
    out = np.zeros_like(source)
    progressed = progress_during(
        lambda: script.launch("resample", output=out, threads=1))
    # Without the release the count could not move between the two reads.
    assert max(progressed) > 0, progressed
    everywhere = np.zeros_like(out)
    script.launch("resample", output=everywhere)  # all threads: same bytes
    np.testing.assert_array_equal(out, everywhere)


def test_other_threads_run_during_apply_and_resize(no_forced_switches):
    image = np.random.default_rng(2).integers(0, 256, (800, 1200, 3), dtype=np.uint8)
    assert max(progress_during(lambda: filmlook.apply(image, threads=1), 3)) > 0
    assert max(progress_during(
        lambda: filmlook.resize(image, (1100, 900), threads=1), 3)) > 0


def test_lock_keeps_other_threads_out(script):
    script.set("saturation", 1.0)
    locked, go = threading.Event(), threading.Event()
    seen = []
    writer_done = threading.Event()

    def holder():
        with script.lock():
            seen.append(script.get("saturation"))
            locked.set()
            go.wait()
            # The writer has been waiting for the lock all along.
            seen.append(script.get("saturation"))
            seen.append(writer_done.is_set())

    def writer():
        script.set("saturation", 2.0)
        writer_done.set()

    t1 = threading.Thread(target=holder)
    t1.start()
    assert locked.wait(60)
    t2 = threading.Thread(target=writer)
    t2.start()
    # The writer waits for the lock without the GIL: this thread still runs.
    # Give it every chance to get past the lock if it were not held.
    for _ in range(50):
        time.sleep(0.001)
    go.set()
    t1.join()
    t2.join()
    assert seen == [1.0, 1.0, False]
    assert script.get("saturation") == 2.0


def test_lock_is_recursive_and_checked(script):
    lock = script.lock()
    with lock:
        with script.lock():
            script.set("blurBlend", 0.5)
        assert script.get("blurBlend") == 0.5
    with pytest.raises(ValueError, match="^Script.lock: not held by this thread$"):
        lock.__exit__(None, None, None)


def test_concurrent_launches_each_stay_whole(script):
    """Threads launching resample with their own overWm1 under the lock get
    the output of their own settings, never of another thread's."""
    source = np.zeros((1, 4, 4), np.uint8)
    source[0, :, 0] = (0, 100, 200, 255)
    source[0, :, 3] = 255
    script.set("gResampleSource", filmlook.Allocation(source))
    script.set("sampler", filmlook.Sampler(mag=filmlook.FILTER_NEAREST))
    script.set("overHm1", 0.0)
    expected = {7: [0, 0, 100, 200, 200, 255, 255], 2: [0, 255]}
    failures = []

    def run(width):
        out = np.zeros((width, 4), np.uint8)
        for _ in range(200):
            with script.lock():
                script.set("overWm1", 1 / (width - 1))
                script.launch("resample", output=out)
            if out[:, 0].tolist() != expected[width]:
                failures.append((width, out[:, 0].tolist()))

    threads = [threading.Thread(target=run, args=(w,)) for w in (7, 2, 7, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_two_scripts_never_wait_for_each_other():
    """A thread inside one Script's lock does not hold up another Script: its
    whole look runs and gives the bytes it gives alone."""
    rng = np.random.default_rng(5)
    image = rng.integers(0, 256, (90, 120, 3), dtype=np.uint8)
    alone = filmlook.apply(image, "warm", threads=1)
    a = filmlook.Script()
    result = []
    with a.lock():
        def other():
            b = filmlook.Script()
            with b.lock():
                b.set("saturation", 0.5)
            result.append(filmlook.apply(image, "warm", threads=1))
        t = threading.Thread(target=other)
        t.start()
        t.join(60)
        finished = not t.is_alive()
    t.join()
    assert finished, "a Script waited for another one's lock"
    np.testing.assert_array_equal(result[0], alone)


def test_applies_on_many_threads_give_the_bytes_of_one():
    rng = np.random.default_rng(6)
    images = [rng.integers(0, 256, (70 + 9 * k, 110, 3), dtype=np.uint8)
              for k in range(4)]
    alone = [filmlook.apply(im, "cinema", threads=1) for im in images]
    got = [None] * len(images)

    def run(k):
        for _ in range(5):
            got[k] = filmlook.apply(images[k], "cinema", threads=1)

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(images))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(len(images)):
        np.testing.assert_array_equal(got[k], alone[k])


MAPPING_REWRITTEN_DURING_LAUNCHES = """
import ctypes, mmap, threading
import numpy as np
import filmlook

page = mmap.PAGESIZE
libc = ctypes.CDLL(None, use_errno=True)
libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]

def texel_before_a_guard_page(value):
    # One Pixel at the end of a page whose successor may not be read.
    m = mmap.mmap(-1, 2 * page)
    base = ctypes.addressof(ctypes.c_char.from_buffer(m))
    assert libc.mprotect(base + page, page, 0) == 0
    texel = np.frombuffer(m, np.uint8, 4, page - 4).reshape(1, 4)
    texel[:] = value
    return m, texel

keep_curve, curve = texel_before_a_guard_page((10, 20, 30, 40))
keep_blend, blend = texel_before_a_guard_page((50, 60, 70, 80))
bright = np.zeros((1, 256), np.uint8)
table = np.zeros((512, 4), np.uint8)
s = filmlook.Script()
s.set("brightnessSource", filmlook.Allocation(bright, kind=filmlook.KIND_L))
s.set("curveSourceDef", filmlook.Allocation(curve))
s.set("blendStyleMem", filmlook.Allocation(blend))
s.set("curveLookupTexture", filmlook.Allocation(table))
s.set("blendStyleFac", 0.5)
s.set("blendStyleFacInv", 0.5)
levels = filmlook.Allocation(np.zeros((256, 4), np.uint8))

stop = threading.Event()
def flip():
    while not stop.is_set():
        bright[0, 200] = 255
        bright[0, 200] = 0
writer = threading.Thread(target=flip)
writer.start()
built = refused = wrong = 0
for _ in range(10000):
    try:
        s.launch("createLookupTable", levels, threads=1)
    except ValueError as e:
        assert "level 255 (brightnessSource column 200" in str(e), e
        refused += 1
        continue
    built += 1
    wrong += int((table != (30, 40, 50, 0)).any())
stop.set()
writer.join()
print(built + refused, wrong)
"""


def test_a_mapping_rewritten_during_launches_is_never_read_past_a_style_row():
    """Style rows of one texel before a guard page fit a mapping of level 0;
    a thread flips a mapped level between 0 and 255 while createLookupTable
    runs without the GIL. Each launch builds the table of the levels it
    checked or is refused: it never reads texel 510 of a one-texel row."""
    done = subprocess.run([sys.executable, "-c", MAPPING_REWRITTEN_DURING_LAUNCHES],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr, done.stdout) == (0, "", "10000 0\n")


EXIT_SCRIPTS = {
    "bound allocations and a held lock": """
s = filmlook.Script()
s.set("blurLookupTexture1", filmlook.Allocation(np.zeros((2, 2, 4), np.uint8)))
s.lock().__enter__()
""",
    "daemon threads launching": """
s = filmlook.Script()
src = np.zeros((1500, 1500, 4), np.uint8)
s.set("gResampleSource", filmlook.Allocation(src))
def run():
    out = np.zeros_like(src)
    while True:
        s.launch("resample", output=out)
for _ in range(3):
    threading.Thread(target=run, daemon=True).start()
time.sleep(0.2)
""",
    "daemon threads in apply, resize and lock blocks": """
s = filmlook.Script()
image = np.zeros((600, 800, 3), np.uint8)
def looks():
    while True:
        filmlook.apply(image)
        filmlook.resize(image, (300, 200))
def locked():
    out = np.zeros((50, 50, 4), np.uint8)
    while True:
        with s.lock():
            s.set("overWm1", 0.02)
            s.launch("resample", output=out)
for target in (looks, locked, looks, locked):
    threading.Thread(target=target, daemon=True).start()
time.sleep(0.3)
""",
    # The waiter is inside C++ work for good: exit stops waiting for it.
    "a daemon thread waiting for a lock whose holder never lets go": """
s = filmlook.Script()
held = threading.Event()
def holder():
    with s.lock():
        held.set()
        threading.Event().wait()
def waiter():
    held.wait()
    s.set("overWm1", 0.5)
threading.Thread(target=holder, daemon=True).start()
threading.Thread(target=waiter, daemon=True).start()
held.wait()
time.sleep(0.2)
""",
}


@pytest.mark.parametrize("body", EXIT_SCRIPTS.values(), ids=EXIT_SCRIPTS.keys())
def test_interpreter_exit_is_clean(body):
    """Python's exit with objects bound and daemon threads inside kernels:
    no crash, no error, exit status 0."""
    code = "import threading, time\nimport numpy as np\nimport filmlook\n" + body
    done = subprocess.run([sys.executable, "-X", "dev", "-c", code],
                          capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
