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

from design_support import (LEFT, RIGHT, butterworth_pair, excitation, microphone, pair, response, run_calibrate,
                            run_tool, to16, tool, voice, write)

MAG_RMS_DB, MAG_WORST_DB, PHASE_RMS_DEG = 0.5, 1.5, 5.0


def assert_matched(res, what):
    """Every rate code's left-right mismatch after the fixed-point stage is
    within the figures, and was clearly outside them before; the pair is
    upright and is not taken for inverted."""
    assert [d.rate for d in res.designs] == list(D.RATES)
    assert res.notes == [] and res.tuning.right_polarity == 1, (what, res.notes)
    assert res.polarity["left"]["measured"] == res.polarity["right"]["measured"] == 1, what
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
        # No 8000 Hz rows: the chain skips calibration there.
        assert sorted(fir["rows"]) == sorted(str(r) for r in D.RATES)
        for row in fir["rows"].values():
            assert len(row) == taps and all(isinstance(v, int) and -32768 <= v <= 32767 for v in row)
            assert sum(abs(v) for v in row) < 65536  # a full-scale input cannot wrap the accumulator
        for bq in cal[name]["biquads"]:
            assert sorted(bq.get("sets", {})) == (sorted(str(r) for r in D.RATES) if bq["on"] else [])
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


# Microphone pairs of the polarity cases, built from one excitation at 48 kHz:
# plain Butterworth responses, a presence peak against a dip, and both
# microphones matched to a flat reference microphone.
PEAK = dict(peak=(1500, 8.0, 2.0))
DIP = dict(peak=(2500, -8.0, 1.5))


def polarity_pair(kind, x, rate):
    """(microphones, reference or None) of one pair of the polarity cases."""
    if kind == "butterworth":
        return butterworth_pair(x, rate), None
    if kind == "peak-dip":
        return pair(x, rate, PEAK, DIP), None
    ref = to16(x + np.random.default_rng(11).standard_normal(len(x)) * 3)
    return pair(x, rate, dict(LEFT, level_db=-6.0), dict(RIGHT, level_db=-4.0)), ref


def negate(mics, channel):
    out = mics.astype(np.int32)
    out[:, channel] = -out[:, channel]
    return np.clip(out, -32768, 32767).astype(np.int16)


_UPRIGHT = {}


def upright_design(kind):
    """The design of the pair as wired upright, once per pair."""
    if kind not in _UPRIGHT:
        rate = 48000
        mics, ref = polarity_pair(kind, excitation("noise", 3.0, rate), rate)
        _UPRIGHT[kind] = D.design(D.Measurement(rate, mics, ref))
    return _UPRIGHT[kind]


@pytest.mark.parametrize("kind,inverted,base_polarity,word,left_negated,note", [
    # The right microphone inverted: the polarity word inverts it back.
    ("butterworth", [1], None, -1, False,
     "the right microphone's polarity is reversed against the left microphone (from the cross spectrum): "
     "right_polarity -1 written, so the chain inverts it ahead of calibration"),
    ("peak-dip", [1], None, -1, False, "right_polarity -1 written, so the chain"),
    # A base tuning that inverts an upright right microphone: the word is
    # set back to 1.
    ("butterworth", [], -1, 1, False,
     "the right microphone's polarity is upright against the left microphone (from the cross spectrum): "
     "right_polarity 1 written in place of the base tuning's -1"),
    # A base tuning whose word already inverts the inverted microphone: kept.
    ("peak-dip", [1], -1, -1, False, "the base tuning's right_polarity -1 inverts it ahead of calibration"),
    # Matched to a reference: the left microphone has no polarity word, so
    # its FIR carries the sign; the right one takes the word.
    ("reference", [0], None, 1, True,
     "the left microphone's polarity is reversed against the reference (from the cross spectrum): "
     "the chain has no polarity word for it, so its calibration FIR carries the sign"),
    ("reference", [0, 1], None, -1, True, "right_polarity -1 written"),
], ids=["butterworth", "peak-dip", "base-inverts-upright", "base-inverts-inverted", "reference-left",
        "reference-both"])
