"""Shared support of the package's tests: deterministic test signals, the
tavrorec tool (its path comes from the build, TAVROREC_TOOL) and its files."""

import os
import subprocess

import numpy as np
import pytest
import soundfile
from scipy.signal import lfilter

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLE_TUNING = os.path.join(ROOT, "tools", "examples", "tuning-example.json")
VOICE = "/usr/share/sounds/alsa/Front_Center.wav"


def speech_like(rate, channels, seconds, seed, level=6000.0):
    """Syllable-like harmonic bursts with a drifting pitch over a noise
    floor, louder and quieter passages; the right channel is the left one
    two samples later with noise of its own."""
    rng = np.random.RandomState(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    f0 = 140.0 + 40.0 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(f0) / rate
    voiced = sum(np.sin(k * phase) / k for k in range(1, 8))
    env = np.clip(np.sin(2 * np.pi * 2.5 * t), 0, None) ** 2 * np.where(np.sin(2 * np.pi * 0.3 * t) > 0, 1.0, 0.2)
    left = level * env * voiced + 120.0 * rng.randn(n)
    cols = [left]
    if channels == 2:
        cols.append(np.roll(left, 2) + 120.0 * rng.randn(n))
    x = np.stack(cols, axis=1)
    return np.clip(np.rint(x), -32768, 32767).astype(np.int16)


def wind_gusts(rate, seconds, seed, level=9000.0):
    """Strong low-frequency noise, independent between the two microphones."""
    rng = np.random.RandomState(seed)
    n = int(rate * seconds)
    w = lfilter([1.0], [1.0, -0.995], rng.randn(n, 2), axis=0)
    w *= level / np.std(w)
    return w


def windy_scene(seconds_each=2.0, seed=5):
    """48 kHz stereo: speech, then speech with wind, then speech again."""
    rate = 48000
    x = speech_like(rate, 2, 3 * seconds_each, seed).astype(np.float64)
    n = int(rate * seconds_each)
    x[n:2 * n] += wind_gusts(rate, seconds_each, seed + 1)
    return np.clip(np.rint(x), -32768, 32767).astype(np.int16), rate, n


@pytest.fixture(scope="session")
def tool():
    path = os.environ.get("TAVROREC_TOOL") or os.path.join(ROOT, "build", "release", "tools", "tavrorec")
    if not os.access(path, os.X_OK):
        pytest.fail(f"the tavrorec tool is not at {path}: build it (cmake --build build/release) or set TAVROREC_TOOL")
    return path


@pytest.fixture(scope="session")
def voice():
    if not os.path.exists(VOICE):
        pytest.fail(f"the voice recording {VOICE} is missing: install Debian's alsa-utils (bash cmake/install-deps.sh)")
    return VOICE


def run_tool(tool, *args):
    r = subprocess.run([tool, *map(str, args)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r


def read16(path):
    data, _ = soundfile.read(path, dtype="int16", always_2d=False)
    return data
