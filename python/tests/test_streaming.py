"""A Chain fed blocks of any lengths, in any order, gives the stream of one
call: its output, with the tail flush() returns, is the chain's raw stream
(process with align=False) and, past the latency, the aligned output."""

import numpy as np
import pytest

import tavrorec
from conftest import EXAMPLE_TUNING, speech_like, windy_scene

CONFIGS = [
    ("standard 48 kHz stereo, wind, ns 2, tuning", 48000, 2, dict(ns_level=2, tuning=EXAMPLE_TUNING)),
    ("standard 44.1 kHz mono, ns 4", 44100, 1, dict(ns_level=4)),
    ("interview 16 kHz stereo", 16000, 2, dict(chain="interview", tuning=EXAMPLE_TUNING)),
    ("low-volume 8 kHz mono", 8000, 1, dict(chain="low-volume", low_volume_db=-9)),
]


def random_blocks(x, seed):
    """Splits x into blocks of random lengths: empty ones, single pairs,
    short and long ones, and one longer than the front end's largest block."""
    rng = np.random.RandomState(seed)
    cuts, pos = [], 0
    while pos < len(x):
        kind = rng.randint(6)
        n = [0, 1, rng.randint(2, 64), rng.randint(64, 2000), rng.randint(2000, 6000), 20000][kind]
        cuts.append(x[pos:pos + n])
        pos += n
    return cuts


@pytest.mark.parametrize("what,rate,channels,opts", CONFIGS, ids=[c[0] for c in CONFIGS])
def test_blocks_of_any_length_give_the_stream_of_one_call(what, rate, channels, opts):
    if rate == 48000:
        x, rate, _ = windy_scene(1.0)
    else:
        x = speech_like(rate, channels, 3.0, seed=rate)
    if channels == 1:
        x = x[:, 0]
    raw = tavrorec.process(x, rate, align=False, **opts)
    aligned = tavrorec.process(x, rate, **opts)
    streams = []
    with tavrorec.Chain(rate, channels, **opts) as chain:
        for seed in (1, 2):  # flush() starts a new stream: the second one is the same
            blocks = random_blocks(x, seed + rate)
            outs = [chain.process(b) for b in blocks]
            assert [len(o) for o in outs] == [len(b) for b in blocks]
            tail = chain.flush()
            assert len(tail) == chain.latency
            streams.append(np.concatenate(outs + [tail]))
        latency, parts = chain.latency, chain.latency_parts
    for stream in streams:
        np.testing.assert_array_equal(stream[:len(x)], raw)
        np.testing.assert_array_equal(stream[latency:], aligned)
    assert sum(parts.values()) == latency
    assert not np.array_equal(raw, aligned)


def test_latency_and_parts_are_the_tools():
    with tavrorec.Chain(48000, 2, ns_level=1, tuning=EXAMPLE_TUNING) as c:
        assert c.latency == 1936
        assert list(c.latency_parts.items()) == [("re-framing", 512), ("calibration FIR", 16),
                                                 ("wind noise reduction", 512), ("record stage", 512),
                                                 ("multiband compressor", 384)]
    with tavrorec.Chain(8000, 1, chain="interview") as c:
        assert c.latency_parts == {"re-framing": 256, "record stage": 256}


def test_reset_starts_the_stream_again():
    x = speech_like(48000, 2, 1.0, seed=8)
    with tavrorec.Chain(48000, 2, ns_level=3) as c:
        first = c.process(x)
        c.process(speech_like(48000, 2, 0.5, seed=9))
        c.reset()
        np.testing.assert_array_equal(c.process(x), first)


def test_float_blocks_stream_like_int16_blocks():
    x = speech_like(32000, 2, 1.0, seed=2)
    with tavrorec.Chain(32000, 2) as c:
        ref = np.concatenate([c.process(x), c.flush()])
    with tavrorec.Chain(32000, 2) as c:
        outs = [c.process(b.astype(np.float32) / 32768) for b in random_blocks(x, 3)]
        tail = c.flush()
    assert all(o.dtype == np.float32 for o in outs) and tail.dtype == np.float32
    np.testing.assert_array_equal(np.rint(np.concatenate(outs + [tail]) * 32768), ref)
