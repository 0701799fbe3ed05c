"""Shared fixtures of the calibration design tests: excitations, synthetic
microphones through known filters, files, the tool and the command."""

import contextlib
import io
import os
import subprocess

import numpy as np
import pytest
import soundfile as sf
from scipy import signal

from tavrorec import calibrate
from tavrorec import design as D

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
VOICE = "/usr/share/sounds/alsa/Front_Center.wav"


def excitation(kind, seconds, rate, seed=1, rms=3000.0):
    """White noise or a logarithmic sine sweep (20 Hz to 0.48 x rate)."""
    n = int(seconds * rate)
    if kind == "noise":
        return np.random.default_rng(seed).standard_normal(n) * rms
    if kind == "sweep":
        t = np.arange(n) / rate
        return signal.chirp(t, 20.0, t[-1], 0.48 * rate, method="logarithmic") * rms * np.sqrt(2)
    raise ValueError(kind)


def butter_hp(order, fc, rate):
    b, a = signal.butter(order, fc, "highpass", fs=rate)
    return np.concatenate([b, np.zeros(3 - len(b))]), np.concatenate([a, np.zeros(3 - len(a))])


def microphone(x, rate, level_db=0.0, peak=None, tilt=None, rolloff=None):
    """x through a microphone model: a level offset, a presence peak
    (fc, dB, Q), a high-frequency tilt (a high shelf: fc, dB) and a
    low-frequency roll-off (a Butterworth high-pass: order, fc)."""
    y = np.asarray(x, float) * 10 ** (level_db / 20)
    for kind, p in (("peak", peak), ("high_shelf", tilt)):
        if p is not None:
            ba = D.rbj(kind, p[0], p[1], p[2] if len(p) > 2 else 0.7, rate)
            y = signal.lfilter(ba[:3], [1.0, ba[3], ba[4]], y)
    if rolloff is not None:
        b, a = butter_hp(rolloff[0], rolloff[1], rate)
        y = signal.lfilter(b, a, y)
    return y


# The known microphones of the synthetic tests: each one has a presence peak,
# a low-frequency roll-off, a level offset and a high-frequency tilt.
LEFT = dict(level_db=0.0, peak=(3500, 4.0, 1.5), tilt=(7000, 1.5), rolloff=(2, 90))
RIGHT = dict(level_db=2.0, peak=(2500, 2.0, 1.0), tilt=(6000, -4.0), rolloff=(1, 60))


def butterworth_pair(x, rate, noise=3.0, seed=7):
    """Two microphones of plain Butterworth responses: the left a
    second-order high-pass at 120 Hz, the right 0.8 x a first-order low-pass
    at 12 kHz and a first-order high-pass at 250 Hz."""
    rng = np.random.default_rng(seed)
    b, a = signal.butter(2, 120, "highpass", fs=rate)
    left = signal.lfilter(b, a, x)
    b1, a1 = signal.butter(1, 12000, "lowpass", fs=rate)
    b2, a2 = signal.butter(1, 250, "highpass", fs=rate)
    right = 0.8 * signal.lfilter(b2, a2, signal.lfilter(b1, a1, x))
    y = np.stack([left, right], axis=1)
    return to16(y + rng.standard_normal(y.shape) * noise)


def pair(x, rate, left=LEFT, right=RIGHT, noise=3.0, seed=7):
    """Both microphones of x with independent sensor noise, as 16-bit pairs."""
    rng = np.random.default_rng(seed)
    y = np.stack([microphone(x, rate, **left), microphone(x, rate, **right)], axis=1)
    y = y + rng.standard_normal(y.shape) * noise
    return to16(y)


def to16(y):
    return np.clip(np.round(y), -32768, 32767).astype(np.int16)


def voice():
    """The alsa-utils voice recording (48 kHz mono) in 16-bit units."""
    if not os.path.exists(VOICE):
        pytest.fail(f"{VOICE} is missing: install Debian's alsa-utils package (bash cmake/install-deps.sh)")
    x, rate = sf.read(VOICE, dtype="float64")
    assert rate == 48000 and x.ndim == 1
    return x * 32768.0, rate


def write(path, data, rate, subtype="PCM_16"):
    sf.write(str(path), data, rate, subtype=subtype)
    return str(path)


def tool():
    """The tavrorec tool: TAVROREC_TOOL, else the release or sanitize build."""
    p = os.environ.get("TAVROREC_TOOL")
    cands = [p] if p else [os.path.join(REPO, "build", c, "tools", "tavrorec") for c in ("release", "sanitize")]
    for c in cands:
        if c and os.access(c, os.X_OK):
            return c
    pytest.fail("the tavrorec tool is not built (cmake --build build/release --target tavrorec) "
                "or TAVROREC_TOOL does not name it: " + ", ".join(str(c) for c in cands))


def run_tool(*args, env=None):
    return subprocess.run([tool(), *map(str, args)], capture_output=True, text=True, env=env)


def run_calibrate(*args):
    """The command in this process: (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = calibrate.main([str(a) for a in args])
        except SystemExit as e:
            status = e.code
    return status, out.getvalue(), err.getvalue()


def response(x, y, rate, band):
    """y relative to x over the band, measured independently of the design
    code: magnitude (dB) and phase (degrees) per Welch bin, RMS over a
    logarithmic frequency axis and worst bin."""
    nper = int(round(2048 * rate / 48000))
    f, pxx = signal.welch(x.astype(float), rate, nperseg=nper)
    _, pxy = signal.csd(x.astype(float), y.astype(float), rate, nperseg=nper)
    H = pxy / pxx
    sel = (f >= band[0]) & (f <= band[1])
    w = 1.0 / f[sel]
    w = w / w.sum()
    db = 20 * np.log10(np.abs(H[sel]))
    deg = np.degrees(np.angle(H[sel]))
    return (float(np.sqrt(np.sum(w * db ** 2))), float(np.max(np.abs(db))),
            float(np.sqrt(np.sum(w * deg ** 2))))
