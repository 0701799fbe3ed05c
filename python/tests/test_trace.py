"""The trace of a run: level envelopes and gain per 10 ms, and the wind
noise reduction state per processing frame, read without changing the
output."""

import numpy as np
import pytest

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


def _blocks(x, seed):
    """x in blocks of random lengths, some longer than the front end's
    largest block, some shorter than a processing frame."""
    rng = np.random.RandomState(seed)
    out, pos = [], 0
    while pos < len(x):
        n = [0, 1, rng.randint(2, 600), rng.randint(600, 5000), 20000][rng.randint(5)]
        out.append(x[pos:pos + n])
        pos += n
    return out


def _same_trace(a, b):
    # (The descriptions differ in the block: a Chain's blocks are its caller's.)
    for field in ("rate", "window", "latency", "latency_parts"):
        assert getattr(a, field) == getattr(b, field), field
    for field in ("time", "input_db", "output_db", "gain_db"):
        np.testing.assert_array_equal(getattr(a, field), getattr(b, field), err_msg=field)
    assert (a.wind is None) == (b.wind is None)
    if a.wind is not None:
        for field in WIND_FIELDS:
            np.testing.assert_array_equal(getattr(a.wind, field), getattr(b.wind, field), err_msg=field)


WIND_FIELDS = ("time", "decision", "sign_test_wind", "balance", "transition_state", "level", "strength", "active")


def test_a_streaming_chain_gives_the_trace_of_one_call():
    x, rate, n = windy_scene(1.5)
    # process() runs whole blocks of 10 ms, the last one padded with
    # silence: 215,990 pairs are 450 blocks, whose padding completes no
    # processing frame beyond the 421 the stream's own pairs complete.
    x = x[:-10]
    raw, whole = tavrorec.process(x, rate, ns_level=2, align=False, trace=True)
    _, aligned = tavrorec.process(x, rate, ns_level=2, trace=True)
    with tavrorec.Chain(rate, 2, ns_level=2, trace=True) as chain:
        out = [chain.process(b) for b in _blocks(x, 7)]
        tr = chain.trace()
        np.testing.assert_array_equal(np.concatenate(out), raw)  # the trace leaves the stream alone
        _same_trace(tr, whole)
        assert not tr.aligned and len(tr.wind.time) == len(x) // 512 and tr.wind.active.any()
        assert tr.description.startswith("chain standard") and "wind on" in tr.description

        # flush() ends the stream: its trace then has the tail too, and the
        # wind state matches the aligned call, which feeds the same tail.
        tail = chain.flush()
        ended = chain.trace()
        for field in WIND_FIELDS:
            np.testing.assert_array_equal(getattr(ended.wind, field), getattr(aligned.wind, field), err_msg=field)
        stream = np.concatenate(out + [tail])
        window = rate // 100
        assert len(ended.output_db) == len(stream) // window
        seg = stream[window * 9:window * 10].astype(np.float64)
        assert ended.output_db[9] == 10 * np.log10(np.mean(seg ** 2) / 32768.0 ** 2)
        np.testing.assert_array_equal(ended.input_db[:len(whole.input_db)], whole.input_db)

        # The next stream starts a trace of its own.
        chain.process(x[:5000])
        again = chain.trace()
        assert len(again.input_db) == 5000 // window and len(again.wind.time) == 5000 // 512
        chain.reset()
        assert len(chain.trace().input_db) == 0 and len(chain.trace().wind.time) == 0


def test_streaming_traces_of_other_chains_and_rates():
    x = speech_like(16000, 1, 1.0, seed=8)
    _, whole = tavrorec.process(x, 16000, chain="interview", align=False, trace=True)
    with tavrorec.Chain(16000, 1, chain="interview", trace=True) as chain:
        for b in _blocks(x, 9):
            chain.process(b)
        _same_trace(chain.trace(), whole)
        assert chain.trace().wind is None
    with tavrorec.Chain(48000, 2) as chain:
        chain.process(speech_like(48000, 2, 0.1, seed=3))
        with pytest.raises(RuntimeError, match="trace=True"):
            chain.trace()
