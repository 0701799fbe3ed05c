"""Tuning.load / from_dict / to_dict / save round trip: the same tuning, the
same file, and the same processing from a file, a dict or a Tuning; damaged
tunings raise ValueError naming the field, and a tuning whose FIR can wrap
loads with a warning."""

import json
import os

import numpy as np
import pytest

import tavrorec
from conftest import EXAMPLE_TUNING, speech_like


def test_round_trip_gives_the_same_tuning_and_the_same_file(tmp_path):
    loaded = tavrorec.Tuning.load(EXAMPLE_TUNING)
    assert loaded.source == EXAMPLE_TUNING and loaded.ns_level == 2
    d = loaded.to_dict()
    again = tavrorec.Tuning.from_dict(d)
    assert again == loaded and again.to_dict() == d and again.source is None
    again.save(tmp_path / "a.json")
    reloaded = tavrorec.Tuning.load(tmp_path / "a.json")
    reloaded.save(tmp_path / "b.json")
    assert (tmp_path / "a.json").read_bytes() == (tmp_path / "b.json").read_bytes()
    assert reloaded.to_dict() == d
    # The file holds what the example holds, its comments where they were.
    example = json.load(open(EXAMPLE_TUNING))
    for mic in ("left", "right"):
        assert d["calibration"][mic]["fir"] == example["calibration"][mic]["fir"]
    assert d["calibration"]["left"]["biquads"][0] == example["calibration"]["left"]["biquads"][0]
    assert d["tuning"] == example["tuning"]
    assert d["_comment"] == example["_comment"]
    saved = json.loads((tmp_path / "a.json").read_text())
    assert saved["calibration"]["right"]["fir"]["_comment"].startswith("33-tap linear-phase presence lift")
    assert list(saved["tuning"])[0] == "_comment"
    # Saving replaced nothing but the file, and left no temporary file.
    assert sorted(os.listdir(tmp_path)) == ["a.json", "b.json"]


def test_default_tuning_in_full():
    d = tavrorec.Tuning().to_dict()
    off = {"fir": {"on": False, "taps": 1, "rows": {}}, "biquads": [{"on": False, "sets": {}}] * 3}
    assert d == {"calibration": {"left": off, "right": off},
                 "tuning": {"right_polarity": 1, "low_volume_gain_db": -5, "ns_level": 0}}


def test_a_designer_s_dict_with_numpy_values(tmp_path):
    d = tavrorec.Tuning().to_dict()
    d["calibration"]["left"]["fir"] = {"on": np.bool_(True), "taps": np.int64(3),
                                       "rows": {48000: np.array([4096, 8192, 4096])}}
    d["tuning"]["ns_level"] = np.int32(3)
    t = tavrorec.Tuning.from_dict(d)
    assert t.to_dict()["calibration"]["left"]["fir"] == {"on": True, "taps": 3, "rows": {"48000": [4096, 8192, 4096]}}
    assert t.ns_level == 3
    t.save(tmp_path / "t.json")
    x = speech_like(48000, 2, 0.5, seed=1)
    by_tuning = tavrorec.stage("calibration", x, 48000, tuning=t)
    np.testing.assert_array_equal(tavrorec.stage("calibration", x, 48000, tuning=str(tmp_path / "t.json")), by_tuning)
    np.testing.assert_array_equal(tavrorec.stage("calibration", x, 48000, tuning=t.to_dict()), by_tuning)
    assert not np.array_equal(by_tuning, x)


def test_saving_over_an_existing_file(tmp_path):
    p = tmp_path / "t.json"
    p.write_text("old")
    tavrorec.Tuning.load(EXAMPLE_TUNING).save(p)
    assert tavrorec.Tuning.load(p) == tavrorec.Tuning.load(EXAMPLE_TUNING)
    assert p.read_text() == tavrorec.Tuning.load(EXAMPLE_TUNING).to_json()


def _nested(depth):
    v = []
    for _ in range(depth - 1):
        v = [v]
    return {"_notes": v}


FINITE = "every field of a tuning takes a finite number"
BEYOND = "no field of a tuning takes a number beyond the range of a double"
TOO_DEEP = ("_notes" + "[0]" * 31 + ": nested deeper than 32 levels of objects and arrays (a tuning nests 7); "
            "is this the right file?")

DAMAGED_DICTS = [
    # what, dictionary, the whole message after "tuning: "
    ("1e400 (inf in Python)", {"tuning": {"ns_level": 1e400}}, f"tuning.ns_level: number out of range (Infinity): {FINITE}"),
    ("-1e400", {"tuning": {"ns_level": -1e400}}, f"tuning.ns_level: number out of range (-Infinity): {FINITE}"),
    ("10**400", {"tuning": {"ns_level": 10**400}},
     f"tuning.ns_level: number out of range (1000000000000000000000000000000000000...): {BEYOND}"),
    ("NaN in a FIR row", {"calibration": {"left": {"fir": {"taps": 1, "rows": {"48000": [float("nan")]}}}}},
     f"calibration.left.fir.rows.48000[0]: number out of range (NaN): {FINITE}"),
    ("40 levels deep", _nested(40), TOO_DEEP),
    ("100,000 levels deep (beyond json.dumps)", _nested(100000), TOO_DEEP),
]


def test_damaged_dicts_raise_value_error_with_the_field_and_the_reason():
    for what, d, message in DAMAGED_DICTS:
        with pytest.raises(ValueError) as e:
            tavrorec.Tuning.from_dict(d)
        assert str(e.value) == "tuning: " + message, what


def test_damaged_files_raise_value_error_naming_the_file(tmp_path):
    big = tmp_path / "big.json"
    with open(big, "wb") as f:
        f.truncate((4 << 20) + 1)
    huge = tmp_path / "huge.json"
    huge.write_text('{ "tuning": { "ns_level": 1e400 } }')
    cases = [
        (huge, f"tuning.ns_level: number out of range (1e400): {BEYOND}"),
        (big, "is larger than 4 MiB (4194305 bytes), far above any tuning (a few tens of kilobytes); "
              "is this the right file?"),
        ("/dev/zero", "is larger than 4 MiB, far above any tuning (a few tens of kilobytes); is this the right file?"),
    ]
    for path, message in cases:
        with pytest.raises(ValueError) as e:
            tavrorec.Tuning.load(path)
        assert str(e.value) == f"tuning file '{path}': {message}"


def test_a_wrapping_fir_loads_with_a_warning_and_runs():
    d = {"calibration": {"right": {"fir": {"on": True, "taps": 3, "rows": {"48000": [32767, 32767, 32767]}}}}}
    with pytest.warns(UserWarning) as caught:
        t = tavrorec.Tuning.from_dict(d)
    message = ("tuning: calibration.right.fir.rows.48000: the FIR's 32-bit accumulator can wrap (the magnitudes of "
               "the taps sum to 98301, 6.00 in Q14): an input peak of 21847 (-3.5 dBFS) or more can come out with "
               "the wrong sign; loaded as it is (taps whose magnitudes sum below 65536, 4.0 in Q14, are safe for "
               "every input)")
    assert [str(w.message) for w in caught] == [message]
    assert t.warnings == [message]
    # It runs as it is: a constant +30000 comes out of the right channel as -32768.
    x = np.full((2048, 2), 30000, dtype=np.int16)
    y = tavrorec.stage("calibration", x, 48000, tuning=t, align=False)
    assert y[100, 1] == -32768 and y[100, 0] == 30000
    assert tavrorec.Tuning.load(EXAMPLE_TUNING).warnings == []