def test_reversed_polarity_designs_as_well_as_upright(kind, inverted, base_polarity, word, left_negated, note):
    """A microphone wired inverted is found from the cross spectrum and
    designed as if upright: the filters are the upright design's (the left
    FIR negated where it carries the sign), the polarity word is the one
    that hands calibration an upright right microphone, one line says so,
    and a new excitation through the same microphones, run through the
    polarity step and the fixed-point stage, is matched within the same
    bounds as the upright pair at every rate, and so is it through the
    whole chain, which applies the polarity word on its own."""
    rate = 48000
    upright = upright_design(kind)
    mics, ref = polarity_pair(kind, excitation("noise", 3.0, rate), rate)
    for c in inverted:
        mics = negate(mics, c)
    base = None if base_polarity is None else {"tuning": {"right_polarity": base_polarity, "ns_level": 1}}
    res = D.design(D.Measurement(rate, mics, ref), base=base)
    assert res.tuning.right_polarity == word
    assert (res.tuning_dict.get("tuning", {}).get("right_polarity", 1)) == word
    if base:
        assert res.tuning_dict["tuning"]["ns_level"] == 1
    assert len(res.notes) == len(inverted) + (base_polarity == -1 and 1 not in inverted), res.notes
    assert any(note in n for n in res.notes), res.notes
    assert res.polarity["left"]["measured"] == (-1 if 0 in inverted else 1)
    assert res.polarity["right"]["measured"] == (-1 if 1 in inverted else 1)
    for d, u in zip(res.designs, upright.designs):
        assert d.fir[0] == ([-v for v in u.fir[0]] if left_negated else u.fir[0]), d.rate
        assert d.fir[1] == u.fir[1] and d.words == u.words, d.rate
    # A new excitation through the microphones as wired.
    x = excitation("noise", 1.5, rate, seed=99)
    fresh, fresh_ref = polarity_pair(kind, x, rate)
    for c in inverted:
        fresh = negate(fresh, c)
    for d in res.designs:
        m = D.resample(fresh, rate, d.rate)
        if word == -1:  # the chain's polarity step ahead of calibration
            m = negate(m, 1)
        out = np.asarray(tavrorec.stage("calibration", m, d.rate, tuning=res.tuning))
        rms, worst, ph = response(out[:, 0], out[:, 1], d.rate, d.band)
        assert rms < MAG_RMS_DB and worst < MAG_WORST_DB and ph < PHASE_RMS_DEG, (d.rate, rms, worst, ph)
        # The whole chain applies the word itself (its record stage sets one
        # level for both channels; wind noise reduction and the multiband
        # compressor are off).
        whole = np.asarray(tavrorec.process(D.resample(fresh, rate, d.rate), d.rate, wind=False, ns_level=0,
                                            tuning=res.tuning))
        rms, worst, ph = response(whole[:, 0], whole[:, 1], d.rate, d.band)
        assert rms < MAG_RMS_DB and worst < MAG_WORST_DB and ph < PHASE_RMS_DEG, ("chain", d.rate, rms, worst, ph)
        if fresh_ref is not None:
            r = D.resample(fresh_ref, rate, d.rate)
            for c in range(2):
                _, _, ph_ref = response(r, out[:, c], d.rate, d.band)
                assert ph_ref < 30.0, (d.rate, c, ph_ref)  # upright to the reference (the path's delay aside)
        v, vu = res.verification[d.rate]["left_right"]["after"], upright.verification[d.rate]["left_right"]["after"]
        assert v["magnitude_db_rms"] < MAG_RMS_DB and v["phase_deg_rms"] < PHASE_RMS_DEG, (d.rate, v)
        assert v["magnitude_db_worst"] == pytest.approx(vu["magnitude_db_worst"], abs=0.05), d.rate


