"""Grading many photos on a Dask cluster (the ``distributed`` scheduler).

::

    from distributed import Client
    import filmlook.dask
    client = Client("tcp://scheduler:8786")
    records = filmlook.dask.grade(paths, "graded/", client, style="warm",
                                  vignette=0.5, quality=92)

One task per file, each running process_file() on a worker (the GIL is
released there, so a worker's threads grade files side by side). A task
that fails on bad input returns its error in its record; a task whose
worker is lost is run again (``retries``). Every output is written to a
temporary file in the output folder and renamed into place, and the look's
bytes are the same on every machine, so a task that runs twice writes the
same file twice and no reader ever sees a partial one; temporaries left by
killed workers are removed at the end.

The same pattern on other engines: map ``filmlook.dask.grade_one(src, dst,
look, options)`` over the (input, output) pairs of ``plan(paths, output)``
with Ray (``ray.remote(grade_one)``, ``max_retries``) or Spark
(``sc.parallelize(pairs).map(...)``, ``spark.task.maxFailures``); the Look
value pickles with its style.
"""

import hashlib
import os
import time

from . import _filmlook
from ._look import Look

__all__ = ["grade", "grade_one", "plan"]

# Keywords of grade() that are process_file()'s encoding and size options
# rather than look settings.
_FILE_OPTIONS = {"quality", "chroma", "lossless", "strip", "keep", "format",
                 "resize", "filter", "wrap", "max_pixels", "background",
                 "threads"}


def plan(paths, output):
    """The (input, output) pairs of a run: `output` is a folder (ending in
    '/' or existing) that takes each input's name, or a template in which
    %s is the input's name without folder and extension. Raises ValueError
    when two inputs would share an output."""
    paths = [os.fspath(p) for p in paths]
    output = os.fspath(output)
    pairs = []
    if "%s" in output:
        for p in paths:
            stem = os.path.splitext(os.path.basename(p))[0]
            pairs.append((p, output.replace("%s", stem)))
    elif output.endswith("/") or os.path.isdir(output):
        for p in paths:
            pairs.append((p, os.path.join(output, os.path.basename(p))))
    elif len(paths) == 1:
        pairs.append((paths[0], output))
    else:
        raise ValueError("grade: %d inputs for the one output file %s; give a "
                         "folder or a template with %%s" % (len(paths), output))
    seen = {}
    for src, dst in pairs:
        if dst in seen:
            raise ValueError("grade: %s and %s would both be written to %s"
                             % (seen[dst], src, dst))
        seen[dst] = src
    return pairs


def _sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def grade_one(src, dst, look, options):
    """One file: process_file(src, dst) with `look` and `options`, over an
    output that an earlier run of this task may have written (the same
    bytes). Returns its record, as the command's --manifest writes it:
    input, output, status "done", input_bytes, output_bytes, width, height,
    sha256, ms; or status "failed" and the error."""
    start = time.monotonic()
    try:
        r = look.process_file(src, dst, overwrite=True, **options)
        return {"input": src, "output": dst, "status": "done",
                "input_bytes": r["input_bytes"],
                "output_bytes": r["output_bytes"], "width": r["width"],
                "height": r["height"], "sha256": _sha256(dst),
                "ms": round((time.monotonic() - start) * 1000.0, 3)}
    except (ValueError, OSError) as e:
        return {"input": src, "output": dst, "status": "failed",
                "error": str(e)}


def grade(paths, output, client=None, *, look=None, overwrite=False,
          skip_existing=False, retries=3, **options):
    """Grades `paths` into `output` (see plan()) on a Dask cluster and
    returns one record per input, in input order, in the form of the
    command's --manifest lines (see grade_one(); a skipped file's status is
    "skipped", with its output_bytes).

    client: a distributed.Client; None takes the current one.
    look: a Look; otherwise `style=` and the look settings among `options`
    make one. The other options are process_file()'s (quality, resize...).
    An output that exists already is an error in its record unless
    `overwrite` (replace it) or `skip_existing` (count it as done).
    """
    from distributed import get_client

    if client is None:
        client = get_client()
    file_options = {k: v for k, v in options.items() if k in _FILE_OPTIONS}
    look_options = {k: v for k, v in options.items() if k not in _FILE_OPTIONS}
    if look is None:
        look = Look(**look_options)
    elif look_options:
        raise TypeError("grade: give either look= or look settings, not both")

    pairs = plan(paths, output)
    records = [None] * len(pairs)
    todo = []
    for i, (src, dst) in enumerate(pairs):
        if os.path.lexists(dst) and not overwrite:
            if skip_existing:
                records[i] = {"input": src, "output": dst,
                              "status": "skipped",
                              "output_bytes": os.path.getsize(dst)}
            else:
                records[i] = {"input": src, "output": dst, "status": "failed",
                              "error": dst + ": exists (overwrite=True "
                              "replaces it)"}
            continue
        todo.append(i)
    for d in {os.path.dirname(os.path.abspath(dst)) for _, dst in pairs}:
        os.makedirs(d, exist_ok=True)

    futures = client.map(grade_one, [pairs[i][0] for i in todo],
                         [pairs[i][1] for i in todo], look=look,
                         options=file_options, retries=retries, pure=False)
    for i, record in zip(todo, client.gather(futures)):
        records[i] = record
    for d in {os.path.dirname(os.path.abspath(dst)) for _, dst in pairs}:
        _filmlook.remove_stale_temporaries(d)
    return records
