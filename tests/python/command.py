"""The filmlook command of the build under test, for comparing bytes."""

import os

import pytest


def cli_path():
    """The built command; skips the test when the build dir is not given."""
    build = os.environ.get("FILMLOOK_BUILD_DIR")
    path = os.path.join(build, "cli", "filmlook") if build else None
    if not path or not os.access(path, os.X_OK):
        pytest.skip("the filmlook command is not built (FILMLOOK_BUILD_DIR)")
    return path
