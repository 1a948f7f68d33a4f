"""filmlook.dask on a real distributed.LocalCluster of worker processes on
the loopback interface: one worker is killed mid-run, and every output still
exists once, equals the command's bytes and leaves no temporary behind."""

import json
import os
import signal
import subprocess
import threading
import time

import pytest

import filmlook
from command import cli_path
from filmlook import Look

distributed = pytest.importorskip(
    "distributed", reason="python3-distributed is not installed "
    "(./dev test installs it)")
import filmlook.dask  # noqa: E402

# Debian's tornado warns about its own event loop when a cluster starts.
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning")

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                    "data")
PHOTOS = 40



@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    """PHOTOS JPEGs of different sizes, made from the bundled photos."""
    folder = tmp_path_factory.mktemp("in")
    sources = ["rocket.jpg", "coffee.png", "chelsea.png"]
    paths = []
    for i in range(PHOTOS):
        out = folder / ("photo%02d.jpg" % i)
        subprocess.run([cli_path(), os.path.join(DATA, sources[i % 3]),
                        str(out), "--quiet", "--style", "neutral",
                        "--resize", "%d%%" % (60 + 5 * (i % 9))], check=True)
        paths.append(str(out))
    return paths


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  processes=True, host="127.0.0.1",
                                  dashboard_address=None,
                                  silence_logs=50) as c, \
            distributed.Client(c) as client:
        yield client


def command_bytes(tmp_path, src, *options):
    """The command's output for `src`, and its --manifest record."""
    out = tmp_path / ("cmd-" + os.path.basename(src))
    manifest = tmp_path / "cmd.jsonl"
    subprocess.run([cli_path(), src, str(out), "--quiet", "--overwrite",
                    "--manifest", str(manifest), *options], check=True)
    record = json.loads(manifest.read_text().splitlines()[-1])
    return out.read_bytes(), record


def test_a_killed_worker_loses_nothing(photos, cluster, tmp_path):
    out = tmp_path / "graded"
    look = Look("warm", vignette=0.5)
    client = cluster
    killed = []

    def kill_one_worker_once_work_is_done():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if len(list(out.glob("*.jpg"))) >= 5:
                pids = client.run(os.getpid)
                pid = sorted(pids.values())[0]
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
                return
            time.sleep(0.01)

    killer = threading.Thread(target=kill_one_worker_once_work_is_done)
    killer.start()
    records = filmlook.dask.grade(photos, str(out) + "/", client, look=look,
                                  quality=85)
    killer.join()
    assert killed, "no worker was killed while the run went on"

    assert [r["input"] for r in records] == photos
    assert all(r["status"] == "done" for r in records), records
    assert sorted(os.listdir(out)) == sorted(os.path.basename(p) for p in photos)
    for r in records[::7]:
        expected, record = command_bytes(tmp_path, r["input"], "--style",
                                         "warm", "--vignette", "0.5",
                                         "--quality", "85")
        with open(r["output"], "rb") as f:
            assert f.read() == expected, r["output"]
        # The same record as the command's manifest, but for the time.
        assert set(r) == set(record)
        assert {k: v for k, v in r.items() if k not in ("output", "ms")} == \
            {k: v for k, v in record.items() if k not in ("output", "ms")}


def test_existing_outputs_are_errors_or_skipped(photos, cluster, tmp_path):
    out = tmp_path / "again"
    first = filmlook.dask.grade(photos[:3], str(out) + "/", cluster,
                                style="mono")
    assert all("sha256" in r for r in first)
    refused = filmlook.dask.grade(photos[:3], str(out) + "/", cluster,
                                  style="mono")
    assert all("exists" in r["error"] for r in refused)
    skipped = filmlook.dask.grade(photos[:4], str(out) + "/", cluster,
                                  style="mono", skip_existing=True)
    assert [r["status"] for r in skipped] == ["skipped"] * 3 + ["done"]
    assert "sha256" in skipped[3]


def test_a_bad_input_is_its_records_error(cluster, tmp_path):
    bad = tmp_path / "bad.jpg"
    bad.write_bytes(b"\xff\xd8\xff\xe0 not a jpeg at all")
    [record] = filmlook.dask.grade([str(bad)], str(tmp_path / "o") + "/",
                                   cluster)
    assert "bad.jpg" in record["error"]
    assert not (tmp_path / "o" / "bad.jpg").exists()


def test_two_inputs_for_one_output_are_refused_before_any_work(cluster,
                                                                tmp_path):
    with pytest.raises(ValueError, match="both be written"):
        filmlook.dask.grade(["a/x.jpg", "b/x.jpg"], str(tmp_path) + "/",
                            cluster)
