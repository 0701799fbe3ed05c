"""Calibration command: every input no design can be made from gives one
line and a non-zero exit and writes nothing (an existing tuning file stays
as it was); a design that would clip is lowered, said, and written."""

import json
import os

import numpy as np
import pytest
from scipy import signal

from design_support import excitation, pair, run_calibrate, to16, write

RATE = 48000
OLD = '{"old": true}\n'


def noise_pair(seconds=1.5, rate=RATE):
    return pair(excitation("noise", seconds, rate), rate)


def reference(n, rate=RATE):
    return to16(excitation("noise", n / rate, rate, seed=1) + np.random.default_rng(4).standard_normal(n))


def case_missing(d):
    return [d / "none.wav"], "measurement '{d}/none.wav' does not exist"


def case_not_audio(d):
    (d / "notes.wav").write_text("not a recording\n")
    return [d / "notes.wav"], "measurement '{d}/notes.wav' cannot be read: "


def case_mono(d):
    return [write(d / "m.wav", noise_pair()[:, 0], RATE)], \
        "measurement '{d}/m.wav' has 1 channel: a stereo recording (left, right microphone) is needed"


def case_rate(d):
    return [write(d / "m.wav", noise_pair(rate=32000), 32000)], \
        "measurement '{d}/m.wav' is at 32000 Hz: record the measurement at 48000 or 44100 Hz"


def case_reference_rate(d):
    m = write(d / "m.wav", noise_pair(), RATE)
    r = write(d / "r.wav", reference(44100), 44100)
    return [m, "--reference", r], \
        "measurement '{d}/m.wav' is at 48000 Hz but reference '{d}/r.wav' at 44100 Hz: record both at the same rate"


def case_reference_length(d):
    mics = noise_pair()
    m = write(d / "m.wav", mics, RATE)
    r = write(d / "r.wav", reference(len(mics) - 480), RATE)
    return [m, "--reference", r], \
        f"measurement '{{d}}/m.wav' has {len(mics)} samples but reference '{{d}}/r.wav' has {len(mics) - 480}: " \
        "record both over the same span"


def case_reference_stereo(d):
    mics = noise_pair()
    return [write(d / "m.wav", mics, RATE), "--reference", write(d / "r.wav", mics, RATE)], \
        "reference '{d}/r.wav' has 2 channels: a mono recording is needed"


def case_short(d):
    return [write(d / "m.wav", noise_pair(0.5), RATE), "--taps", "512"], \
        "measurement '{d}/m.wav' is 0.50 s long: a 512-tap design needs at least 0.77 s (8 Welch segments of 8192 samples)"


def case_clipped(d):
    mics = noise_pair().astype(np.int32)
    mics[:, 0] = np.clip(mics[:, 0] * 12, -32768, 32767)
    return [write(d / "m.wav", mics.astype(np.int16), RATE)], "left microphone clips in measurement '{d}/m.wav' ("


def case_silent(d):
    mics = noise_pair()
    mics[:, 1] = 0
    return [write(d / "m.wav", mics, RATE)], "right microphone is silent in measurement '{d}/m.wav' (all samples zero)"


def case_no_energy(d):
    # The excitation stops at 4 kHz: above it lies only the rounding to 16 bits.
    b, a = signal.butter(8, 4000, fs=RATE)
    x = signal.lfilter(b, a, excitation("noise", 1.5, RATE))
    return [write(d / "m.wav", to16(np.stack([x, 0.9 * x], 1)), RATE)], \
        "the excitation (the left microphone in measurement '{d}/m.wav') has no energy at "


def case_incoherent(d):
    mics = noise_pair()
    mics[:, 1] = to16(excitation("noise", 1.5, RATE, seed=42))
    return [write(d / "m.wav", mics, RATE)], \
        "coherence between the excitation and the microphones is below 0.5 over "


def case_far_apart(d):
    # The right microphone hears the excitation 20 samples (14 cm) later.
    x = excitation("noise", 1.5, RATE)
    mics = pair(x, RATE)
    mics[:, 1] = pair(np.concatenate([np.zeros(20), x[:-20]]), RATE)[:, 1]
    return [write(d / "m.wav", mics, RATE)], \
        "the right microphone's signal is about 20 samples behind the left microphone's at 48000 Hz, more than the " \
        "calibration FIR can align"


def case_taps(d):
    return [write(d / "m.wav", noise_pair(), RATE), "--taps", "600"], "--taps must be from 32 to 512 (got 600)"