def test_the_command_says_what_it_found_about_polarity(tmp_path):
    """One line on the output, the report's polarity field and the written
    word, for a right microphone wired inverted."""
    rate = 48000
    mics = negate(pair(excitation("noise", 1.5, rate), rate), 1)
    out, rep = tmp_path / "t.json", tmp_path / "rep"
    status, so, se = run_calibrate(write(tmp_path / "m.wav", mics, rate), "--out", out, "--report", rep)
    assert status == 0, se
    line = ("tavrorec: the right microphone's polarity is reversed against the left microphone (from the cross "
            "spectrum): right_polarity -1 written, so the chain inverts it ahead of calibration")
    assert so.splitlines().count(line) == 1 and sum("polarity" in l for l in so.splitlines()) == 1, so
    assert json.loads(out.read_text())["tuning"]["right_polarity"] == -1
    report = json.loads((rep / "calibration.json").read_text())
    assert report["polarity"]["right"] == {"measured": -1, "base_right_polarity": None, "right_polarity": -1,
                                           "handled_by": "right_polarity"}
    assert report["notes"] == [line[len("tavrorec: "):]]
    # "Before" is the pair as recorded (inverted), "after" the chain's view.
    v = report["rates"]["48000"]["mismatch"]["left_right"]
    assert v["before"]["phase_deg_rms"] > 150 and v["after"]["phase_deg_rms"] < PHASE_RMS_DEG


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
    # A file in the working folder cannot take the place of a package.
    (tmp_path / "cwd").mkdir()
    (tmp_path / "cwd" / "numpy.py").write_text("raise SystemExit('numpy.py of the working folder ran')\n")
    r = subprocess.run([tool(), "calibrate", meas, "--out", tmp_path / "c.json", "--biquads", "0"], env=env,
                       cwd=tmp_path / "cwd", capture_output=True, text=True)
    assert r.returncode == 0 and (tmp_path / "c.json").exists(), r.stderr
    # ... and an interpreter that is not there.
    r = run_tool("calibrate", meas, "--out", tmp_path / "w.json", env=dict(env, TAVROREC_PYTHON="/nonexistent/python3"))
    assert r.returncode == 1 and not (tmp_path / "w.json").exists()
    assert r.stderr.startswith("tavrorec: error: calibrate cannot start the Python interpreter '/nonexistent/python3'")


