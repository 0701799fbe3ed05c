"""Tuning.load / from_dict / to_dict / save round trip: the same tuning, the
same file, and the same processing from a file, a dict or a Tuning."""

import json
import os

import numpy as np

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
