"""The three kernels driven through Script.launch, as a host would."""

import numpy as np
import pytest

import filmlook
from conftest import filled, identity_curve


def bind_film(script, *, blur1, blur2, curve, **floats):
    """Binds the film_base tables; overWm1 = overHm1 = 0.01 (a 101 x 101
    image centred on element (50, 50)) unless `floats` say otherwise."""
    settings = dict(overWm1=0.01, overHm1=0.01, vignetteStretchFac0=1.0,
                    vignetteStretchFac1=1.0, blurStrength=0.0, blurBlend=0.0,
                    saturation=1.0, vignetteStrength=0.0)
    settings.update(floats)
    for name, value in settings.items():
        script.set(name, value)
    script.set("blurLookupTexture1", filmlook.Allocation(blur1))
    script.set("blurLookupTexture2", filmlook.Allocation(blur2))
    script.set("curveLookupTexture", filmlook.Allocation(curve))


def test_film_base_worked_example(script):
    image = filled(101, 101, (90, 160, 220, 77))
    out = np.zeros_like(image)
    bind_film(script, blur1=filled(101, 101, (12, 40, 25, 40)),
              blur2=filled(101, 101, (230, 200, 180, 240)),
              curve=identity_curve(), vignetteStretchFac0=1.25,
              vignetteStretchFac1=0.75, blurStrength=0.75, blurBlend=0.25,
              saturation=1.25, vignetteStrength=0.75)
    script.launch("film_base", filmlook.Allocation(image),
                  filmlook.Allocation(out))
    # Row y = 70, column x = 30.
    assert tuple(out[70, 30]) == (68, 121, 150, 255)


@pytest.mark.parametrize("x, y, strength, expected", [
    (50, 50, 1.0, (115, 173, 230, 255)),  # the centre: gain 1.15
    (50, 50, 0.5, (108, 161, 215, 255)),
    (0, 0, 0.5, (13, 19, 25, 255)),       # the corner: d = 0.5
    (0, 0, 1.0, (0, 0, 0, 255)),          # a negative gain packs to 0
])
def test_film_base_vignette(script, x, y, strength, expected):
    image = filled(101, 101, (100, 150, 200, 77))
    out = np.zeros_like(image)
    bind_film(script, blur1=filled(101, 101, (10, 20, 30, 40)),
              blur2=filled(101, 101, (210, 220, 230, 240)),
              curve=identity_curve(), vignetteStrength=strength)
    script.launch(3, image, out)
    assert tuple(out[y, x]) == expected


def test_film_base_neutral_settings_return_the_input(script):
    rng = np.random.default_rng(7)
    image = rng.integers(0, 256, (33, 47, 4), dtype=np.uint8)
    out = np.zeros_like(image)
    bind_film(script, blur1=filled(33, 47, (10, 20, 30, 40)),
              blur2=filled(33, 47, (210, 220, 230, 240)),
              curve=identity_curve(), overWm1=1 / 46, overHm1=1 / 32)
    script.launch("film_base", image, out, threads=3)
    np.testing.assert_array_equal(out[..., :3], image[..., :3])
    assert (out[..., 3] == 255).all()


def bind_curve_sources(script, fac, inv, brightness=None):
    """The tone-curve sources: brightness column x holds x unless given,
    curveSourceDef texel 2v is (v, v, v, 255) and blendStyleMem texel 2v
    (255 - v, 255 - v, 255 - v, 255)."""
    levels = np.arange(256, dtype=np.uint8)
    if brightness is None:
        brightness = levels
    curve = np.zeros((512, 4), np.uint8)
    blend = np.zeros((512, 4), np.uint8)
    curve[0::2, :3] = levels[:, None]
    blend[0::2, :3] = 255 - levels[:, None]
    curve[:, 3] = blend[:, 3] = 255
    table = np.full((512, 4), 77, np.uint8)
    script.set("brightnessSource",
               filmlook.Allocation(brightness[None, :], kind=filmlook.KIND_L))
    script.set("curveSourceDef", filmlook.Allocation(curve))
    script.set("blendStyleMem", filmlook.Allocation(blend))
    script.set("curveLookupTexture", filmlook.Allocation(table))
    script.set("brightnessY", 0)
    script.set("styleMemY", 0)
    script.set("blendStyleFac", fac)
    script.set("blendStyleFacInv", inv)
    return table