def test_installed_tool_runs_the_package_installed_beside_it(tmp_path):
    """cmake --install puts the tool and the package under one prefix: the
    installed tool's calibrate command runs that package (not the build
    tree's), without PYTHONPATH and from any folder, and says where it
    looked when the package is missing there."""
    build = os.path.dirname(os.path.dirname(os.path.realpath(tool())))
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        pytest.fail(f"the tool {tool()} is not in a CMake build tree ({build}): cannot install it")
    prefix = tmp_path / "prefix"
    r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    installed = prefix / "bin" / "tavrorec"
    packages = [p for p in prefix.rglob("tavrorec/__init__.py")]
    assert len(packages) == 1, packages
    package = packages[0].parent
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["TAVROREC_PYTHON"] = sys.executable
    rate = 48000
    meas = write(tmp_path / "meas.wav", pair(excitation("noise", 1.0, rate), rate), rate)
    r = subprocess.run([installed, "calibrate", meas, "--out", tmp_path / "t.json", "--biquads", "0"], env=env,
                       cwd=tmp_path, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert json.loads((tmp_path / "t.json").read_text())["calibration"]["right"]["fir"]["on"] is True
    # The very package of the prefix runs.
    (package / "calibrate.py").write_text("import sys\n\ndef main(argv):\n    print(__file__, argv)\n    return 7\n")
    r = subprocess.run([installed, "calibrate", "x"], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert r.returncode == 7 and r.stdout == f"{os.path.realpath(package / 'calibrate.py')} ['x']\n", (r.stdout, r.stderr)
    # Only an empty folder left: named, with what to do.
    for f in package.iterdir():
        if f.is_file():
            f.unlink()
    r = subprocess.run([installed, "calibrate", meas, "--out", tmp_path / "u.json"], env=env, cwd=tmp_path,
                       capture_output=True, text=True)
    assert r.returncode == 1 and not (tmp_path / "u.json").exists()
    assert r.stderr.startswith("tavrorec: error: calibrate needs the tavrorec Python package ("), r.stderr
    assert r.stderr.endswith(f"it is not installed beside this tool (in {os.path.realpath(package.parent)}); "
                             "install it as the README says, or put it on PYTHONPATH\n"), r.stderr


@pytest.mark.parametrize("per_rate", [False, True], ids=["one-level", "level-per-rate"])
def test_a_design_that_would_clip_is_lowered_and_does_not_clip(per_rate):
    """Right microphone 6 dB quieter: matching it needs gain, so both are
    lowered (a warning with the figure): by default by one cut at every
    rate, the largest any rate needs, so that the left microphone (left
    flat) comes out at the same level at every rate; with level_per_rate
    each rate by its own need. A full-scale sine where a cascade's gain is
    largest then passes the fixed-point stage without saturating, at the
    level the stored filters give."""
    rate = 48000
    x = excitation("noise", 1.5, rate)
    meas = D.Measurement(rate, pair(x, rate, LEFT, dict(RIGHT, level_db=-6.0)))
    res = D.design(meas, D.Options(level_per_rate=per_rate))
    each = res if per_rate else D.design(meas, D.Options(level_per_rate=True))
    needs = [-d.scale_db for d in each.designs]  # the cut each rate needs itself
    assert 6.0 < min(needs) and max(needs) < 15.0  # 8 dB of level and the peaks and tilts between them
    assert max(needs) - min(needs) > 0.5  # the rates need different cuts
    if per_rate:
        assert len(res.warnings) == len(D.RATES)
        for w, d, need in zip(res.warnings, res.designs, needs):
            got = float(w.split("up to +")[1].split(" dB")[0])
            assert w.startswith(f"{d.rate} Hz: the design needs up to +")
            assert f"lowered by {-d.scale_db:.2f} dB at this rate" in w
            assert got == pytest.approx(-d.scale_db, abs=0.02)
            assert max(d.worst_gain_db) == pytest.approx(0.0, abs=0.01)
    else:
        cut = max(needs)
        worst = D.RATES[int(np.argmax(needs))]
        assert res.warnings == [res.warnings[0]] and res.warnings[0].startswith(f"{worst} Hz: the design needs up to +")
        assert f"lowered by {cut:.2f} dB at every rate" in res.warnings[0]
        assert [d.scale_db for d in res.designs] == pytest.approx([-cut] * len(D.RATES), abs=0.001)
        assert max(res.designs[int(np.argmax(needs))].worst_gain_db) == pytest.approx(0.0, abs=0.01)
        assert all(max(d.worst_gain_db) <= 1e-9 for d in res.designs)
        # The flat left microphone: one tap, the same at every rate.
        assert len({d.fir[0][D.BULK_DELAY] for d in res.designs}) == 1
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


def test_filters_without_an_8000_row_are_off_at_8000_only(tmp_path):
    """A tuning with the FIR and a section on but rows only at 48000 Hz: at
    8000 Hz, where the chain skips calibration, it loads (the chains run,
    and the calibration stage on its own passes the audio, as the chain
    does); at another rate the missing row is still refused."""
    taps = [0] * 20
    taps[16] = 16384
    tuning = {"calibration": {
        "left": {"fir": {"on": True, "taps": 20, "rows": {"48000": taps}}},
        "right": {"fir": {"on": True, "taps": 20, "rows": {"48000": taps}},
                  "biquads": [{"on": True, "sets": {"48000": [1 << 29, 0, 0, 0, 0]}}]}}}
    path = tmp_path / "t.json"
    path.write_text(json.dumps(tuning))
    x = to16(np.stack([excitation("noise", 0.5, 8000, seed=2), excitation("noise", 0.5, 8000, seed=3)], 1))
    for chain in tavrorec.CHAINS:
        out = tavrorec.process(x, 8000, chain=chain, tuning=tuning)
        assert out.shape == x.shape, chain
    assert np.array_equal(np.asarray(tavrorec.stage("calibration", x, 8000, tuning=tuning)), x)
    wav = write(tmp_path / "in8000.wav", x, 8000)
    for args in (["process", wav, tmp_path / "o.wav"], ["stage", "calibration", wav, tmp_path / "c.wav"]):
        r = run_tool(*args, "--tuning", path)
        assert r.returncode == 0, (args, r.stderr)
    by_tool, _ = sf.read(str(tmp_path / "c.wav"), dtype="int16")
    assert np.array_equal(by_tool, x)
    x16 = D.resample(x, 8000, 16000)
    with pytest.raises(ValueError, match=r"calibration.left.fir.rows: no row for 16000 Hz \(the FIR is on\)"):
        tavrorec.process(x16, 16000, tuning=tuning)
    tuning["calibration"]["left"]["fir"]["on"] = tuning["calibration"]["right"]["fir"]["on"] = False
    with pytest.raises(ValueError, match=r"calibration.right.biquads\[0\].sets: no set for 16000 Hz"):
        tavrorec.stage("calibration", x16, 16000, tuning=tuning)
    r = run_tool("process", write(tmp_path / "in16000.wav", x16, 16000), tmp_path / "o16.wav", "--tuning", path)
    assert r.returncode == 1 and "calibration.left.fir.rows: no row for 16000 Hz" in r.stderr
