"""Shared fixtures of the filmlook Python tests."""

import numpy as np
import pytest

import filmlook


@pytest.fixture
def script():
    """A Script of its own (every variable zero at first) whose reference
    variables are emptied afterwards."""
    s = filmlook.Script()
    yield s
    s.teardown()


def identity_curve():
    """A curve table whose texel 2v is (v, v, v, 0): film_base then outputs
    its packed bytes unchanged."""
    table = np.zeros((512, 4), np.uint8)
    levels = np.arange(256, dtype=np.uint8)
    table[0::2, 0] = table[0::2, 1] = table[0::2, 2] = levels
    return table


def filled(height, width, pixel):
    """An RGBA image with every element `pixel`."""
    image = np.empty((height, width, 4), np.uint8)
    image[...] = pixel
    return image
