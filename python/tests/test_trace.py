"""The trace of a run: level envelopes and gain per 10 ms, and the wind
noise reduction state per processing frame, read without changing the
output."""

import numpy as np

import tavrorec
from conftest import speech_like, windy_scene


def test_wind_state_follows_the_wind_and_leaves_the_output_alone():
    x, rate, n = windy_scene(2.0)
    y, tr = tavrorec.process(x, rate, ns_level=2, trace=True)
    np.testing.assert_array_equal(y, tavrorec.process(x, rate, ns_level=2))
    w = tr.wind
    assert w is not None
    assert len(w.time) == len(w.decision) == len(w.transition_state) == len(w.active)
    assert np.all(np.diff(w.time) > 0)
    frame = 512 / rate
    np.testing.assert_allclose(w.time[:3], [frame, 2 * frame, 3 * frame])
    t0, t1 = n / rate, 2 * n / rate
    before = w.time < t0 - 0.2
    windy = (w.time > t0 + 0.5) & (w.time < t1)
    assert not w.sign_test_wind[before].any() and not w.active[before].any()
    assert w.sign_test_wind[windy].mean() > 0.5
    assert w.active[windy].any() and w.strength[windy].max() > 0
    assert set(np.unique(w.decision)) <= set(range(6))
    assert tr.latency == 1920 and tr.aligned and "wind on" in tr.description


def test_levels_and_gain():
    x = speech_like(16000, 2, 1.0, seed=3)
    x[8000:8800] = 0  # digital silence
    y, tr = tavrorec.process(x, 16000, chain="interview", trace=True)
    assert tr.wind is None and tr.window == 160
    assert len(tr.input_db) == len(tr.output_db) == len(tr.time) == 100
    seg = x[160 * 7:160 * 8].astype(np.float64)
    assert abs(tr.input_db[7] - 10 * np.log10(np.mean(seg ** 2) / 32768.0 ** 2)) < 1e-9
    seg = y[160 * 7:160 * 8].astype(np.float64)
    assert abs(tr.output_db[7] - 10 * np.log10(np.mean(seg ** 2) / 32768.0 ** 2)) < 1e-9
    assert tr.input_db[51] == -np.inf and np.isnan(tr.gain_db[51])
    ok = np.isfinite(tr.gain_db)
    np.testing.assert_allclose(tr.gain_db[ok], tr.output_db[ok] - tr.input_db[ok])
    np.testing.assert_allclose(tr.time[:3], [0, 0.01, 0.02])


def test_no_wind_state_where_wind_noise_reduction_does_not_run():
    x = speech_like(48000, 2, 0.5, seed=3)
    assert tavrorec.process(x, 48000, wind=False, trace=True)[1].wind is None
    assert tavrorec.process(x[:, :1], 48000, chain="low-volume", trace=True)[1].wind is None
    assert tavrorec.process(speech_like(44100, 2, 0.5, seed=3), 44100, trace=True)[1].wind is None
