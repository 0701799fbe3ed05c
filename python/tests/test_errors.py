"""Every wrong argument is a Python exception with the tool's message:
TypeError for a value of the wrong kind, ValueError for a wrong value; the
library stays usable afterwards."""

import json

import numpy as np
import pytest

import tavrorec
from conftest import EXAMPLE_TUNING

X = np.zeros((4800, 2), dtype=np.int16)
MONO = np.zeros(4800, dtype=np.int16)


def tuning_with(**section):
    return {"calibration": {"right": section}} if "fir" in section else section


UNSTABLE = {"calibration": {"left": {"biquads": [{"on": True, "sets": {"48000": [1 << 30, 0, 0, 0, -(1 << 30)]}}]}}}

CASES = [
    # what, call, exception, part of the message
    ("int32 samples", lambda: tavrorec.process(X.astype(np.int32), 48000), TypeError,
     "audio must hold int16, float32 or float64 samples (got int32)"),
    ("a list of Python ints", lambda: tavrorec.process([1, 2, 3], 48000), TypeError, "(got int64)"),
    ("three dimensions", lambda: tavrorec.process(np.zeros((4, 2, 2), np.int16), 48000), ValueError,
     "audio must have shape (frames,) or (frames, channels) (got shape (4, 2, 2))"),
    ("three channels", lambda: tavrorec.process(np.zeros((10, 3), np.int16), 48000), ValueError,
     "audio has 3 channels; supported: 1 (mono) or 2 (stereo)"),
    ("unsupported rate", lambda: tavrorec.process(X, 11025), ValueError,
     "a sampling rate of 11025 Hz is not supported; supported rates: 48000, 44100, 32000, 24000, 22050, 16000, 8000 Hz"),
    ("rate as float", lambda: tavrorec.process(X, 48000.0), TypeError, "rate must be an integer number of hertz"),
    ("rate as text", lambda: tavrorec.stage("mbc", X, "48000"), TypeError, "rate must be an integer number of hertz"),
    ("unknown chain", lambda: tavrorec.process(X, 48000, chain="podcast"), ValueError,
     "unknown chain 'podcast'; chains: standard, interview, low-volume"),
    ("unknown stage", lambda: tavrorec.stage("reverb", X, 48000), ValueError,
     "unknown stage 'reverb'; stages: calibration, wind, record, record-interview, mbc, low-volume"),
    ("ns level too high", lambda: tavrorec.process(X, 48000, ns_level=5), ValueError,
     "ns_level must be an integer from 0 to 4 (got 5)"),
    ("ns level as float", lambda: tavrorec.stage("mbc", X, 48000, ns_level=2.0), TypeError,
     "ns_level must be an integer from 0 to 4 (got 2.0)"),
    ("block of zero", lambda: tavrorec.process(X, 48000, block=0), ValueError,
     "block must be an integer from 1 to 16383 (got 0)"),
    ("block too long", lambda: tavrorec.process(X, 48000, block=16384), ValueError,
     "block must be an integer from 1 to 16383 (got 16384)"),
    ("low-volume gain too high", lambda: tavrorec.process(X, 48000, chain="low-volume", low_volume_db=4), ValueError,
     "low_volume_db must be an integer from -15 to 3 (got 4)"),
    ("switch as text", lambda: tavrorec.process(X, 48000, wind="off"), TypeError, "wind must be True or False (got 'off')"),
    ("switch as number", lambda: tavrorec.process(X, 48000, align=0), TypeError, "align must be True or False (got 0)"),
    ("wind stage on mono", lambda: tavrorec.stage("wind", MONO, 48000), ValueError,
     "stage wind needs a stereo file (one channel per microphone); the input is mono"),
    ("missing tuning file", lambda: tavrorec.Tuning.load("/nonexistent/t.json"), ValueError,
     "tuning file '/nonexistent/t.json' does not exist"),
    ("tuning of a wrong type", lambda: tavrorec.process(X, 48000, tuning=5), TypeError,
     "tuning must be a tavrorec.Tuning, a dict, a file name or None (got int)"),
    ("tuning dict, unknown field", lambda: tavrorec.Tuning.from_dict({"calibration": {"left": {"fri": {}}}}),
     ValueError, "tuning: calibration.left.fri: unknown field (expected one of: fir, biquads)"),
    ("tuning dict, FIR length", lambda: tavrorec.Tuning.from_dict({"calibration": {"right": {"fir": {"on": True, "taps": 600}}}}),
     ValueError, "tuning: calibration.right.fir.taps: must be an integer from 1 to 512 (got 600)"),
    ("tuning dict, boolean polarity", lambda: tavrorec.Tuning.from_dict({"tuning": {"right_polarity": True}}),
     ValueError, "tuning: tuning.right_polarity: must be -1 or 1 (got the boolean true)"),
    ("tuning dict, unstable biquad", lambda: tavrorec.Tuning.from_dict(UNSTABLE), ValueError,
     "tuning: calibration.left.biquads[0].sets.48000: unstable biquad (left microphone, section 1, rate code 0): "
     "pole radius 1.000000"),
    ("tuning dict, coefficient as float", lambda: tavrorec.Tuning.from_dict(
        {"calibration": {"left": {"fir": {"taps": 1, "rows": {"8000": [0.5]}}}}}), ValueError,
     "tuning: calibration.left.fir.rows.8000[0]: must be an integer from -32768 to 32767 (got 0.5)"),
    ("tuning dict, rate key", lambda: tavrorec.Tuning.from_dict(
        {"calibration": {"left": {"fir": {"taps": 1, "rows": {96000: [1]}}}}}), ValueError,
     "tuning: calibration.left.fir.rows.96000: is not a supported sampling rate"),
    ("tuning dict, FIR on without a row for the rate", lambda: tavrorec.process(
        X, 48000, tuning={"calibration": {"right": {"fir": {"on": True, "taps": 1, "rows": {"8000": [1]}}}}}),
     ValueError, "tuning: calibration.right.fir.rows: no row for 48000 Hz (the FIR is on)"),
    ("tuning not a dict", lambda: tavrorec.Tuning.from_dict([1, 2]), TypeError,
     "tuning must be a dict of the tuning-file form (got list)"),
    ("tuning dict with an object", lambda: tavrorec.Tuning.from_dict({"tuning": {"ns_level": object()}}), TypeError,
     "tuning: a value of type object cannot be part of a tuning"),
    ("chain of three channels", lambda: tavrorec.Chain(48000, 3), ValueError,
     "3 channels are not supported; supported: 1 (mono) or 2 (stereo)"),
    ("chain at an unsupported rate", lambda: tavrorec.Chain(96000, 2), ValueError,
     "a sampling rate of 96000 Hz is not supported"),
]