def case_band(d):
    return [write(d / "m.wav", noise_pair(), RATE), "--band-low", "5000", "--band-high", "4000"], \
        "--band-high (4000 Hz) must be above --band-low (5000 Hz)"


def case_band_above_nyquist(d):
    return [write(d / "m.wav", noise_pair(), RATE), "--band-high", "30000"], \
        "--band-high 30000 Hz is not below the Nyquist frequency of measurement '{d}/m.wav' (24000 Hz at 48000 Hz)"


def case_band_above_every_rate(d):
    return [write(d / "m.wav", noise_pair(), RATE), "--band-low", "7500", "--band-high", "9000"], \
        "--band-low 7500 Hz leaves no band at 16000 Hz, whose band ends at 7200 Hz (0.9 x Nyquist)"


def case_band_text(d):
    return [write(d / "m.wav", noise_pair(), RATE), "--band-low", "low"], "argument --band-low: invalid float value"


CASES = [
    # builder, exit status
    (case_missing, 1), (case_not_audio, 1), (case_mono, 1), (case_rate, 1), (case_reference_rate, 1),
    (case_reference_length, 1), (case_reference_stereo, 1), (case_short, 1), (case_clipped, 1),
    (case_silent, 1), (case_no_energy, 1), (case_incoherent, 1), (case_far_apart, 1), (case_taps, 2), (case_band, 2),
    (case_band_above_nyquist, 1), (case_band_above_every_rate, 1), (case_band_text, 2),
]


@pytest.mark.parametrize("build,status", CASES, ids=[c[0].__name__[5:] for c in CASES])
def test_bad_input_gives_one_line_and_writes_nothing(tmp_path, build, status):
    args, expected = build(tmp_path)
    out, rep = tmp_path / "t.json", tmp_path / "report"
    out.write_text(OLD)
    got, so, se = run_calibrate(*args, "--out", out, "--report", rep)
    assert got == status, se
    lines = se.strip().splitlines()
    assert len(lines) == 1, se
    expected = expected.replace("{d}", str(tmp_path))
    assert lines[0].startswith("tavrorec: error: " + expected), lines[0]
    assert so == ""
    assert out.read_text() == OLD
    assert not rep.exists()


