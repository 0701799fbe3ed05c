"""Per-file metrics of a recording before and after the chain, with NumPy and
SciPy: loudness and loudness range (ITU-R BS.1770 K-weighting and gating,
EBU Tech 3342 range), peak and full-scale samples, noise floor, band levels
(overall and in the frames the wind detector marked), seconds of wind, gain
modulation, spectral tilt, latency, and with a clean reference the SNR,
segmental SNR and log-spectral distance.

Signals are float arrays with 1.0 at full scale, shape (frames,) or
(frames, channels). Levels in dBFS are mean powers relative to a full-scale
square wave (a full-scale sine is -3.01 dBFS), floored at -150 dBFS for
digital silence. A value that is not defined for a signal (the loudness of
a recording shorter than one 400 ms block, the wind levels where wind noise
reduction did not run) is NaN.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
from scipy import signal

FLOOR_DB = -150.0
SPEECH_BAND = (300.0, 3400.0)
LOW_BAND = (0.0, 200.0)


def _as2d(x):
    x = np.asarray(x, dtype=np.float64)
    return x.reshape(-1, 1) if x.ndim == 1 else x


def _db(power):
    """10 log10 of a mean power, floored for digital silence."""
    p = np.asarray(power, dtype=np.float64)
    with np.errstate(divide="ignore"):
        return np.maximum(10.0 * np.log10(p), FLOOR_DB)


# ------------------------------------------------------------ BS.1770 loudness
def k_weighting(rate):
    """The two K-weighting sections (pre-filter shelf, RLB high-pass) as
    ((b, a), (b, a)) at this rate: the analog prototypes behind the 48 kHz
    coefficients of BS.1770, mapped by the bilinear transform, so that at
    48 kHz they are the published ones."""
    # High-frequency shelf: +4 dB above about 1.7 kHz.
    f0, gain_db, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = math.tan(math.pi * f0 / rate)
    vh = 10.0 ** (gain_db / 20.0)
    vb = vh ** 0.4996667741545416
    a0 = 1.0 + k / q + k * k
    shelf_b = np.array([(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0])
    shelf_a = np.array([1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0])
    # Revised low-frequency B curve: a second-order high-pass near 38 Hz.
    f0, q = 38.13547087602444, 0.5003270373238773
    k = math.tan(math.pi * f0 / rate)
    a0 = 1.0 + k / q + k * k
    hp_b = np.array([1.0, -2.0, 1.0])
    hp_a = np.array([1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0])
    return (shelf_b, shelf_a), (hp_b, hp_a)


def k_weighted(x, rate):
    """The signal through the K-weighting filter at 48 kHz, shape (frames,
    channels): other rates are resampled to 48 kHz first (polyphase), so the
    weighting is the standard's response at every rate (a bilinear mapping
    of the filters to 16 kHz would bend the shelf by 0.04 dB at 1 kHz)."""
    x = _as2d(x)
    if rate != 48000:
        g = math.gcd(48000, int(rate))
        x = signal.resample_poly(x, 48000 // g, int(rate) // g, axis=0, window=("kaiser", 10.0))
    (b1, a1), (b2, a2) = k_weighting(48000)
    return signal.lfilter(b2, a2, signal.lfilter(b1, a1, x, axis=0), axis=0)


def _block_power(y, rate, block_s, step_s):
    """Mean square per channel of the K-weighted signal y in blocks of
    block_s seconds every step_s seconds: shape (blocks, channels)."""
    block = int(round(block_s * rate))
    step = int(round(step_s * rate))
    if y.shape[0] < block:
        return np.zeros((0, y.shape[1]))
    c = np.concatenate([np.zeros((1, y.shape[1])), np.cumsum(y * y, axis=0)])
    starts = np.arange(0, y.shape[0] - block + 1, step)
    return (c[starts + block] - c[starts]) / block


def _block_loudness(z):
    # Every channel of a mono or stereo recording weighs 1.0 (left, right).
    with np.errstate(divide="ignore"):
        return -0.691 + 10.0 * np.log10(z.sum(axis=1))


def integrated_loudness(x, rate, weighted=None):
    """Integrated loudness in LUFS (LKFS): K-weighted mean power over 400 ms
    blocks overlapping by 75 %, gated at -70 LUFS and then 10 LU below the
    loudness of the blocks that passed. NaN when no block passes (silence,
    or shorter than 400 ms). weighted: k_weighted(x, rate), if at hand."""
    z = _block_power(k_weighted(x, rate) if weighted is None else weighted, 48000, 0.4, 0.1)
    if len(z) == 0:
        return math.nan
    lj = _block_loudness(z)
    passed = lj > -70.0
    if not passed.any():
        return math.nan
    relative = _block_loudness(z[passed].mean(axis=0, keepdims=True))[0] - 10.0
    gated = passed & (lj > relative)
    return float(_block_loudness(z[gated].mean(axis=0, keepdims=True))[0])


def loudness_range(x, rate, weighted=None):
    """Loudness range in LU (EBU Tech 3342): the spread between the 10th and
    the 95th percentile of the short-term loudness (3 s windows every
    100 ms), gated at -70 LUFS and 20 LU below the mean of what passed. NaN
    for a recording shorter than 3 s or silent."""
    z = _block_power(k_weighted(x, rate) if weighted is None else weighted, 48000, 3.0, 0.1)
    if len(z) == 0:
        return math.nan
    st = _block_loudness(z)
    passed = st > -70.0
    if not passed.any():
        return math.nan
    relative = _block_loudness(z[passed].mean(axis=0, keepdims=True))[0] - 20.0
    kept = st[passed & (st > relative)]
    lo, hi = np.percentile(kept, [10.0, 95.0])
    return float(hi - lo)


# ------------------------------------------------------------ levels
def peak_dbfs(x16):
    """Largest magnitude of 16-bit samples in dBFS (32768 = 0 dBFS)."""
    a = np.asarray(x16)
    if a.size == 0:
        return FLOOR_DB
    m = float(np.max(np.abs(a.astype(np.int32))))
    return float(_db((m / 32768.0) ** 2))


def clipped_samples(x16):
    """Samples at full scale (32767 or -32768), every channel counted."""
    a = np.asarray(x16)
    return int(np.count_nonzero((a == 32767) | (a == -32768)))


def window_levels(x, rate, seconds=0.01):
    """Level in dBFS of consecutive windows (all channels together)."""
    x = _as2d(x)
    w = max(1, int(round(seconds * rate)))
    n = x.shape[0] // w
    if n == 0:
        return np.zeros(0)
    seg = x[: n * w].reshape(n, w * x.shape[1])
    return _db(np.einsum("ij,ij->i", seg, seg) / seg.shape[1])


def noise_floor(x, rate, percentile=10.0):
    """The noise floor in dBFS: the given low percentile of the levels of
    10 ms windows (silent windows counted at the floor)."""
    lv = window_levels(x, rate, 0.01)
    return float(np.percentile(lv, percentile)) if len(lv) else math.nan


@dataclass(frozen=True)
class Spectra:
    """Short-time power spectra of a recording, summed over channels and
    scaled so that the bins of a frame add up to its mean power."""

    freqs: np.ndarray   # Hz, one-sided
    times: np.ndarray   # centre of each frame, seconds
    power: np.ndarray   # (frames, bins)


_CHUNK_FRAMES = 256   # frames transformed at a time: bounds the working memory


def _chunked_spectra(sig, n, hop, win):
    """Spectra of the frames of one channel, n samples every hop, in
    chunks: yields (first frame, complex spectra of shape (k, n/2 + 1))."""
    frames = 1 + (len(sig) - n) // hop
    view = np.lib.stride_tricks.sliding_window_view(sig, n)[::hop][:frames]
    for start in range(0, frames, _CHUNK_FRAMES):
        yield start, np.fft.rfft(view[start:start + _CHUNK_FRAMES] * win, axis=1)


def stft_power(x, rate, seconds=0.02):
    """Power spectra of Hann frames of about `seconds` (a power of two),
    half overlapping."""
    x = _as2d(x)
    n = 1 << max(4, int(round(math.log2(seconds * rate))))
    hop = n // 2
    win = signal.get_window("hann", n)
    if x.shape[0] < n:
        x = np.concatenate([x, np.zeros((n - x.shape[0], x.shape[1]))])
    frames = 1 + (x.shape[0] - n) // hop
    p = np.zeros((frames, n // 2 + 1))
    for ch in range(x.shape[1]):
        for start, chunk in _chunked_spectra(x[:, ch], n, hop, win):
            p[start:start + len(chunk)] += chunk.real ** 2 + chunk.imag ** 2
    # One-sided: every bin but DC and Nyquist counts twice; by Parseval the
    # frame's bins then sum to its windowed mean power.
    p[:, 1:-1] *= 2.0
    p /= n * np.sum(win * win) * x.shape[1]
    return Spectra(np.fft.rfftfreq(n, 1.0 / rate), (hop * np.arange(frames) + n / 2) / rate, p)


def band_level(spectra, band, frames=None):
    """Level in dBFS of the power between band[0] and band[1] Hz, over the
    frames selected (a boolean mask; all by default). NaN when no frame is
    selected."""
    sel = (spectra.freqs >= band[0]) & (spectra.freqs < band[1])
    p = spectra.power[:, sel].sum(axis=1)
    if frames is not None:
        p = p[frames]
    return float(_db(p.mean())) if len(p) else math.nan


def marked_frames(spectra, mark_times, frame_s):
    """The spectra's frames whose centre lies in a marked interval
    (each mark covers the frame_s seconds that end at its time)."""
    t = np.asarray(mark_times, dtype=np.float64)
    if len(t) == 0:
        return np.zeros(len(spectra.times), dtype=bool)
    k = np.searchsorted(t, spectra.times, side="left")
    inside = k < len(t)
    kk = np.minimum(k, len(t) - 1)
    return inside & (spectra.times >= t[kk] - frame_s)


def gain_modulation(inp, out, rate, seconds=0.1, floor_db=-60.0):
    """Spread of the short-term gain in dB: the standard deviation of
    output minus input level over 100 ms windows where the input is above
    -60 dBFS (0 for a fixed gain). NaN when no window qualifies."""
    li = window_levels(inp, rate, seconds)
    lo = window_levels(out, rate, seconds)
    n = min(len(li), len(lo))
    ok = (li[:n] > floor_db) & (lo[:n] > FLOOR_DB)
    if ok.sum() < 2:
        return math.nan
    return float(np.std(lo[:n][ok] - li[:n][ok]))


def spectral_tilt(x, rate, low=100.0, high=8000.0):
    """Slope of the long-term spectrum in dB per octave: the least-squares
    line through the mean power density of third-octave bands from 100 Hz
    to 8 kHz (or 0.45 x the rate), against the octave number. White noise
    is 0, pink noise -3.01. NaN for silence."""
    x = _as2d(x)
    n = min(1 << max(8, int(round(math.log2(0.085 * rate)))), x.shape[0])
    if n < 2:
        return math.nan
    # Welch's average of half-overlapping Hann segments (the scale, the same
    # for every frequency, does not change the slope).
    win = signal.get_window("hann", n)
    p = np.zeros(n // 2 + 1)
    for ch in range(x.shape[1]):
        for _, frames in _chunked_spectra(x[:, ch], n, n // 2, win):
            p += np.sum(frames.real ** 2 + frames.imag ** 2, axis=0)
    f = np.fft.rfftfreq(n, 1.0 / rate)
    high = min(high, 0.45 * rate)
    centres, levels = [], []
    k = 0
    while True:
        fc = low * 2.0 ** (k / 3.0)
        k += 1
        if fc > high:
            break
        sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        if not sel.any():
            continue
        d = p[sel].mean()
        if d <= 0:
            return math.nan
        centres.append(math.log2(fc))
        levels.append(10.0 * math.log10(d))
    if len(centres) < 2:
        return math.nan
    return float(np.polyfit(centres, levels, 1)[0])


# ------------------------------------------------------------ with a reference
# The chain filters (high-pass, shelf, calibration) and rides the gain
# (level control, make-up). The signal part of a recording is therefore the
# reference through the one linear filter that best maps it onto the
# recording (least squares per frequency over the whole file) at a gain of
# its own in every 20 ms frame (least squares): the SNR then measures what
# is not the reference (noise, and what no filter and gain explain), not the
# chain's filters and level changes.
def _paired(x, ref):
    """x and the reference as 2-D arrays of one shape (a mono reference
    serves every channel)."""
    x, r = _as2d(x), _as2d(ref)
    n = min(x.shape[0], r.shape[0])
    x, r = x[:n], r[:n]
    if r.shape[1] != x.shape[1]:
        if r.shape[1] != 1:
            raise ValueError(f"the reference has {r.shape[1]} channels, the recording {x.shape[1]}")
        r = np.repeat(r, x.shape[1], axis=1)
    return x, r


def _fit_length(rate):
    return 1 << max(6, int(round(math.log2(0.085 * rate))))


def fitted_references(xs, ref, rate):
    """For each recording of xs (of one shape), the reference through the
    linear filter (per channel, about 85 ms long, zero-phase centred) that
    maps it best onto that recording: the filter's response per frequency is
    the cross spectrum over the reference's power spectrum, over
    half-overlapping Hann frames of the whole file. Returns the recordings
    and the fitted references as 2-D arrays."""
    xs = [_paired(x, ref) for x in xs]
    r = xs[0][1]
    xs = [x for x, _ in xs]
    n = _fit_length(rate)
    if r.shape[0] < 2 * n:
        return xs, [r] * len(xs)
    win = signal.get_window("hann", n)
    taper = signal.get_window("hann", n, fftbins=False)
    fitted = [np.empty_like(r) for _ in xs]
    for ch in range(r.shape[1]):
        den = np.zeros(n // 2 + 1)
        nums = [np.zeros(n // 2 + 1, dtype=complex) for _ in xs]
        chunks = [_chunked_spectra(x[:, ch], n, n // 2, win) for x in xs]
        for (_, rs), *others in zip(_chunked_spectra(r[:, ch], n, n // 2, win), *chunks):
            den += np.sum(rs.real ** 2 + rs.imag ** 2, axis=0)
            for num, (_, frames) in zip(nums, others):
                num += np.sum(frames * np.conj(rs), axis=0)
        for out, num in zip(fitted, nums):
            # Where the reference has (next to) nothing the response stays 0.
            h = np.fft.irfft(num / (den + 1e-6 * den.max() + 1e-300), n)
            h = np.roll(h, n // 2) * taper
            out[:, ch] = signal.oaconvolve(r[:, ch], h)[n // 2: n // 2 + r.shape[0]]
    return xs, fitted


def fitted_reference(x, ref, rate):
    """fitted_references for one recording: (x, fitted reference)."""
    xs, fitted = fitted_references([x], ref, rate)
    return xs[0], fitted[0]


def _frames_of(x, w):
    n = x.shape[0] // w
    return x[: n * w].reshape(n, w * x.shape[1])


def reference_parts(x, ref, rate, seconds=0.02, fitted=None):
    """Per 20 ms frame: the signal's power (the fitted reference at the
    frame's best gain; none where the fitted reference is 60 dB below its
    loudest frame), the power of the rest of x, and the reference's own
    power. The first and last half filter length (about 43 ms), where
    the filter runs past the ends of the reference, are left out.
    fitted: fitted_reference(x, ref, rate)[1], if at hand."""
    x = _paired(x, ref)[0]
    rh = fitted_reference(x, ref, rate)[1] if fitted is None else fitted
    r = _paired(x, ref)[1]
    w = max(1, int(round(seconds * rate)))
    edge = -(-(_fit_length(rate) // 2) // w) * w   # whole frames
    if x.shape[0] >= 4 * edge:
        x, rh, r = x[edge:-edge], rh[edge:-edge], r[edge:-edge]
    xf, rf = _frames_of(x, w), _frames_of(rh, w)
    rr = np.einsum("ij,ij->i", rf, rf)
    xr = np.einsum("ij,ij->i", xf, rf)
    # A frame where the reference is silent (60 dB below its loudest
    # frame) has no signal: a gain fitted to what is left there (rounding)
    # would take any of x for signal.
    live = rr > (rr.max() if len(rr) else 0.0) * 1e-6
    with np.errstate(divide="ignore", invalid="ignore"):
        g = np.where(live & (rr > 0), xr / rr, 0.0)
    # |g r|^2 and |x - g r|^2 from the frame's sums, without the signals.
    ps = g * g * rr
    pe = np.maximum(np.einsum("ij,ij->i", xf, xf) - 2.0 * g * xr + ps, 0.0)
    rp = _frames_of(r, w)
    return ps, pe, np.einsum("ij,ij->i", rp, rp)


def _active(power, within_db=40.0):
    """Frames within 40 dB of the loudest one."""
    top = power.max() if len(power) else 0.0
    return power > top * 10.0 ** (-within_db / 10.0) if top > 0 else np.zeros(len(power), bool)


def snr(x, ref, rate, parts=None):
    """SNR in dB of x against its clean reference: signal power over the
    power of the rest, summed over the file. parts: reference_parts(x,
    ref, rate), if at hand."""
    ps, pe, _ = reference_parts(x, ref, rate) if parts is None else parts
    e = float(pe.sum())
    return float(_db(float(ps.sum()) / e)) if e > 0 else math.inf


def segmental_snr(x, ref, rate, lo=-10.0, hi=35.0, parts=None):
    """Mean over 20 ms frames of the frame's SNR, each clamped to
    -10..35 dB, over the frames where the reference is within 40 dB of its
    loudest frame."""
    ps, pe, rr = reference_parts(x, ref, rate) if parts is None else parts
    act = _active(rr)
    if not act.any():
        return math.nan
    with np.errstate(divide="ignore", invalid="ignore"):
        s = 10.0 * np.log10(ps[act] / pe[act])
    return float(np.mean(np.clip(np.nan_to_num(s, nan=lo, posinf=hi, neginf=lo), lo, hi)))


def log_spectral_distance(x, ref, rate, seconds=0.02, low=50.0, within_db=60.0, spectra=None):
    """Log-spectral distance in dB between x and its reference: per 32 ms
    frame, x brought to the reference's power in the band from 50 Hz to
    0.45 x the rate, the RMS over the bins where the reference is within
    60 dB of the frame's strongest bin of the difference of the two power
    spectra in dB; averaged over the frames where the reference is within
    40 dB of its loudest frame. spectra: (stft_power(x), stft_power(ref))
    of these frames, if at hand."""
    if spectra is None:
        x, r = _paired(x, ref)
        spectra = stft_power(x, rate, seconds), stft_power(r, rate, seconds)
    sx, sr = spectra
    if sx.power.shape != sr.power.shape:
        raise ValueError("the recording and the reference differ in length")
    band = (sr.freqs >= low) & (sr.freqs <= 0.45 * rate)
    lo, hi = np.flatnonzero(band)[[0, -1]]
    act = _active(sr.power[:, lo:hi + 1].sum(axis=1)) & (sx.power[:, lo:hi + 1].sum(axis=1) > 0)
    if not act.any():
        return math.nan
    rows = np.flatnonzero(act)
    total = 0.0
    for k in range(0, len(rows), _CHUNK_FRAMES):   # in chunks of frames: bounded memory
        sel = rows[k:k + _CHUNK_FRAMES]
        px, pr = sx.power[sel, lo:hi + 1], sr.power[sel, lo:hi + 1]
        px = px * (pr.sum(axis=1) / px.sum(axis=1))[:, None]
        used = pr > pr.max(axis=1, keepdims=True) * 10.0 ** (-within_db / 10.0)
        tiny = 1e-30
        d = 10.0 * np.log10((px + tiny) / (pr + tiny))
        total += float(np.sum(np.sqrt(np.sum(np.where(used, d * d, 0.0), axis=1) / used.sum(axis=1))))
    return total / len(rows)


# ------------------------------------------------------------ one file
@dataclass(frozen=True)
class Metric:
    """A column of the evaluation table: its unit, which way is better
    (+1 higher, -1 lower, 0 neither) and the change that counts."""

    name: str
    unit: str
    better: int
    threshold: float
    text: str


# The columns compared between tunings (output side, or input and output
# together); the input-only columns (in_*) are the same for every tuning.
METRICS = (
    Metric("out_loudness_lufs", "LUFS", 0, 1.0, "integrated loudness of the output"),
    Metric("out_lra_lu", "LU", 0, 1.0, "loudness range of the output"),
    Metric("out_peak_dbfs", "dBFS", 0, 1.0, "output peak"),
    Metric("out_clipped", "samples", -1, 0.5, "output samples at full scale"),
    Metric("out_noise_floor_dbfs", "dBFS", -1, 1.0, "output noise floor (10th percentile of 10 ms levels)"),
    Metric("out_speech_band_dbfs", "dBFS", 0, 1.0, "output level 300 Hz-3.4 kHz"),
    Metric("out_low_band_dbfs", "dBFS", 0, 1.0, "output level below 200 Hz"),
    Metric("out_speech_band_wind_dbfs", "dBFS", 0, 1.0, "output level 300 Hz-3.4 kHz while wind was detected"),
    Metric("out_low_band_wind_dbfs", "dBFS", -1, 1.0, "output level below 200 Hz while wind was detected"),
    Metric("wind_s", "s", 0, 0.5, "seconds of wind detected"),
    Metric("gain_modulation_db", "dB", -1, 0.5, "spread of the 100 ms gain"),
    Metric("tilt_change_db_oct", "dB/oct", 0, 0.5, "spectral tilt, output minus input"),
    Metric("latency_ms", "ms", -1, 0.1, "the chain's latency"),
    Metric("snr_improvement_db", "dB", 1, 0.5, "SNR of the output minus SNR of the input (reference)"),
    Metric("segsnr_improvement_db", "dB", 1, 0.5, "segmental SNR improvement (reference)"),
    Metric("lsd_out_db", "dB", -1, 0.5, "log-spectral distance of the output to the reference"),
)


def file_metrics(inp16, out16, rate, trace, ref16=None):
    """Every metric of one recording: inp16 and out16 the chain's input and
    aligned output (int16, same shape), trace the run's tavrorec.Trace,
    ref16 the clean reference or None. Returns a dict of plain numbers."""
    xi = _as2d(inp16).astype(np.float64) / 32768.0
    xo = _as2d(out16).astype(np.float64) / 32768.0
    m = {}
    si, so = stft_power(xi, rate), stft_power(xo, rate)
    wind = trace.wind
    if wind is not None:
        frame_s = 512.0 / rate
        marked = np.asarray(wind.sign_test_wind) != 0
        mi = marked_frames(si, np.asarray(wind.time)[marked], frame_s)
        mo = marked_frames(so, np.asarray(wind.time)[marked], frame_s)
        m["wind_s"] = float(marked.sum() * frame_s)
    for side, x, x16, sp in (("in", xi, inp16, si), ("out", xo, out16, so)):
        kw = k_weighted(x, rate)
        m[f"{side}_loudness_lufs"] = integrated_loudness(x, rate, kw)
        m[f"{side}_lra_lu"] = loudness_range(x, rate, kw)
        del kw
        m[f"{side}_peak_dbfs"] = peak_dbfs(x16)
        m[f"{side}_clipped"] = clipped_samples(x16)
        m[f"{side}_noise_floor_dbfs"] = noise_floor(x, rate)
        m[f"{side}_speech_band_dbfs"] = band_level(sp, SPEECH_BAND)
        m[f"{side}_low_band_dbfs"] = band_level(sp, LOW_BAND)
        sel = None if wind is None else (mi if side == "in" else mo)
        m[f"{side}_speech_band_wind_dbfs"] = math.nan if sel is None else band_level(sp, SPEECH_BAND, sel)
        m[f"{side}_low_band_wind_dbfs"] = math.nan if sel is None else band_level(sp, LOW_BAND, sel)
        m[f"{side}_tilt_db_oct"] = spectral_tilt(x, rate)
    if wind is None:
        m["wind_s"] = math.nan
    m["gain_modulation_db"] = gain_modulation(xi, xo, rate)
    m["tilt_change_db_oct"] = m["out_tilt_db_oct"] - m["in_tilt_db_oct"]
    m["latency_ms"] = 1000.0 * trace.latency / rate
    if ref16 is not None:
        r = _paired(xi, _as2d(ref16).astype(np.float64) / 32768.0)[1]
        sr = stft_power(r, rate)
        _, (fi, fo) = fitted_references([xi, xo], r, rate)
        pi, po = reference_parts(xi, r, rate, fitted=fi), reference_parts(xo, r, rate, fitted=fo)
        del fi, fo
        m["in_snr_db"], m["out_snr_db"] = snr(xi, r, rate, parts=pi), snr(xo, r, rate, parts=po)
        m["snr_improvement_db"] = m["out_snr_db"] - m["in_snr_db"]
        m["in_segsnr_db"] = segmental_snr(xi, r, rate, parts=pi)
        m["out_segsnr_db"] = segmental_snr(xo, r, rate, parts=po)
        m["segsnr_improvement_db"] = m["out_segsnr_db"] - m["in_segsnr_db"]
        m["lsd_in_db"], m["lsd_out_db"] = (log_spectral_distance(xi, r, rate, spectra=(si, sr)),
                                         log_spectral_distance(xo, r, rate, spectra=(so, sr)))
    else:
        for k in ("in_snr_db", "out_snr_db", "snr_improvement_db", "in_segsnr_db", "out_segsnr_db",
                  "segsnr_improvement_db", "lsd_in_db", "lsd_out_db"):
            m[k] = math.nan
    return m