def levels_input():
    """The input of a 256-level createLookupTable launch (never read)."""
    return filmlook.Allocation(np.zeros((256, 4), np.uint8))


def test_create_lookup_table_identity(script):
    table = bind_curve_sources(script, fac=0, inv=1)
    script.launch("createLookupTable", levels_input())
    x = np.arange(256)
    expected = np.zeros((512, 4), np.uint8)
    expected[0::2, :3] = x[:, None]   # level value x
    expected[1::2, :3] = x[:, None]   # half-step x + 0.5, truncated
    np.testing.assert_array_equal(table, expected)


def test_create_lookup_table_blend_style_alone(script):
    table = bind_curve_sources(script, fac=1.0, inv=0.0)
    script.launch(1, levels_input())
    x = np.arange(256)
    assert (table[0::2, :3] == (255 - x)[:, None]).all()
    assert (table[1:510:2, :3] == (254 - x[:255])[:, None]).all()
    assert tuple(table[511]) == (0, 0, 0, 0)
    assert (table[:, 3] == 0).all()


def test_create_lookup_table_reversed_brightness(script):
    brightness = (255 - np.arange(256)).astype(np.uint8)
    table = bind_curve_sources(script, fac=0, inv=1, brightness=brightness)
    script.launch("createLookupTable", levels_input())
    x = np.arange(256)
    assert (table[0::2, :3] == (255 - x)[:, None]).all()
    assert (table[1:510:2, :3] == (254 - x[:255])[:, None]).all()
    assert tuple(table[511]) == (0, 0, 0, 0)


RESAMPLE_ROWS = [
    (filmlook.FILTER_LINEAR, filmlook.WRAP_CLAMP, [0, 17, 83, 150, 209, 246, 255]),
    (filmlook.FILTER_LINEAR, filmlook.WRAP_REPEAT, [128, 17, 83, 150, 209, 246, 128]),
    (filmlook.FILTER_LINEAR, filmlook.WRAP_MIRRORED_REPEAT, [50, 17, 83, 150, 209, 246, 255]),
    (filmlook.FILTER_NEAREST, filmlook.WRAP_CLAMP, [0, 0, 100, 200, 200, 255, 255]),
    (filmlook.FILTER_NEAREST, filmlook.WRAP_REPEAT, [0, 0, 100, 200, 200, 255, 0]),
    (filmlook.FILTER_NEAREST, filmlook.WRAP_MIRRORED_REPEAT, [0, 0, 100, 200, 200, 255, 255]),
]


def resample_source():
    """4 x 1 RGBA: red 0, 100, 200, 255; green and blue 0; alpha 255."""
    source = np.zeros((1, 4, 4), np.uint8)
    source[0, :, 0] = (0, 100, 200, 255)
    source[0, :, 3] = 255
    return filmlook.Allocation(source)


@pytest.mark.parametrize("mag, wrap, reds", RESAMPLE_ROWS)
def test_resample_row(script, mag, wrap, reds):
    script.set("gResampleSource", resample_source())
    script.set("sampler", filmlook.Sampler(mag=mag, min=filmlook.FILTER_LINEAR,
                                           wrap_s=wrap, wrap_t=filmlook.WRAP_REPEAT))
    script.set("overWm1", 1 / 6)  # rounded to single precision by set()
    script.set("overHm1", 0.0)
    out = np.full((7, 4), 9, np.uint8)  # one-dimensional: row y = 0
    script.launch("resample", output=out)
    assert out[:, 0].tolist() == reds
    assert (out[:, 1:3] == 0).all() and (out[:, 3] == 255).all()


def test_resample_without_sampler_is_linear_clamp(script):
    script.set("gResampleSource", resample_source())
    script.set("sampler", None)
    script.set("overWm1", 1 / 6)
    script.set("overHm1", 0.0)
    out = np.zeros((1, 7, 4), np.uint8)
    script.launch("resample", None, out)
    assert out[0, :, 0].tolist() == RESAMPLE_ROWS[0][2]


def test_resample_with_no_source_writes_zeros(script):
    script.set("gResampleSource", None)
    out = np.full((3, 5, 4), 9, np.uint8)
    script.launch("resample", output=out)
    assert (out == 0).all()