@pytest.mark.parametrize("what,call,exc,message", CASES, ids=[c[0] for c in CASES])
def test_each_bad_argument_raises_with_a_clear_message(what, call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert message in str(e.value)
    # Nothing was left half done: the library still runs.
    assert tavrorec.process(X, 48000).shape == X.shape


def test_bad_tuning_files(tmp_path):
    files = {
        "broken.json": ("{ \"calibration\": { \"left\": } }", "not valid JSON"),
        "twice.json": ("{ \"tuning\": { \"ns_level\": 1, \"ns_level\": 2 } }",
                       "tuning.ns_level: duplicate key (given more than once in the same object)"),
    }
    for name, (text, message) in files.items():
        (tmp_path / name).write_text(text)
        with pytest.raises(ValueError) as e:
            tavrorec.Tuning.load(tmp_path / name)
        assert f"tuning file '{tmp_path / name}'" in str(e.value) and message in str(e.value)


def test_chain_block_errors():
    with tavrorec.Chain(48000, 2) as c:
        with pytest.raises(ValueError, match="the block has 1 channels; the chain was made for 2"):
            c.process(MONO)
        with pytest.raises(TypeError, match="block must hold int16, float32 or float64 samples"):
            c.process(X.astype(np.uint8))
    with pytest.raises(RuntimeError, match="the chain is closed"):
        c.process(X)
    with pytest.raises(RuntimeError, match="the chain is closed"):
        c.flush()