@pytest.mark.parametrize("per_rate", [False, True], ids=["one-level", "level-per-rate"])
def test_design_that_would_clip_warns_and_writes_the_safe_design(tmp_path, per_rate):
    """One warning for the one level cut of every rate (and the cut in a
    line and in the report), or one per rate with --level-per-rate."""
    x = excitation("noise", 1.5, RATE)
    mics = pair(x, RATE)
    mics[:, 1] = (mics[:, 1] // 4).astype(np.int16)  # right microphone 12 dB quieter: matching it needs gain
    out, rep = tmp_path / "t.json", tmp_path / "report"
    got, so, se = run_calibrate(write(tmp_path / "m.wav", mics, RATE), "--out", out, "--report", rep,
                                *(["--level-per-rate"] if per_rate else []))
    assert got == 0
    lines = se.strip().splitlines()
    assert len(lines) == (6 if per_rate else 1) and all(l.startswith("tavrorec: warning: ") for l in lines)
    assert "Hz: the design needs up to +" in lines[0] and "both microphones are lowered by" in lines[0]
    assert out.exists() and (rep / "calibration.json").exists() and (rep / "calibration.png").exists()
    assert "tavrorec: wrote" in so
    level = json.loads((rep / "calibration.json").read_text())["level"]
    cuts = level["change_db_by_rate"]
    assert sorted(cuts) == sorted(str(r) for r in (48000, 44100, 32000, 24000, 22050, 16000))
    assert level["per_rate"] == per_rate
    if per_rate:
        assert level["change_db"] is None
        assert max(cuts.values()) - min(cuts.values()) > 0.5
        assert "tavrorec: level: 48000 Hz " in so and " (per rate)" in so
    else:
        assert all(v == pytest.approx(level["change_db"], abs=0.001) for v in cuts.values())
        assert level["change_db"] < -6.0
        assert f"lowered by {-level['change_db']:.2f} dB at every rate" in lines[0]
        assert f"tavrorec: level: {level['change_db']:+.2f} dB at every rate\n" in so


def test_band_high_above_the_measured_band_is_lowered_with_a_warning(tmp_path):
    out = tmp_path / "t.json"
    got, so, se = run_calibrate(write(tmp_path / "m.wav", noise_pair(), RATE), "--out", out, "--band-high", "23000")
    assert got == 0, se
    assert se.splitlines()[0] == (f"tavrorec: warning: --band-high 23000 Hz is above 0.9 x the Nyquist frequency of "
                                  f"measurement '{tmp_path}/m.wav': the band ends at 21600 Hz")
    assert out.exists()


def _tree(root):
    """Every entry below root with its content (a link: its target)."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, root)] = ("-> " + os.readlink(p) if os.path.islink(p) else
                                             None if os.path.isdir(p) else open(p, "rb").read())
    return out


# Outputs that are files the command reads, or one place twice: refused before
# anything runs, one line per clash, nothing written. {d} is the folder.
PLACE_CASES = [
    ("out_is_the_measurement", ["--out", "{d}/m.wav"],
     ["output '{d}/m.wav' is the measurement '{d}/m.wav'; the measurement is left untouched (choose another --out)"]),
    ("out_is_a_link_to_the_reference", ["--reference", "{d}/r.wav", "--out", "{d}/link.json"],
     ["output '{d}/link.json' is the reference '{d}/r.wav' (the same file); the reference is left untouched"]),
    ("out_is_the_base", ["--base", "{d}/t.json", "--out", "{d}/t.json"],
     ["output '{d}/t.json' is the base tuning file '{d}/t.json'; the base tuning file is left untouched"]),
    ("report_file_is_the_base", ["--base", "{d}/rep/calibration.json", "--out", "{d}/new.json", "--report", "{d}/rep"],
     ["report file '{d}/rep/calibration.json' is the base tuning file '{d}/rep/calibration.json'"]),
    ("out_is_a_report_file", ["--out", "{d}/new/calibration.json", "--report", "{d}/new"],
     ["output '{d}/new/calibration.json' is also the report file '{d}/new/calibration.json'; nothing was written"]),
    ("report_folder_is_a_file", ["--out", "{d}/new.json", "--report", "{d}/t.json"],
     ["report folder '{d}/t.json': '{d}/t.json' exists and is not a directory"]),
    ("two_clashes", ["--out", "{d}/m.wav", "--report", "{d}/t.json"],
     ["report folder '{d}/t.json': '{d}/t.json' exists", "output '{d}/m.wav' is the measurement '{d}/m.wav'"]),
]


@pytest.mark.parametrize("args,expected", [c[1:] for c in PLACE_CASES], ids=[c[0] for c in PLACE_CASES])
def test_outputs_that_are_inputs_are_refused_before_anything_runs(tmp_path, args, expected):
    d = str(tmp_path)
    mics = noise_pair()
    write(tmp_path / "m.wav", mics, RATE)
    write(tmp_path / "r.wav", reference(len(mics)), RATE)
    os.symlink("r.wav", tmp_path / "link.json")
    (tmp_path / "t.json").write_text(OLD)
    (tmp_path / "rep").mkdir()
    (tmp_path / "rep" / "calibration.json").write_text("{}\n")
    before = _tree(d)
    got, so, se = run_calibrate(tmp_path / "m.wav", *[a.replace("{d}", d) for a in args])
    assert got == 1, se
    lines = se.strip().splitlines()
    assert len(lines) == len(expected), se
    for line, want in zip(lines, expected):
        assert line.startswith("tavrorec: error: " + want.replace("{d}", d)), se
    assert so == ""
    assert _tree(d) == before


def test_nan_samples_are_read_as_zero_as_the_tool_reads_them(tmp_path):
    """A float measurement with NaN samples designs exactly as the same
    measurement with zeros there, with one warning giving the count."""
    mics = noise_pair()
    holes = [(100, 0), (2000, 1), (2001, 1), (30000, 0)]
    zeroed = mics.copy()
    for i, c in holes:
        zeroed[i, c] = 0
    floats = zeroed.astype(np.float32) / 32768.0
    for i, c in holes:
        floats[i, c] = np.nan
    nan_out, zero_out = tmp_path / "nan.json", tmp_path / "zero.json"
    got, _, se_nan = run_calibrate(write(tmp_path / "m.wav", floats, RATE, "FLOAT"), "--out", nan_out)
    assert got == 0, se_nan
    got, _, se_zero = run_calibrate(write(tmp_path / "z.wav", zeroed, RATE), "--out", zero_out)
    assert got == 0, se_zero
    assert se_nan.splitlines() == [f"tavrorec: warning: measurement '{tmp_path}/m.wav': 4 NaN samples were read as 0"] \
        + se_zero.splitlines()
    assert nan_out.read_text() == zero_out.read_text()
