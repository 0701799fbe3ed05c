"""A synthetic two-microphone corpus with clean references, generated
deterministically: speech from espeak-ng and the alsa-utils voice
recordings, mixed with wind (independent between the microphones), steady
noise, car rumble and babble at several SNRs and levels, each microphone
with a response of its own.

Every recording NNNNN-KIND.wav (48 kHz, stereo, 16 bits) has its clean
reference NNNNN-KIND.ref.wav beside it: the same speech through the same
microphone responses, without noise. corpus.txt lists the pairs (for
tavrorec evaluate), corpus.json each file's scene. Recording i depends
only on the seed and i, so a larger corpus starts with the smaller one.
"""

from __future__ import annotations

import glob
import json
import math
import os
import shutil
import subprocess
import tempfile

import numpy as np
from scipy import signal

RATE = 48000
KINDS = ("quiet", "steady", "babble", "wind", "car", "wind-babble")
SNRS_DB = (0.0, 5.0, 10.0, 20.0)
ALSA_VOICES = "/usr/share/sounds/alsa"
# espeak-ng sentences, spoken by several voices at several pitches and speeds.
SENTENCES = (
    "The wind was strong on the hill, but we kept on walking toward the old tower.",
    "Please record a short message after the tone and press the button when you are done.",
    "Seven small boats sailed past the harbour before the storm arrived in the evening.",
    "Can you hear me clearly now, or should I move closer to the microphone?",
    "The concert started late, and the crowd was singing long before the band appeared.",
    "Turn left at the next corner, then follow the road along the river for two miles.",
    "We measured the level of the noise in every room of the building on Tuesday.",
    "A quiet voice in a loud street is the hardest thing to capture well.",
)
VOICES = (("en", 50, 160), ("en-us", 35, 150), ("en+f3", 60, 170), ("en+m3", 40, 140), ("en-gb-x-rp", 55, 175))


class CorpusError(Exception):
    pass


def _espeak(folder):
    exe = shutil.which("espeak-ng")
    if exe is None:
        raise CorpusError("the synthetic corpus needs espeak-ng (apt-get install espeak-ng)")
    # espeak-ng is an outside program: no sanitizer runtime preloaded into it
    # (a sanitized test run preloads one into the interpreter, and espeak-ng
    # hangs with it), and a bounded time.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    out = []
    for i, text in enumerate(SENTENCES):
        voice, pitch, speed = VOICES[i % len(VOICES)]
        for j in range(2):
            v, p, s = VOICES[(i + 2 * j) % len(VOICES)] if j else (voice, pitch, speed)
            path = os.path.join(folder, f"s{i}-{j}.wav")
            try:
                subprocess.run([exe, "-v", v, "-p", str(p), "-s", str(s), "-w", path, text], check=True, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=60)
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
                raise CorpusError(f"espeak-ng failed on voice {v}: {e}")
            out.append(path)
    return out


