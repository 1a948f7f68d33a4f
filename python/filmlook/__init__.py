"""filmlook: a film look for photographs, for numpy arrays.

The film look on whole images and files::

    import numpy as np, filmlook
    out = filmlook.apply(image)                 # (H, W, 3) or (H, W, 4) uint8
    filmlook.process_file("in.jpg", "out.jpg", style="warm", quality=92)
    look = filmlook.Look("warm", vignette=0.5)  # a value that pickles
    look.process_file("in.jpg", "out.webp")

Many files on a Dask cluster: ``filmlook.dask.grade(paths, "graded/")``.

and the module's kernels and runtime, one to one with the C++ API::

    script = filmlook.Script()                  # an instance with its own variables
    script.set("saturation", 1.2)
    script.launch("film_base", filmlook.Allocation(image), filmlook.Allocation(out))

Each Script has its own variables and never waits for another Script; each
call is atomic and ``with script.lock():`` keeps other threads using the same
Script out of a sequence of calls.
"""

import numpy  # noqa: F401  (every image and allocation is a numpy array)

from ._filmlook import *  # noqa: F401,F403
from ._filmlook import __all__ as _native_all
from ._look import Look  # noqa: F401

__all__ = list(_native_all) + ["Look"]
