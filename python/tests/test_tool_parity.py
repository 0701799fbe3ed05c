"""The package gives the tool's results byte for byte: the same files through
`tavrorec process` / `tavrorec stage` and through tavrorec.process /
tavrorec.stage, for every chain, every stage, several rates, mono and stereo,
16-bit and float files, and a real voice recording."""

import json

import numpy as np
import pytest
import soundfile

import tavrorec
from conftest import EXAMPLE_TUNING, read16, run_tool, speech_like, windy_scene

# (what, rate, channels, tool arguments, Python call on (x, rate))
CASES = [
    ("standard, wind, ns 2, tuning", 48000, 2, ["process", "--ns-level", "2", "--tuning", EXAMPLE_TUNING],
     lambda x, r: tavrorec.process(x, r, ns_level=2, tuning=EXAMPLE_TUNING)),
    ("standard mono, ns 4, tuning (right FIR)", 48000, 1, ["process", "--ns-level", "4", "--tuning", EXAMPLE_TUNING],
     lambda x, r: tavrorec.process(x, r, ns_level=4, tuning=tavrorec.Tuning.load(EXAMPLE_TUNING))),
    ("standard 44.1 kHz, switches off, block 256, raw", 44100, 2,
     ["process", "--wind", "off", "--calibration", "off", "--block", "256", "--raw-latency", "--ns-level", "1"],
     lambda x, r: tavrorec.process(x, r, wind=False, calibration=False, block=256, align=False, ns_level=1)),
    ("interview 16 kHz mono", 16000, 1, ["process", "--chain", "interview", "--tuning", EXAMPLE_TUNING],
     lambda x, r: tavrorec.process(x, r, chain="interview", tuning=EXAMPLE_TUNING)),
    ("low-volume 8 kHz, +3 dB, block 77", 8000, 2, ["process", "--chain", "low-volume", "--low-volume-db", "3",
                                                    "--block", "77"],
     lambda x, r: tavrorec.process(x, r, chain="low-volume", low_volume_db=3, block=77)),
    ("stage calibration", 48000, 2, ["stage", "calibration", "--tuning", EXAMPLE_TUNING],
     lambda x, r: tavrorec.stage("calibration", x, r, tuning=EXAMPLE_TUNING)),
    ("stage calibration mono 22.05 kHz", 22050, 1, ["stage", "calibration", "--tuning", EXAMPLE_TUNING],
     lambda x, r: tavrorec.stage("calibration", x, r, tuning=EXAMPLE_TUNING)),
    ("stage wind 32 kHz", 32000, 2, ["stage", "wind"], lambda x, r: tavrorec.stage("wind", x, r)),
    ("stage record mono 22.05 kHz", 22050, 1, ["stage", "record"], lambda x, r: tavrorec.stage("record", x, r)),
    ("stage record-interview, raw", 24000, 2, ["stage", "record-interview", "--raw-latency"],
     lambda x, r: tavrorec.stage("record-interview", x, r, align=False)),
    ("stage mbc ns 3", 48000, 2, ["stage", "mbc", "--ns-level", "3"],
     lambda x, r: tavrorec.stage("mbc", x, r, ns_level=3)),
    ("stage low-volume -15 dB", 16000, 1, ["stage", "low-volume", "--low-volume-db", "-15"],
     lambda x, r: tavrorec.stage("low-volume", x, r, low_volume_db=-15)),
]


@pytest.mark.parametrize("what,rate,channels,args,call", CASES, ids=[c[0] for c in CASES])
def test_generated_files_match_the_tool(tool, tmp_path, what, rate, channels, args, call):
    x = speech_like(rate, channels, 1.5, seed=rate + channels)
    if channels == 1:
        x = x[:, 0]
    src, dst = tmp_path / "in.wav", tmp_path / "out.wav"
    soundfile.write(src, x, rate, subtype="PCM_16")
    cmd = list(args)
    at = 2 if cmd[0] == "stage" else 1
    cmd[at:at] = [src, dst]
    run_tool(tool, *cmd)
    expected = read16(dst)
    got = call(x, rate)
    assert got.dtype == np.int16 and got.shape == x.shape
    np.testing.assert_array_equal(got, expected)


def test_windy_scene_matches_the_tool(tool, tmp_path):
    x, rate, _ = windy_scene(1.5)
    soundfile.write(tmp_path / "in.wav", x, rate, subtype="PCM_16")
    run_tool(tool, "process", tmp_path / "in.wav", tmp_path / "out.wav", "--ns-level", "3")
    got, tr = tavrorec.process(x, rate, ns_level=3, trace=True)
    np.testing.assert_array_equal(got, read16(tmp_path / "out.wav"))
    assert tr.wind.active.any()  # the scene did make wind noise reduction work


@pytest.mark.parametrize("subtype,dtype", [("FLOAT", "float32"), ("DOUBLE", "float64")])
def test_float_files_match_the_tool(tool, tmp_path, subtype, dtype):
    # Beyond full scale in places, and values between the 16-bit steps.
    rng = np.random.RandomState(3)
    x = (speech_like(48000, 2, 1.0, seed=9).astype(np.float64) * 1.4 + rng.uniform(-0.5, 0.5, (48000, 2))) / 32768
    soundfile.write(tmp_path / "in.wav", x, 48000, subtype=subtype)
    run_tool(tool, "process", tmp_path / "in.wav", tmp_path / "out.wav", "--ns-level", "2")
    data, _ = soundfile.read(tmp_path / "in.wav", dtype=dtype)
    got = tavrorec.process(data, 48000, ns_level=2)
    assert got.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(np.rint(got * 32768).astype(np.int16), read16(tmp_path / "out.wav"))


def test_voice_recording_matches_the_tool(tool, voice, tmp_path):
    run_tool(tool, "process", voice, tmp_path / "out.wav", "--ns-level", "3", "--tuning", EXAMPLE_TUNING)
    expected = read16(tmp_path / "out.wav")
    x, rate = soundfile.read(voice, dtype="int16")
    got = tavrorec.process(x, rate, ns_level=3, tuning=EXAMPLE_TUNING)
    np.testing.assert_array_equal(got, expected)
    # Read as floats, the same recording gives the same bits.
    xf, _ = soundfile.read(voice, dtype="float64")
    np.testing.assert_array_equal(np.rint(tavrorec.process(xf, rate, ns_level=3, tuning=EXAMPLE_TUNING) * 32768), got)
    assert np.abs(got.astype(int) - x).max() > 1000  # the chain did change the recording


def test_tuning_saved_by_the_package_drives_the_tool_alike(tool, tmp_path):
    d = json.load(open(EXAMPLE_TUNING))
    d["tuning"]["right_polarity"] = -1
    d["calibration"]["left"]["fir"] = {"on": True, "taps": 3, "rows": {48000: np.array([4000, 8000, 4000])}}
    t = tavrorec.Tuning.from_dict(d)
    t.save(tmp_path / "t.json")
    x = speech_like(48000, 2, 1.0, seed=4)
    soundfile.write(tmp_path / "in.wav", x, 48000, subtype="PCM_16")
    run_tool(tool, "process", tmp_path / "in.wav", tmp_path / "out.wav", "--tuning", tmp_path / "t.json")
    np.testing.assert_array_equal(tavrorec.process(x, 48000, tuning=t), read16(tmp_path / "out.wav"))