def _read_mono_48k(path):
    import soundfile as sf
    x, rate = sf.read(path, dtype="float64", always_2d=True)
    x = x.mean(axis=1)
    if rate != RATE:
        g = math.gcd(RATE, int(rate))
        x = signal.resample_poly(x, RATE // g, int(rate) // g)
    x = x - x.mean()
    # Trim leading and trailing silence, scale to a common active level.
    active = np.flatnonzero(np.abs(x) > 1e-3)
    if len(active):
        x = x[active[0]:active[-1] + 1]
    return x / (np.sqrt(np.mean(x * x)) + 1e-12)


def speech_sources():
    """The utterances (48 kHz mono, unit RMS): espeak-ng's sentences and the
    alsa-utils voice recordings. A missing tool or file is an error."""
    alsa = sorted(p for p in glob.glob(os.path.join(ALSA_VOICES, "*.wav")) if not p.endswith("Noise.wav"))
    if not alsa:
        raise CorpusError(f"the synthetic corpus needs the alsa-utils voice recordings in {ALSA_VOICES} "
                          "(apt-get install alsa-utils)")
    with tempfile.TemporaryDirectory(prefix="tavrorec-corpus-") as tmp:
        spoken = _espeak(tmp)
        return [_read_mono_48k(p) for p in spoken + alsa]


def _speech_track(rng, sources, n):
    """Utterances one after another with pauses, n samples."""
    out = np.zeros(n)
    pos = int(rng.uniform(0.1, 0.6) * RATE)
    while pos < n:
        u = sources[rng.randint(len(sources))] * 10 ** (rng.uniform(-4, 4) / 20)
        m = min(len(u), n - pos)
        out[pos:pos + m] += u[:m]
        pos += m + int(rng.uniform(0.2, 1.2) * RATE)
    return out


def _babble(rng, sources, n, talkers=6):
    out = np.zeros(n)
    for _ in range(talkers):
        t = np.concatenate([sources[rng.randint(len(sources))] for _ in range(1 + n // (RATE * 2))])
        start = rng.randint(len(t) - n + 1) if len(t) > n else 0
        seg = t[start:start + n]
        out[:len(seg)] += seg
    return out


def _pink(rng, n):
    spectrum = np.fft.rfft(rng.randn(n))
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum[1:] /= np.sqrt(f[1:] / 100.0)
    spectrum[0] = 0
    return np.fft.irfft(spectrum, n)


def _wind(rng, n):
    """Gusty low-frequency turbulence, one independent signal per microphone."""
    gust = signal.lfilter([1.0], [1.0, -0.99995], rng.randn(n))
    env = np.exp(1.5 * gust / (np.std(gust) + 1e-12))
    cols = []
    for _ in range(2):
        w = signal.lfilter([1.0], [1.0, -0.995], rng.randn(n)) * env
        cols.append(w)
    return np.stack(cols, axis=1)


def _rms(x):
    return float(np.sqrt(np.mean(np.square(x))))


# The two microphones: the left a gentle 50 Hz roll-off; the right a 70 Hz
# roll-off, a presence peak of +3 dB at 4 kHz, 1.5 dB less sensitive and
# reached 3 samples later.
def _mic_filters():
    left = [signal.butter(1, 50.0, "highpass", fs=RATE)]
    w0 = 2 * math.pi * 4000.0 / RATE
    a_gain = 10 ** (3.0 / 40.0)
    alpha = math.sin(w0) / (2 * 1.2)
    peak = ([1 + alpha * a_gain, -2 * math.cos(w0), 1 - alpha * a_gain],
            [1 + alpha / a_gain, -2 * math.cos(w0), 1 - alpha / a_gain])
    right = [signal.butter(1, 70.0, "highpass", fs=RATE), peak]
    return left, right


def _through_mics(stereo, responses=True):
    left, right = _mic_filters() if responses else ([], [])
    out = np.array(stereo, dtype=np.float64, copy=True)
    for b, a in left:
        out[:, 0] = signal.lfilter(b, a, out[:, 0])
    for b, a in right:
        out[:, 1] = signal.lfilter(b, a, out[:, 1])
    out[:, 1] = np.concatenate([np.zeros(3), out[:-3, 1]]) * 10 ** (-1.5 / 20)
    return out


def scene(index, seed, seconds, sources):
    """Recording `index`: (noisy, clean) float stereo arrays and its scene."""
    rng = np.random.RandomState((seed * 1_000_003 + index) % (2 ** 32))
    n = int(round(seconds * RATE))
    kind = KINDS[index % len(KINDS)]
    snr = SNRS_DB[(index // len(KINDS)) % len(SNRS_DB)]
    level = float(rng.uniform(-38.0, -20.0))   # speech RMS, dBFS
    speech = _speech_track(rng, sources, n)
    gain = 10 ** (level / 20) / (_rms(speech) + 1e-12)
    clean = _through_mics(np.stack([speech, speech], axis=1) * gain)
    if kind == "quiet":
        noise = np.stack([_pink(rng, n), _pink(rng, n)], axis=1)
        snr = 40.0
    elif kind == "steady":
        common = _pink(rng, n)
        noise = np.stack([common + 0.5 * _pink(rng, n), common + 0.5 * _pink(rng, n)], axis=1)
    elif kind == "babble":
        b = _babble(rng, sources, n)
        noise = np.stack([b, np.roll(b, 7) + 0.3 * _babble(rng, sources, n)], axis=1)
    elif kind == "car":
        r = signal.lfilter([1.0], [1.0, -0.998], rng.randn(n))
        noise = np.stack([r, 0.8 * r + 0.2 * signal.lfilter([1.0], [1.0, -0.998], rng.randn(n))], axis=1)
    elif kind == "wind":
        noise = _wind(rng, n)
        snr -= 10.0   # wind is louder than the speech it buries
    else:  # wind-babble
        b = _babble(rng, sources, n)
        b = np.stack([b, np.roll(b, 5)], axis=1)
        w = _wind(rng, n)
        noise = w / (_rms(w) + 1e-12) + 0.3 * b / (_rms(b) + 1e-12)
        snr -= 10.0
    # Wind is turbulence at each microphone's port, past its acoustic
    # response; the other noises reach the microphones as sound.
    noise = _through_mics(noise, responses=not kind.startswith("wind"))
    noise *= _rms(clean) / (_rms(noise) + 1e-12) * 10 ** (-snr / 20)
    return clean + noise, clean, {"kind": kind, "snr_db": snr, "speech_level_dbfs": level, "seconds": seconds}


def _to16(x):
    return np.clip(np.rint(x * 32768.0), -32768, 32767).astype(np.int16)


def make_corpus(folder, hours, seconds=10.0, seed=0):
    """Writes ceil(hours x 3600 / seconds) recordings and their references
    into folder; returns the recordings' paths."""
    import soundfile as sf
    count = max(1, int(math.ceil(hours * 3600.0 / seconds - 1e-9)))
    os.makedirs(folder, exist_ok=True)
    sources = speech_sources()
    files, listing, scenes = [], [], {}
    width = max(5, len(str(count - 1)))
    for i in range(count):
        noisy, clean, info = scene(i, seed, seconds, sources)
        name = f"{i:0{width}d}-{info['kind']}"
        sf.write(os.path.join(folder, name + ".wav"), _to16(noisy), RATE, subtype="PCM_16")
        sf.write(os.path.join(folder, name + ".ref.wav"), _to16(clean), RATE, subtype="PCM_16")
        files.append(os.path.join(folder, name + ".wav"))
        listing.append(f"{name}.wav\t{name}.ref.wav")
        scenes[name + ".wav"] = info
    with open(os.path.join(folder, "corpus.txt"), "w", encoding="utf-8") as f:
        f.write("# recording<TAB>clean reference (tavrorec evaluate corpus.txt ...)\n")
        f.write("\n".join(listing) + "\n")
    with open(os.path.join(folder, "corpus.json"), "w", encoding="utf-8") as f:
        json.dump({"rate": RATE, "channels": 2, "seed": seed, "seconds_each": seconds, "files": scenes}, f, indent=1)
    return files
