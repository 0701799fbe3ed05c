"""Arrays in and out: int16 stays int16, floats come back in their own type
(1.0 = full scale), the shape is kept, and any memory layout (Fortran order,
strided and reversed views, the other byte order) gives the same result as
the plain C-ordered copy, with the input left as it was."""

import numpy as np
import pytest

import tavrorec
from conftest import speech_like

RUNS = [
    ("process", lambda a, r: tavrorec.process(a, r, ns_level=2)),
    ("stage mbc", lambda a, r: tavrorec.stage("mbc", a, r, ns_level=2)),
]


def layouts(x):
    """The same samples in other memory layouts."""
    big = np.zeros((2 * x.shape[0], 2 * x.shape[1]), dtype=x.dtype)
    big[::2, ::2] = x
    rev = np.ascontiguousarray(x[::-1])[::-1]
    return {
        "fortran": np.asfortranarray(x),
        "strided view": big[::2, ::2],
        "reversed view": rev,
        "other byte order": x.astype(x.dtype.newbyteorder()),
    }


@pytest.mark.parametrize("name,run", RUNS, ids=[r[0] for r in RUNS])
def test_dtypes_shapes_and_layouts(name, run):
    x = speech_like(48000, 2, 0.6, seed=11)
    ref = run(x, 48000)
    assert ref.dtype == np.int16 and ref.shape == x.shape
    for what, v in layouts(x).items():
        before = v.copy()
        np.testing.assert_array_equal(run(v, 48000), ref, err_msg=what)
        np.testing.assert_array_equal(v, before, err_msg=what)
    for dtype in (np.float32, np.float64):
        xf = x.astype(dtype) / dtype(32768)
        y = run(xf, 48000)
        assert y.dtype == dtype and y.shape == x.shape
        np.testing.assert_array_equal(y * 32768, ref)  # exact: k / 32768
        np.testing.assert_array_equal(run(np.asfortranarray(xf), 48000), y)
        np.testing.assert_array_equal(run(xf[::-1][::-1], 48000), y)


def test_mono_as_a_vector_or_a_column():
    x = speech_like(16000, 1, 1.0, seed=12)
    col = tavrorec.process(x, 16000)
    vec = tavrorec.process(x[:, 0], 16000)
    assert col.shape == (16000, 1) and vec.shape == (16000,)
    np.testing.assert_array_equal(col[:, 0], vec)
    # A column of a stereo array (a strided view) is a mono recording.
    s = speech_like(16000, 2, 1.0, seed=12)
    np.testing.assert_array_equal(tavrorec.process(s[:, 1], 16000),
                                  tavrorec.process(np.ascontiguousarray(s[:, 1]), 16000))


def test_float_input_is_rounded_and_clipped_like_a_float_file():
    # Values between the 16-bit steps round to the nearest (ties to even) and
    # values beyond full scale clip, before the chain sees them.
    steps = np.array([0.49, 0.5, 1.5, 2.5, -0.5, -1.5, 40000.0, -40000.0, 32767.6, -32768.4])
    x = np.tile(steps, 480)
    expected16 = np.tile(np.array([0, 0, 2, 2, 0, -2, 32767, -32768, 32767, -32768], dtype=np.int16), 480)
    for dtype in (np.float32, np.float64):
        got = tavrorec.stage("calibration", (x / 32768).astype(dtype), 48000)  # filters off: pass-through
        np.testing.assert_array_equal(got * 32768, expected16)


def test_empty_audio():
    for shape in [(0,), (0, 1), (0, 2)]:
        for dtype in (np.int16, np.float32):
            y = tavrorec.process(np.zeros(shape, dtype=dtype), 48000)
            assert y.shape == shape and y.dtype == dtype
