"""Calibration design: synthetic microphones through known filters and a
real voice recording as the excitation, matched through the library's
fixed-point calibration stage at every rate code; the tuning file through
the tool."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest
import soundfile as sf

import tavrorec
from tavrorec import design as D

from design_support import (LEFT, RIGHT, excitation, microphone, pair, response, run_calibrate, run_tool, to16,
                            tool, voice, write)

MAG_RMS_DB, MAG_WORST_DB, PHASE_RMS_DEG = 0.5, 1.5, 5.0


def assert_matched(res, what):
    """Every rate code's left-right mismatch after the fixed-point stage is
    within the figures, and was clearly outside them before."""
    assert [d.rate for d in res.designs] == list(D.RATES)
    for rate in D.RATES:
        v = res.verification[rate]["left_right"]
        b, a = v["before"], v["after"]
        assert b["magnitude_db_rms"] > 1.0, (what, rate, b)
        assert a["magnitude_db_rms"] < MAG_RMS_DB, (what, rate, a)
        assert a["magnitude_db_worst"] < MAG_WORST_DB, (what, rate, a)
        assert a["phase_deg_rms"] < PHASE_RMS_DEG, (what, rate, a)
        assert a["bins"] > 100, (what, rate, a)


def assert_storable(res, taps):
    """Rows as the stage reads them: Q14 taps in 16 bits, Q30 sets in 32 bits
    with stable feedback, and no point of either cascade above 0 dB in the
    band."""
    cal = res.tuning_dict["calibration"]
    for name in D.MIC_NAMES:
        fir = cal[name]["fir"]
        assert fir["on"] and fir["taps"] == taps
        assert sorted(fir["rows"]) == sorted(str(r) for r in D.RATES + (D.RATE_8K,))
        for row in fir["rows"].values():
            assert len(row) == taps and all(isinstance(v, int) and -32768 <= v <= 32767 for v in row)
            assert sum(abs(v) for v in row) < 65536  # a full-scale input cannot wrap the accumulator
        for bq in cal[name]["biquads"]:
            for words in bq.get("sets", {}).values():
                assert all(isinstance(v, int) and -2 ** 31 <= v < 2 ** 31 for v in words)
                assert D.biquad_stable(words)
    for d in res.designs:
        assert max(d.worst_gain_db) <= 1e-9, d.rate


def fresh_check(res, rate_meas, left, right):
    """The designed tuning on a new excitation (another noise) through the
    same microphones, resampled to each rate and run through the stage,
    measured by a plain Welch estimate of its own."""
    x = excitation("noise", 1.5, rate_meas, seed=99)
    mics = pair(x, rate_meas, left, right, seed=5)
    for d in res.designs:
        m = D.resample(mics, rate_meas, d.rate)
        out = np.asarray(tavrorec.stage("calibration", m, d.rate, tuning=res.tuning))
        assert out.shape == m.shape and out.dtype == np.int16
        rms, worst, ph = response(out[:, 0], out[:, 1], d.rate, d.band)
        assert rms < MAG_RMS_DB and worst < MAG_WORST_DB and ph < PHASE_RMS_DEG, (d.rate, rms, worst, ph)


def filters(tuning):
    """The filters a tuning switches on: (mic, "fir" or section, rate) -> row."""
    out = {}
    for name, mic in tuning["calibration"].items():
        if mic["fir"]["on"]:
            out.update({(name, "fir", int(r)): list(v) for r, v in mic["fir"]["rows"].items()})
        for u, bq in enumerate(mic.get("biquads", [])):
            if bq["on"]:
                out.update({(name, u, int(r)): list(v) for r, v in bq["sets"].items()})
    return out


@pytest.mark.parametrize("kind,rate,lag", [("noise", 48000, 0), ("sweep", 48000, 6), ("noise", 44100, -4)])
def test_synthetic_microphones_are_matched_at_every_rate(kind, rate, lag):
    """lag: samples by which the right microphone hears the excitation later
    (earlier when negative), aligned by the right FIR around the bulk delay."""
    x = excitation(kind, 2.0, rate)
    mics = pair(x, rate)
    if lag:
        mics[:, 1] = pair(np.roll(x, lag), rate)[:, 1]
    res = D.design(D.Measurement(rate, mics))
    assert res.designs[0].group_delay[1]["correction_delay"] == pytest.approx(-lag, abs=0.3)
    assert_matched(res, kind)
    assert_storable(res, 128)
    # Matched to the left microphone: the left is left flat, a bare delay of
    # the bulk delay (scaled by the level the right one needs to not clip),
    # with no section on.
    for d in res.designs:
        left = np.array(d.fir[0])
        assert np.flatnonzero(left).tolist() == [D.BULK_DELAY], d.rate
        assert d.sections[0] == [None, None, None]
        assert d.group_delay[0]["fir"] == pytest.approx([D.BULK_DELAY] * 3, abs=1e-6)
    if kind == "noise" and rate == 48000:
        fresh_check(res, rate, LEFT, RIGHT)


def test_voice_recording_as_the_excitation():
    x, rate = voice()
    left = dict(level_db=0.0, peak=(3000, 5.0, 1.2), rolloff=(1, 60))
    right = dict(level_db=-2.0, tilt=(5000, -4.0), rolloff=(2, 90))
    mics = pair(x, rate, left, right, noise=0.5)
    # The recording holds nothing above about 20 kHz: the band stops at 16.
    res = D.design(D.Measurement(rate, mics), D.Options(band_high=16000))
    assert_matched(res, "voice")
    assert_storable(res, 128)
    with pytest.raises(D.DesignError, match=r"has no energy at .* within the band 100-21600 Hz"):
        D.design(D.Measurement(rate, mics))


def test_both_microphones_matched_to_a_reference():
    rate = 48000
    x = excitation("noise", 2.0, rate, seed=3)
    path = 7  # samples of acoustic path from the reference to the phone
    xd = np.concatenate([np.zeros(path), x[:-path]])
    left = dict(level_db=-6.0, peak=(3500, 3.0, 1.5), rolloff=(2, 70))
    right = dict(level_db=-4.0, tilt=(6000, -5.0), rolloff=(1, 60))
    mics = pair(xd, rate, left, right)
    ref = to16(x + np.random.default_rng(11).standard_normal(len(x)) * 3)
    res = D.design(D.Measurement(rate, mics, ref), D.Options(taps=256))
    assert res.estimate.common_delay == pytest.approx(path, abs=0.3)
    assert_matched(res, "reference")
    assert_storable(res, 256)
    for rate_k in D.RATES:
        for name in D.MIC_NAMES:
            v = res.verification[rate_k][name + "_reference"]
            a = v["after"]
            assert v["before"]["magnitude_db_rms"] > 0.5
            assert a["magnitude_db_rms"] < MAG_RMS_DB and a["magnitude_db_worst"] < MAG_WORST_DB, (rate_k, name, a)
            assert a["phase_deg_rms"] < PHASE_RMS_DEG, (rate_k, name, a)


def test_tuning_file_round_trips_through_the_tool(tmp_path):
    rate = 48000
    mics = pair(excitation("noise", 1.5, rate), rate)
    meas = write(tmp_path / "meas.wav", mics, rate)
    base = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "examples", "tuning-example.json")
    out, rep = tmp_path / "t.json", tmp_path / "rep"
    status, so, se = run_calibrate(meas, "--out", out, "--report", rep, "--taps", 96, "--base", base)
    assert status == 0, se
    written = json.loads(out.read_text())
    assert filters(tavrorec.Tuning.load(str(out)).to_dict()) == filters(written)
    assert written["tuning"]["right_polarity"] == 1 and written["tuning"]["ns_level"] == 2
    assert written["tuning"]["low_volume_gain_db"] == -5
    summary = json.loads((rep / "calibration.json").read_text())
    assert set(summary["rates"]) == {str(r) for r in D.RATES}
    after = summary["rates"]["48000"]["mismatch"]["left_right"]["after"]
    assert after["magnitude_db_rms"] < MAG_RMS_DB
    assert f"after {after['magnitude_db_rms']:.2f} dB RMS" in so
    assert (rep / "calibration.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The tool reads the file and filters exactly as the package's stage.
    r = run_tool("stage", "calibration", meas, tmp_path / "cal.wav", "--tuning", out)
    assert r.returncode == 0, r.stderr
    by_tool, _ = sf.read(str(tmp_path / "cal.wav"), dtype="int16")
    by_package = tavrorec.stage("calibration", mics, rate, tuning=tavrorec.Tuning.load(str(out)))
    assert np.array_equal(by_tool, np.asarray(by_package))
    assert not np.array_equal(by_tool, mics)
    # The file loads at every rate the chain runs, 8 kHz (no calibration) too.
    for rate_k in D.RATES + (D.RATE_8K,):
        short = write(tmp_path / f"in{rate_k}.wav", D.resample(mics[:rate // 4], rate, rate_k), rate_k)
        r = run_tool("process", short, tmp_path / f"out{rate_k}.wav", "--tuning", out, "--chain", "interview")
        assert r.returncode == 0, (rate_k, r.stderr)


def test_right_polarity_of_the_base_tuning_is_designed_for():
    """A right microphone wired inverted, with the tuning word that makes the
    chain invert it back ahead of calibration: the design sees it upright
    (its FIR's main tap positive) and keeps the word."""
    rate = 48000
    mics = pair(excitation("noise", 1.5, rate), rate).astype(np.int32)
    mics[:, 1] = -mics[:, 1]
    base = {"tuning": {"right_polarity": -1, "ns_level": 1}}
    res = D.design(D.Measurement(rate, mics.astype(np.int16)), base=base)
    assert res.tuning_dict["tuning"] == base["tuning"]
    assert_matched(res, "inverted")
    for d in res.designs:
        right = np.array(d.fir[1])
        assert right[np.argmax(np.abs(right))] > 0, d.rate
    upright = D.design(D.Measurement(rate, mics.astype(np.int16)))
    assert all(np.array(d.fir[1])[np.argmax(np.abs(d.fir[1]))] < 0 for d in upright.designs)


def test_tool_calibrate_command_runs_the_design(tmp_path):
    """`tavrorec calibrate` hands its arguments to the Python command and
    passes its exit status back."""
    rate = 48000
    meas = write(tmp_path / "meas.wav", pair(excitation("noise", 1.0, rate), rate), rate)
    env = dict(os.environ, TAVROREC_PYTHON=sys.executable, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    r = run_tool("calibrate", meas, "--out", tmp_path / "t.json", "--biquads", 1, env=env)
    assert r.returncode == 0, r.stderr
    assert "16000 Hz: right-left mismatch before" in r.stdout
    assert json.loads((tmp_path / "t.json").read_text())["calibration"]["right"]["biquads"][2]["on"] is False
    r = run_tool("calibrate", tmp_path / "missing.wav", "--out", tmp_path / "u.json", env=env)
    assert r.returncode == 1 and not (tmp_path / "u.json").exists()
    assert r.stderr.strip() == f"tavrorec: error: measurement '{tmp_path / 'missing.wav'}' does not exist"
    r = run_tool("calibrate", meas, env=env)
    assert r.returncode == 2 and "--out" in r.stderr
    # What the command needs, named in one line: a package that cannot be
    # imported (ahead of any installed one on the path) ...
    (tmp_path / "shadow" / "tavrorec").mkdir(parents=True)
    (tmp_path / "shadow" / "tavrorec" / "__init__.py").write_text("raise ImportError('built for another Python')\n")
    r = run_tool("calibrate", meas, "--out", tmp_path / "v.json",
                 env=dict(env, PYTHONPATH=str(tmp_path / "shadow") + os.pathsep + env["PYTHONPATH"]))
    assert r.returncode == 1 and not (tmp_path / "v.json").exists()
    assert r.stderr == ("tavrorec: error: calibrate needs the tavrorec Python package (built for another Python); "
                        "install it as the README says, or put it on PYTHONPATH\n")
    # ... and an interpreter that is not there.
    r = run_tool("calibrate", meas, "--out", tmp_path / "w.json", env=dict(env, TAVROREC_PYTHON="/nonexistent/python3"))
    assert r.returncode == 1 and not (tmp_path / "w.json").exists()
    assert r.stderr.startswith("tavrorec: error: calibrate cannot start the Python interpreter '/nonexistent/python3'")


def test_a_design_that_would_clip_is_lowered_and_does_not_clip():
    """Right microphone 6 dB quieter: matching it needs gain, so both are
    lowered at every rate (a warning with the figure); a full-scale sine
    where a cascade's gain is largest then passes the fixed-point stage
    without saturating, at the level the stored filters give."""
    rate = 48000
    x = excitation("noise", 1.5, rate)
    res = D.design(D.Measurement(rate, pair(x, rate, LEFT, dict(RIGHT, level_db=-6.0))))
    assert len(res.warnings) == len(D.RATES)
    for w, d in zip(res.warnings, res.designs):
        need = float(w.split("up to +")[1].split(" dB")[0])
        assert w.startswith(f"{d.rate} Hz: the design needs up to +")
        assert f"lowered by {-d.scale_db:.2f} dB" in w
        assert 6.0 < need < 15.0  # 8 dB of level and the peaks and tilts between them
        assert need == pytest.approx(-d.scale_db, abs=0.02)
        assert max(d.worst_gain_db) == pytest.approx(0.0, abs=0.01)
    assert_matched(res, "lowered")
    d = res.designs[0]
    for m in range(2):
        f0 = np.array([d.worst_gain_at[m]])
        H = D.fir_response(d.fir[m], f0, rate)
        for u in range(3):
            if d.sections[m][u] is not None:
                H = H * D.words_response(d.words[m][u], f0, rate)
        s = to16(32000 * np.sin(2 * np.pi * f0[0] * np.arange(rate // 2) / rate))
        y = np.asarray(tavrorec.stage("calibration", np.stack([s, s], 1), rate, tuning=res.tuning))[:, m]
        peak = int(np.max(np.abs(y[rate // 8:].astype(int))))
        assert peak < 32767
        assert peak == pytest.approx(32000 * abs(H[0]), rel=0.01, abs=3)
