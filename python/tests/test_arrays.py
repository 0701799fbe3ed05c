"""Arrays in and out: int16 stays int16, floats come back in their own type
(1.0 = full scale), the shape is kept, and any memory layout (Fortran order,
strided and reversed views, the other byte order) gives the same result as
the plain C-ordered copy, with the input left as it was. Float input beyond
full scale is clipped and NaN read as 0, each with one warning."""

import warnings

import numpy as np
import pytest
import soundfile

import tavrorec
from conftest import run_tool, speech_like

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
    # values beyond full scale clip, before the chain sees them (three of the
    # ten: -32768.4 is beyond it too).
    steps = np.array([0.49, 0.5, 1.5, 2.5, -0.5, -1.5, 40000.0, -40000.0, 32767.6, -32768.4])
    x = np.tile(steps, 480)
    expected16 = np.tile(np.array([0, 0, 2, 2, 0, -2, 32767, -32768, 32767, -32768], dtype=np.int16), 480)
    for dtype in (np.float32, np.float64):
        with pytest.warns(tavrorec.InputWarning, match="audio: 1440 samples beyond full scale were clipped"):
            got = tavrorec.stage("calibration", (x / 32768).astype(dtype), 48000)  # filters off: pass-through
        np.testing.assert_array_equal(got * 32768, expected16)


def _run_process(x):
    return tavrorec.process(x, 48000, ns_level=2)


def _run_stage(x):
    return tavrorec.stage("record", x, 48000)


def _run_chain(x):
    with tavrorec.Chain(48000, x.shape[1] if x.ndim == 2 else 1) as c:
        return np.concatenate([c.process(x[:2000]), c.process(x[2000:]), c.flush()])


@pytest.mark.parametrize("run, what", [(_run_process, "audio"), (_run_stage, "audio"), (_run_chain, "block")])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_nan_reads_as_zero_and_beyond_full_scale_clips_with_one_warning_each(run, what, dtype):
    x = (speech_like(48000, 2, 0.5, seed=14) / 32768.0).astype(dtype)
    bad = x.copy()
    nan_at = [(10, 0), (11, 1), (3000, 0)]
    for i, ch in nan_at:
        bad[i, ch] = np.nan
    # Beyond full scale: infinities and values above 1.0 in single
    # precision; exactly 1.0 and -1.0 are full scale, not beyond it.
    beyond = {(20, 0): 1.5, (21, 1): -np.inf, (22, 0): np.inf, (23, 1): -1.0001, (24, 0): 7.0}
    at_scale = {(30, 0): 1.0, (31, 1): -1.0}
    for (i, ch), v in {**beyond, **at_scale}.items():
        bad[i, ch] = v
    reference = x.copy()
    for i, ch in nan_at:
        reference[i, ch] = 0.0
    for (i, ch), v in {**beyond, **at_scale}.items():
        reference[i, ch] = np.clip(v, -1.0, 32767 / 32768)
    with pytest.warns(tavrorec.InputWarning) as record:
        got = run(bad)
    texts = [str(w.message) for w in record if issubclass(w.category, tavrorec.InputWarning)]
    expected = [f"{what}: 5 samples beyond full scale were clipped", f"{what}: 3 NaN samples were read as 0"]
    if run is _run_chain:  # one warning per kind and block: the NaN at 3000 is in the second block
        expected = [f"{what}: 5 samples beyond full scale were clipped", f"{what}: 2 NaN samples were read as 0",
                    f"{what}: 1 NaN samples were read as 0"]
    assert texts == expected
    # The warning points at the caller's line, not into the package.
    assert all(w.filename == __file__ for w in record)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # in-range float input warns about nothing
        np.testing.assert_array_equal(got, run(reference))


def test_int16_and_in_range_float_input_never_warn():
    x = speech_like(16000, 1, 0.5, seed=15)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tavrorec.process(x, 16000)
        tavrorec.process(x / 32768.0, 16000)
        tavrorec.process(np.full(1000, -1.0, dtype=np.float32), 16000)


def test_clipping_warning_has_the_tools_words(tool, tmp_path):
    x = np.zeros((4800, 2), dtype=np.float32)
    x[100:107, 0] = 1.25
    path = tmp_path / "loud.wav"
    soundfile.write(path, x, 48000, subtype="FLOAT")
    r = run_tool(tool, "process", path, tmp_path / "out.wav")
    tool_line = [line for line in r.stderr.splitlines() if "beyond full scale" in line]
    assert len(tool_line) == 1
    with pytest.warns(tavrorec.InputWarning) as record:
        tavrorec.process(x, 48000)
    ours = str(record[0].message)
    assert ours == "audio: 7 samples beyond full scale were clipped"
    assert tool_line[0].endswith(ours[len("audio"):]), tool_line[0]


def test_empty_audio():
    for shape in [(0,), (0, 1), (0, 2)]:
        for dtype in (np.int16, np.float32):
            y = tavrorec.process(np.zeros(shape, dtype=dtype), 48000)
            assert y.shape == shape and y.dtype == dtype
