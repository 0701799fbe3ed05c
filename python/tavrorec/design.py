"""Microphone calibration designed from a measurement.

From a stereo recording of a broadband excitation captured by both
microphones at once (and optionally by a reference microphone), this module
estimates each microphone's response, designs the calibration filters of the
chain's first stage for every sampling-rate code that runs calibration
(48000, 44100, 32000, 24000, 22050 and 16000 Hz) and checks them through the
library's own fixed-point calibration stage.

Per microphone and rate the filters are up to three biquad sections (a low
shelf, a peak and a high shelf fitted to the broad shape of the correction)
and an FIR of K taps (default 128, at most 512) fitted by weighted least
squares to the rest, magnitude and phase, over the band. The FIR carries a
bulk delay of 16 samples, the latency the chain and the tool count for a
calibration FIR; both microphones get it, so a microphone left flat still has
a delaying FIR and the two stay aligned in phase.

Stored formats, as the calibration stage reads them: FIR taps in Q14
(16384 = 1.0) within the 16-bit range, h[0] applied to the newest sample;
biquad sets b0, b1, b2, -a1, -a2 in Q30 (1073741824 = 1.0) in 32 bits, the
feedback coefficients stored negated.
"""

from __future__ import annotations

import dataclasses
import math
from fractions import Fraction

import numpy as np
from scipy import optimize, signal

from . import Tuning, stage

RATES = (48000, 44100, 32000, 24000, 22050, 16000)  # rate codes 0..5
RATE_8K = 8000  # code 6: the chain skips calibration there
MEASUREMENT_RATES = (48000, 44100)
BULK_DELAY = 16  # samples, the chain's latency figure for a calibration FIR
MIN_TAPS, MAX_TAPS = 32, 512
Q14 = 1 << 14
Q30 = 1 << 30
INT32_MAX = (1 << 31) - 1
SECTION_KINDS = ("low_shelf", "peak", "high_shelf")  # sections 1, 2, 3
MIC_NAMES = ("left", "right")

# Coherence (magnitude squared) below which a frequency gets no weight, and
# above which it counts as well measured.
COHERENCE_FLOOR = 0.5
COHERENCE_GOOD = 0.9
# A design is refused when more than this share of the band (on a
# logarithmic frequency axis) has coherence below the floor.
COHERENCE_MAX_BAD_SHARE = 1.0 / 3.0
# The excitation, smoothed over a third of an octave, must stand this far
# above the 16-bit quantisation floor everywhere in the band (power ratio,
# 20 dB) ...
ENERGY_ABOVE_FLOOR = 100.0
# ... and within this power ratio (60 dB) of its strongest third of an octave.
ENERGY_RANGE = 1e-6
# Welch averaging: at least this many half-overlapping segments.
MIN_SEGMENTS = 8


class DesignError(Exception):
    """A measurement or option that no design can be made from (one line)."""


@dataclasses.dataclass
class Options:
    taps: int = 128
    biquads: int = 3  # sections used, 0..3
    band_low: float = 100.0
    band_high: float | None = None  # None: 0.9 x Nyquist of each rate
    max_gain_db: float = 0.0  # largest gain allowed anywhere in the band
    # False: one level cut for every rate (the largest any rate needs), so a
    # recording has the same level at every rate; True: each rate its own.
    level_per_rate: bool = False

    def check(self):
        if not MIN_TAPS <= self.taps <= MAX_TAPS:
            raise DesignError(f"--taps must be from {MIN_TAPS} to {MAX_TAPS} (got {self.taps})")
        if not 0 <= self.biquads <= 3:
            raise DesignError(f"--biquads must be from 0 to 3 (got {self.biquads})")
        if not self.band_low > 0:
            raise DesignError(f"--band-low must be above 0 Hz (got {self.band_low:g})")
        if self.band_high is not None and not self.band_high > self.band_low:
            raise DesignError(f"--band-high ({self.band_high:g} Hz) must be above --band-low ({self.band_low:g} Hz)")
        if not -40.0 <= self.max_gain_db <= 12.0:
            raise DesignError(f"--max-gain-db must be from -40 to 12 (got {self.max_gain_db:g})")


@dataclasses.dataclass
class Measurement:
    rate: int
    mics: np.ndarray  # (n, 2) int16: left, right
    reference: np.ndarray | None = None  # (n,) int16
    name: str = "measurement"
    reference_name: str = "reference"


# ------------------------------------------------------------------ checks

def welch_length(rate: int, taps: int) -> int:
    """Welch segment length at the measurement rate: about 11 Hz resolution,
    and at least 16 FIR lengths so the responses are resolved finer than the
    FIR can shape them."""
    base = 4096 if rate >= 44100 else 1 << int(round(math.log2(4096 * rate / 48000)))
    return max(base, 16 * taps)


def min_length(rate: int, taps: int) -> int:
    n = welch_length(rate, taps)
    return n * (MIN_SEGMENTS + 1) // 2


def check_measurement(m: Measurement, opts: Options):
    """Raises DesignError for a measurement that cannot be designed from."""
    if m.rate not in MEASUREMENT_RATES:
        raise DesignError(f"{m.name} is at {m.rate} Hz: record the measurement at 48000 or 44100 Hz")
    if m.mics.ndim != 2 or m.mics.shape[1] != 2:
        ch = 1 if m.mics.ndim == 1 else m.mics.shape[1]
        raise DesignError(f"{m.name} has {ch} channel{'s' if ch != 1 else ''}: "
                          "a stereo recording (left, right microphone) is needed")
    top = 0.45 * min(RATES)
    if opts.band_low >= top:
        raise DesignError(f"--band-low {opts.band_low:g} Hz leaves no band at {min(RATES)} Hz, whose band ends at "
                          f"{top:g} Hz (0.9 x Nyquist): give a lower edge below {top:g} Hz")
    if opts.band_high is not None and opts.band_high >= m.rate / 2:
        raise DesignError(f"--band-high {opts.band_high:g} Hz is not below the Nyquist frequency of {m.name} "
                          f"({m.rate / 2:g} Hz at {m.rate} Hz): the band ends at most at {0.45 * m.rate:g} Hz")
    n = m.mics.shape[0]
    need = min_length(m.rate, opts.taps)
    if n < need:
        raise DesignError(f"{m.name} is {n / m.rate:.2f} s long: a {opts.taps}-tap design needs at least "
                          f"{need / m.rate:.2f} s ({MIN_SEGMENTS} Welch segments of "
                          f"{welch_length(m.rate, opts.taps)} samples)")
    chans = [(MIC_NAMES[c] + " microphone", m.mics[:, c]) for c in range(2)]
    if m.reference is not None:
        if m.reference.shape[0] != n:
            raise DesignError(f"{m.name} has {n} samples but {m.reference_name} has {m.reference.shape[0]}: "
                              "record both over the same span")
        chans.append(("reference microphone", m.reference))
    for label, x in chans:
        x = x.astype(np.int32)
        rms = math.sqrt(float(np.mean(x.astype(np.float64) ** 2)))
        if rms < 1.0:
            level = "all samples zero" if rms == 0 else f"RMS {20 * math.log10(rms / 32768):.1f} dBFS"
            raise DesignError(f"{label} is silent in {m.name if 'reference' not in label else m.reference_name} "
                              f"({level})")
        full = int(np.count_nonzero((x >= 32767) | (x <= -32768)))
        if full > max(3, n // 100000):
            raise DesignError(f"{label} clips in {m.name if 'reference' not in label else m.reference_name} "
                              f"({full} samples at full scale): record again with less gain")


def band_for(rate: int, meas_rate: int, opts: Options) -> tuple[float, float]:
    """Design band at one rate: the option's band, at most 0.9 x the rate's
    Nyquist and 0.9 x the measurement's Nyquist (where it has data)."""
    hi = 0.45 * min(rate, meas_rate)
    if opts.band_high is not None:
        hi = min(hi, opts.band_high)
    return opts.band_low, hi


# -------------------------------------------------------------- estimation

@dataclasses.dataclass
class Estimate:
    rate: int
    f: np.ndarray  # Welch grid (Hz)
    H: np.ndarray  # (2, nf) complex: each microphone relative to the excitation
    coherence: np.ndarray  # (2, nf): magnitude-squared coherence used for weights
    excitation_psd: np.ndarray  # (nf,) in (16-bit units)^2 / Hz
    common_delay: float  # samples removed from both responses (reference case)
    level_db: float  # common level put into both targets (reference case)
    nperseg: int
    with_reference: bool


def _spectra(x, y, rate, nperseg):
    kw = dict(fs=rate, window="hann", nperseg=nperseg, noverlap=nperseg // 2, detrend=False)
    f, pxx = signal.welch(x, **kw)
    _, pyy = signal.welch(y, **kw)
    _, pxy = signal.csd(x, y, **kw)
    tiny = np.finfo(float).tiny
    H = pxy / np.maximum(pxx, tiny)
    coh = np.abs(pxy) ** 2 / np.maximum(pxx * pyy, tiny)
    return f, H, np.clip(coh, 0.0, 1.0), pxx


def transfer(x, y, rate, nperseg):
    """Welch estimate of y relative to x (cross over auto spectrum) and the
    magnitude-squared coherence."""
    f, H, coh, _ = _spectra(np.asarray(x, float), np.asarray(y, float), rate, nperseg)
    return f, H, coh


def _delay(x, y):
    """Delay of y behind x in samples (cross-correlation peak, parabolic
    refinement)."""
    n = len(x)
    nfft = 1 << int(math.ceil(math.log2(2 * n)))
    r = np.fft.irfft(np.conj(np.fft.rfft(x, nfft)) * np.fft.rfft(y, nfft), nfft)
    k = int(np.argmax(np.abs(r)))
    a, b, c = abs(r[k - 1]), abs(r[k]), abs(r[(k + 1) % nfft])
    frac = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
    lag = k if k < nfft // 2 else k - nfft
    return lag + frac


def _log_weights(f, lo, hi):
    """Per-bin weights of a logarithmic frequency axis over [lo, hi]."""
    inb = (f >= lo) & (f <= hi)
    w = np.where(inb, 1.0 / np.maximum(f, 1e-9), 0.0)
    s = w.sum()
    return w / s if s > 0 else w


def _ranges(f, mask):
    """Contiguous frequency ranges (Hz) where mask is true."""
    out, start = [], None
    for i, v in enumerate(mask):
        if v and start is None:
            start = i
        if (not v or i == len(mask) - 1) and start is not None:
            end = i if v else i - 1
            out.append((float(f[start]), float(f[end])))
            start = None
    return out


def _fmt_ranges(rs, limit=4):
    txt = ", ".join(f"{a:.0f}-{b:.0f} Hz" for a, b in rs[:limit])
    return txt + (f" and {len(rs) - limit} more" if len(rs) > limit else "")


def estimate(m: Measurement, opts: Options) -> Estimate:
    """Each microphone's response from cross and auto spectra (Welch), with
    the coherence; raises DesignError when the excitation or the coherence
    cannot carry a design over the band."""
    rate = m.rate
    nper = welch_length(rate, opts.taps)
    mics = m.mics.astype(np.float64)
    lo, hi = band_for(rate, rate, opts)
    if m.reference is not None:
        x = m.reference.astype(np.float64)
        f, H0, c0, pxx = _spectra(x, mics[:, 0], rate, nper)
        _, H1, c1, _ = _spectra(x, mics[:, 1], rate, nper)
        H = np.vstack([H0, H1])
        coh = np.vstack([c0, c1])
        # The acoustic path from the reference to the phone is no property of
        # the microphones: its delay (the same for both) is taken out.
        tau = _delay(x, mics[:, 0] + mics[:, 1])
        H = H * np.exp(2j * np.pi * f * tau / rate)
    else:
        x = mics[:, 0]
        f, H1, c1, pxx = _spectra(x, mics[:, 1], rate, nper)
        H = np.vstack([np.ones_like(H1), H1])
        coh = np.vstack([c1, c1])
        tau = 0.0
    what = m.reference_name if m.reference is not None else "the left microphone"
    # Energy: the excitation, smoothed over a third of an octave, must stand
    # clear of the 16-bit quantisation noise everywhere in the band.
    floor = 2.0 * (1.0 / 12.0) / rate
    sm = _smooth_octave(f, pxx, 1.0 / 3.0)
    inb = (f >= lo) & (f <= hi)
    empty = inb & ((sm < ENERGY_ABOVE_FLOOR * floor) | (sm < ENERGY_RANGE * np.max(sm[inb])))
    if np.any(empty):
        raise DesignError(f"the excitation ({what} in {m.name if m.reference is None else m.reference_name}) "
                          f"has no energy at {_fmt_ranges(_ranges(f, empty))} within the band "
                          f"{lo:.0f}-{hi:.0f} Hz: use a broadband excitation or narrow the band (--band-low, --band-high)")
    cmin = coh.min(axis=0)
    w = _log_weights(f, lo, hi)
    bad = float(np.sum(w[cmin < COHERENCE_FLOOR]))
    if bad > COHERENCE_MAX_BAD_SHARE:
        raise DesignError(f"coherence between the excitation and the microphones is below {COHERENCE_FLOOR} over "
                          f"{100 * bad:.0f}% of the band {lo:.0f}-{hi:.0f} Hz (at {_fmt_ranges(_ranges(f, inb & (cmin < COHERENCE_FLOOR)))}): "
                          "too low to design from; record louder, closer or with less noise")
    level = 0.0
    if m.reference is not None:
        # Matched to the reference in shape; the level of the left microphone
        # is kept (the reference's own level is arbitrary).
        good = w * (cmin >= COHERENCE_FLOOR)
        level = float(np.sum(good * 20 * np.log10(np.maximum(np.abs(H[0]), 1e-12))) / max(good.sum(), 1e-300))
    return Estimate(rate, f, H, coh, pxx, tau, level, nper, m.reference is not None)


def _smooth_octave(f, p, frac):
    """Moving average of p over a fraction of an octave around each bin."""
    c = np.concatenate([[0.0], np.cumsum(p)])
    fl = f * 2 ** (-frac / 2)
    fh = f * 2 ** (frac / 2)
    il = np.searchsorted(f, fl, side="left")
    ih = np.searchsorted(f, fh, side="right")
    ih = np.maximum(ih, il + 1)
    return (c[ih] - c[il]) / (ih - il)


def coherence_weight(coh):
    """Least-squares weight of a frequency from its coherence: the inverse of
    the estimate's relative variance, gamma^2 / (1 - gamma^2), capped at 100
    and scaled to 0..1; nothing below the coherence floor."""
    snr = coh / np.maximum(1.0 - coh, 1e-2)
    return np.where(coh >= COHERENCE_FLOOR, np.minimum(snr, 100.0) / 100.0, 0.0)


# ------------------------------------------------------------ filter models

def rbj(kind, fc, gain_db, q, rate):
    """Shelf or peak section (b0, b1, b2, a1, a2) normalised to a0 = 1."""
    A = 10.0 ** (gain_db / 40.0)
    w0 = 2 * math.pi * fc / rate
    cw, sw = math.cos(w0), math.sin(w0)
    al = sw / (2 * q)
    sa = 2 * math.sqrt(A) * al
    if kind == "peak":
        b = (1 + al * A, -2 * cw, 1 - al * A)
        a = (1 + al / A, -2 * cw, 1 - al / A)
    elif kind == "low_shelf":
        b = (A * ((A + 1) - (A - 1) * cw + sa), 2 * A * ((A - 1) - (A + 1) * cw), A * ((A + 1) - (A - 1) * cw - sa))
        a = ((A + 1) + (A - 1) * cw + sa, -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - sa)
    else:
        b = (A * ((A + 1) + (A - 1) * cw + sa), -2 * A * ((A - 1) + (A + 1) * cw), A * ((A + 1) + (A - 1) * cw - sa))
        a = ((A + 1) - (A - 1) * cw + sa, 2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - sa)
    return np.array([b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]])


def biquad_response(ba, f, rate):
    z1 = np.exp(-2j * np.pi * f / rate)
    return (ba[0] + ba[1] * z1 + ba[2] * z1 * z1) / (1 + ba[3] * z1 + ba[4] * z1 * z1)


def words_response(words, f, rate):
    """Response of a stored Q30 set b0, b1, b2, -a1, -a2."""
    w = np.asarray(words, float) / Q30
    return biquad_response(np.array([w[0], w[1], w[2], -w[3], -w[4]]), f, rate)


def fir_response(taps_q14, f, rate):
    """Response of Q14 taps (h[0] on the newest sample), by Horner's rule in
    z^-1."""
    h = np.asarray(taps_q14, float) / Q14
    z1 = np.exp(-2j * np.pi * np.asarray(f, float) / rate)
    acc = np.zeros(len(z1), complex)
    for c in h[::-1]:
        acc = acc * z1 + c
    return acc


def quantise_biquad(ba):
    """Q30 words b0, b1, b2, -a1, -a2; the b's are scaled down when one would
    leave the 32-bit range (the FIR makes up the returned gain)."""
    b = ba[:3]
    big = float(np.max(np.abs(b)))
    scale = 1.0
    if big >= 1.999:
        scale = 1.999 / big
    vals = [b[0] * scale, b[1] * scale, b[2] * scale, -ba[3], -ba[4]]
    words = [int(max(-INT32_MAX - 1, min(INT32_MAX, round(v * Q30)))) for v in vals]
    return words, 1.0 / scale


def biquad_stable(words):
    """Poles of 1 - c3 z^-1 - c4 z^-2 (the stored feedback words) strictly
    inside the unit circle."""
    c3, c4 = words[3] / Q30, words[4] / Q30
    r = np.roots([1.0, -c3, -c4])
    return bool(np.max(np.abs(r)) < 1.0 - 1e-9)


IDENTITY_SET = [Q30, 0, 0, 0, 0]


# ----------------------------------------------------------------- design

@dataclasses.dataclass
class RateDesign:
    rate: int
    band: tuple
    sections: list  # per mic: list of 3 dicts or None (off)
    words: list  # per mic: list of 3 Q30 sets (identity when off)
    fir: list  # per mic: Q14 taps
    scale_db: float = 0.0  # level change applied so nothing clips
    worst_gain_db: list = None  # per mic: largest gain in the band at any point of the cascade
    worst_gain_at: list = None
    group_delay: list = None  # per mic: FIR and total group delay in the band (samples)


def _design_grid(rate, lo, hi):
    """Frequencies (Hz) for the least-squares fits, with flags for the band
    and for its logarithmic part: a logarithmic grid over the band (48
    points per octave, on which the sections are fitted, each octave
    counting alike), a linear grid over the band (added for the FIR, whose
    resolution is linear in frequency) and a sparse grid outside it."""
    nyq = rate / 2
    logf = np.geomspace(lo, hi, int(48 * math.log2(hi / lo)) + 2)
    linf = np.linspace(lo, hi, 1024)
    out = np.concatenate([np.linspace(0, lo, 16, endpoint=False), np.linspace(hi, nyq, 64)[1:]])
    f = np.concatenate([logf, linf, out])
    inb = np.concatenate([np.ones(len(logf) + len(linf), bool), np.zeros(len(out), bool)])
    onlog = np.zeros(len(f), bool)
    onlog[:len(logf)] = True
    return f, inb, onlog


def _interp_complex(fq, f, H):
    return np.interp(fq, f, H.real) + 1j * np.interp(fq, f, H.imag)


def _target(est: Estimate, mic, f):
    """Correction wanted for one microphone at frequencies f: the inverse of
    its response (to the reference or to the left microphone), with the
    common level."""
    H = _interp_complex(f, est.f, est.H[mic])
    coh = np.interp(f, est.f, est.coherence[mic])
    g = 10.0 ** (est.level_db / 20.0)
    tiny = 1e-9
    T = g / np.where(np.abs(H) < tiny, tiny, H)
    return T, coh


def _linear_phase(f, T, w, rate):
    """Delay (samples) of the linear-phase part of T: weighted least squares
    of its phase, unwrapped from bin to bin, against frequency."""
    return _phase_fit(f, T, w, rate)[0]


def _phase_fit(f, T, w, rate):
    """Weighted least-squares fit of T's phase, unwrapped from bin to bin, by
    p0 - omega tau with p0 either 0 or pi: (tau in samples, sign), sign -1
    when the fit with p0 = pi is the closer one (T is inverted)."""
    order = np.argsort(f)
    fs_, Ts, ws = f[order], T[order], w[order]
    d = np.angle(Ts[1:] * np.conj(Ts[:-1]))
    ph = np.concatenate([[np.angle(Ts[0])], np.angle(Ts[0]) + np.cumsum(d)])
    om = 2 * np.pi * fs_ / rate
    sw = np.sum(ws * om * om)
    if sw <= 0:
        return 0.0, 1
    # Fit ph = p0 - om * tau with the constant restricted to 0 or pi.
    best = None
    for p0 in (0.0, math.pi, -math.pi):
        k = np.round((ph[0] - p0) / (2 * np.pi))
        y = ph - p0 - 2 * np.pi * k
        tau = -np.sum(ws * om * y) / sw
        err = np.sum(ws * (y + om * tau) ** 2)
        if best is None or err < best[0]:
            best = (err, tau, 1 if p0 == 0.0 else -1)
    return float(best[1]), best[2]


def detect_polarity(m: Measurement, opts: Options) -> list:
    """Sign of each microphone's response (left, right) from the cross
    spectrum: relative to the reference, or the right relative to the left
    (the left then counts as upright). -1 when the response's phase, with
    its delay taken out, lies around 180 degrees over the band rather than
    around 0: the microphone is wired inverted."""
    rate = m.rate
    nper = welch_length(rate, opts.taps)
    lo, hi = band_for(rate, rate, opts)
    mics = m.mics.astype(np.float64)
    if m.reference is not None:
        pairs = [(m.reference.astype(np.float64), mics[:, 0]), (m.reference.astype(np.float64), mics[:, 1])]
    else:
        pairs = [None, (mics[:, 0], mics[:, 1])]
    signs = []
    for p in pairs:
        if p is None:
            signs.append(1)
            continue
        f, H, coh, _ = _spectra(p[0], p[1], rate, nper)
        w = _log_weights(f, lo, hi) * coherence_weight(coh)
        inb = w > 0
        signs.append(_phase_fit(f[inb], H[inb], w[inb], rate)[1] if np.any(inb) else 1)
    return signs


def low_shelf(fz, qz, fp, qp, rate):
    """Low-frequency shelf (b0, b1, b2, a1, a2): a pair of zeros (fz, qz) over
    a pair of poles (fp, qp), unity at high frequencies and (fz / fp)^2 at DC.
    It turns one second-order low-frequency roll-off into another (with
    qz below 0.5 the zeros are real, so first-order slopes fit too)."""
    wz, wp = 2 * math.pi * fz, 2 * math.pi * fp
    k = 2.0 * rate  # bilinear transform s = k (1 - z^-1) / (1 + z^-1)

    def z(w, q):
        return (k * k + k * w / q + w * w, 2 * (w * w - k * k), k * k - k * w / q + w * w)

    b, a = z(wz, qz), z(wp, qp)
    return np.array([b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]])


def section_ba(sec, rate):
    """(b0, b1, b2, a1, a2) of a fitted section."""
    if sec["kind"] == "low_shelf":
        return low_shelf(sec["zero_hz"], sec["zero_q"], sec["pole_hz"], sec["pole_q"], rate)
    return rbj(sec["kind"], sec["fc"], sec["gain_db"], sec["q"], rate)


# Limits of the fitted sections: frequencies (Hz), gains (dB), Qs; the low
# shelf's gain at DC is held within +-LOW_SHELF_MAX_DB.
LOW_SHELF_MAX_DB = 24.0
# Weight of a phase error (radians) against a log-magnitude error (nepers)
# in the sections' fit: where the low shelf cannot follow a steep roll-off
# to the band's low edge within its gain limit, magnitude is kept closer.
PHASE_WEIGHT = 0.5
SECTION_GAIN_DB = 15.0


def _fit_sections(f, T0, w, rate, lo, hi, nsec):
    """Sections fitted to the broad shape of T0 (log magnitude and phase):
    a low shelf, a high shelf and a peak, as many as nsec allows; returns a
    list of 3 parameter dicts (sections 1, 2, 3: low shelf, peak, high shelf)
    or None for a section left off."""
    if nsec == 0:
        return [None, None, None]
    Ld = np.log(np.abs(T0))
    db = 20 * np.log10(np.abs(T0))
    wm = w / max(w.sum(), 1e-300)

    def wmean(sel):
        ww = wm * sel
        return float(np.sum(ww * db) / ww.sum()) if ww.sum() > 0 else 0.0

    mid = wmean((f >= 500) & (f <= min(4000, hi)))
    g_ls = wmean((f >= lo) & (f <= 2 * lo)) - mid
    g_hs = wmean((f >= hi / 2) & (f <= hi)) - mid
    sel = (w > 0) & (f >= 300) & (f <= hi / 2)
    if np.any(sel):
        i = np.argmax(np.abs(db[sel] - mid))
        f_pk, g_pk = float(f[sel][i]), float(db[sel][i] - mid)
    else:
        f_pk, g_pk = math.sqrt(lo * hi), 0.0
    kinds = ["low_shelf", "high_shelf", "peak"][:nsec]
    G = SECTION_GAIN_DB
    fp0 = 2 * lo
    params = {  # initial value, lower and upper limit of each parameter (log for Hz and Q)
        "low_shelf": [(fp0 * 10 ** (g_ls / 40), 1.0, 4000.0, True), (0.7, 0.05, 2.0, True),
                      (fp0, 20.0, 4000.0, True), (0.7, 0.3, 1.0, True)],
        "peak": [(f_pk, max(lo, 50.0), 0.45 * rate, True), (g_pk, -G, G, False), (1.0, 0.3, 6.0, True)],
        "high_shelf": [(hi / 3, max(500.0, 2 * lo), 0.45 * rate, True), (g_hs, -G, G, False),
                       (0.7, 0.3, 1.2, True)],
    }
    x0, lb, ub, idx = [], [], [], []
    for k in kinds:
        start = len(x0)
        for j, (v, a, b, lg) in enumerate(params[k]):
            if k != "low_shelf" and j == 1 and abs(v) < 0.3:
                v = 0.3 if v >= 0 else -0.3
            v = min(max(v, a + 1e-6 * abs(a) + 1e-9), b - 1e-6 * abs(b))
            x0.append(math.log(v) if lg else v)
            lb.append(math.log(a) if lg else a)
            ub.append(math.log(b) if lg else b)
        idx.append((k, start))
    x0.append(0.0)  # overall level in nepers (the FIR carries it)
    lb.append(-5.0)
    ub.append(5.0)
    sw = np.sqrt(w)
    ph0 = np.angle(T0)

    def sections(x):
        out = {}
        for k, i in idx:
            if k == "low_shelf":
                out[k] = {"kind": k, "zero_hz": math.exp(x[i]), "zero_q": math.exp(x[i + 1]),
                          "pole_hz": math.exp(x[i + 2]), "pole_q": math.exp(x[i + 3])}
                out[k]["gain_db"] = 40 * math.log10(out[k]["zero_hz"] / out[k]["pole_hz"])
            else:
                out[k] = {"kind": k, "fc": math.exp(x[i]), "gain_db": float(x[i + 1]), "q": math.exp(x[i + 2])}
        return out

    z1 = np.exp(-2j * np.pi * f / rate)
    z2 = z1 * z1

    def resid(x):
        B = np.ones(len(f), complex)
        secs = sections(x)
        for s in secs.values():
            ba = section_ba(s, rate)
            B = B * ((ba[0] + ba[1] * z1 + ba[2] * z2) / (1 + ba[3] * z1 + ba[4] * z2))
        em = np.log(np.abs(B)) + x[-1] - Ld
        ep = PHASE_WEIGHT * np.angle(B * np.exp(-1j * ph0))
        over = 0.0
        if "low_shelf" in secs:
            over = max(0.0, abs(secs["low_shelf"]["gain_db"]) - LOW_SHELF_MAX_DB)
        return np.concatenate([sw * em, sw * ep, [10.0 * over]])

    # The low shelf's zeros and poles can settle in a local minimum: start
    # it from a few places (a boost from below the band, a cut, the guess
    # from the band's low end) and keep the best fit.
    starts = [np.array(x0)]
    if "low_shelf" in kinds:
        for fz, fp in ((lo, lo / 4), (2 * lo, lo / 2), (lo / 4, lo)):
            x = np.array(x0)
            x[0], x[2] = math.log(min(max(fz, 1.0001), 3999.0)), math.log(min(max(fp, 20.001), 3999.0))
            starts.append(x)
    bounds = (np.array(lb), np.array(ub))
    tries = [optimize.least_squares(resid, x, bounds=bounds, x_scale="jac", max_nfev=60) for x in starts]
    best = min(tries, key=lambda r: r.cost)
    if best.status == 0:  # out of evaluations: carry on from the best start
        best = optimize.least_squares(resid, best.x, bounds=bounds, x_scale="jac", max_nfev=300)
    out = sections(best.x)
    res = {}
    for k, s in out.items():
        if k == "low_shelf":
            fg = np.geomspace(lo, hi, 256)
            dev = np.max(np.abs(20 * np.log10(np.abs(biquad_response(section_ba(s, rate), fg, rate)))))
            res[k] = None if dev < 0.05 else s
        else:
            res[k] = None if abs(s["gain_db"]) < 0.05 else s
    return [res.get(k) for k in SECTION_KINDS]


def _fir_ls(f, D, w, taps, rate):
    """Weighted least-squares FIR (real taps) for the complex response D."""
    om = 2 * np.pi * f / rate
    n = np.arange(taps)
    E = np.exp(-1j * np.outer(om, n))
    sw = np.sqrt(w)[:, None]
    A = np.vstack([sw * E.real, sw * E.imag])
    b = np.concatenate([sw[:, 0] * D.real, sw[:, 0] * D.imag])
    h, *_ = np.linalg.lstsq(A, b, rcond=None)
    return h


def _cascade_peaks(fir_q, words, on, f, rate):
    """Largest gain at the FIR's output and after each section that is on,
    over frequencies f: the points where a 16-bit value is saturated."""
    G = fir_response(fir_q, f, rate)
    peaks = [np.abs(G)]
    for u in range(3):
        if on[u]:
            G = G * words_response(words[u], f, rate)
            peaks.append(np.abs(G))
    P = np.max(np.vstack(peaks), axis=0)
    i = int(np.argmax(P))
    return float(P[i]), float(f[i])


def _quantise_fir(h):
    q = np.round(np.asarray(h) * Q14)
    return [int(v) for v in q]


def _fir_limit(h):
    """Largest factor h may be scaled by and stay storable: every tap within
    16 bits, and the sum of |taps| below 4.0 so the 32-bit accumulator of a
    full-scale input cannot wrap."""
    a = np.abs(h)
    return min(32767.0 / Q14 / max(a.max(), 1e-12), 65535.0 / Q14 / max(a.sum(), 1e-12))


def group_delay(H, f):
    """Group delay (samples at the rate the phase is taken at) from a response
    over increasing frequencies f (normalised to cycles per sample)."""
    ph = np.unwrap(np.angle(H))
    return -np.gradient(ph, 2 * np.pi * f)


def _fit_rate(est: Estimate, rate: int, opts: Options) -> dict:
    """The filters of one rate before their level is set: the sections'
    stored words and the FIR's taps as floats."""
    lo, hi = band_for(rate, est.rate, opts)
    f, inb, onlog = _design_grid(rate, lo, hi)
    secs, words, firs, extras, fir_float = [], [], [], [], []
    for mic in range(2):
        T, coh = _target(est, mic, f)
        wc = coherence_weight(coh)
        w = np.where(inb, wc, 0.0)
        if not est.with_reference and mic == 0:
            w = np.where(inb, 1.0, 0.0)
        tau = _linear_phase(f[inb], T[inb], w[inb], rate)
        # The correction's own delay must fit in the FIR around the bulk delay.
        if not -(BULK_DELAY - 2) <= tau <= opts.taps - BULK_DELAY - 4:
            other = "the reference" if est.with_reference else "the left microphone"
            raise DesignError(f"the {MIC_NAMES[mic]} microphone's signal is about {abs(tau) * est.rate / rate:.0f} samples "
                              f"{'behind' if tau < 0 else 'ahead of'} {other}'s at {est.rate} Hz, more than the "
                              "calibration FIR can align: place the source at the same distance from both microphones")
        T0 = T * np.exp(2j * np.pi * f * tau / rate)
        if not est.with_reference and mic == 0:
            sec = [None, None, None]
        else:
            # The broad shape needs no more than 24 points per octave.
            sel = np.flatnonzero(onlog)[::2]
            sec = _fit_sections(f[sel], T0[sel], w[sel], rate, lo, hi, opts.biquads)
        wd = []
        for u, s in enumerate(sec):
            if s is None:
                wd.append(list(IDENTITY_SET))
                continue
            # A section whose b's were scaled into range is made up by the
            # FIR, which is fitted against the stored sections.
            q, _ = quantise_biquad(section_ba(s, rate))
            if not biquad_stable(q):
                raise DesignError(f"{MIC_NAMES[mic]} microphone, {rate} Hz: section {u + 1} ({s['kind']}) "
                                  "is unstable after quantisation to Q30")
            wd.append(q)
        B = np.ones(len(f), complex)
        for u in range(3):
            if sec[u] is not None:
                B = B * words_response(wd[u], f, rate)
        # The FIR takes the rest, magnitude and phase, behind the bulk delay.
        # Outside the band it is pulled gently towards the band edges'
        # magnitude, so that it does not run wild where nothing is measured.
        D = T / B * np.exp(-2j * np.pi * f * BULK_DELAY / rate)
        mag_lo = np.abs(D[np.argmin(np.abs(f - lo))])
        mag_hi = np.abs(D[np.argmin(np.abs(f - hi))])
        edge = np.where(f < lo, mag_lo, mag_hi) * np.exp(-2j * np.pi * f * BULK_DELAY / rate)
        Dx = np.where(inb, D, edge)
        floor = 1e-3 * max(float(np.mean(w[inb])), 1e-6)
        wi = np.maximum(w, floor)
        h = _fir_ls(f, Dx, wi, opts.taps, rate)
        secs.append(sec)
        words.append(wd)
        fir_float.append(h)
        extras.append(tau)
    return {"rate": rate, "band": (lo, hi), "sections": secs, "words": words, "fir_float": fir_float,
            "correction_delay": extras}


def _check_grid(fit):
    lo, hi = fit["band"]
    return np.concatenate([np.geomspace(lo, hi, 1024), np.linspace(lo, hi, 4096)])


def _level_needed(fit, opts: Options) -> tuple:
    """The level factor (at most 1) one rate needs so that no point of either
    cascade exceeds the allowed gain in the band (the FIR output and each
    section's output are saturated to 16 bits there), within what the FIR
    can store; both microphones get the same factor, so that the match
    holds. Returns (factor, largest gain of the unscaled design, the
    reason's words)."""
    rate, (lo, hi) = fit["rate"], fit["band"]
    fchk = _check_grid(fit)
    limit = 10.0 ** (opts.max_gain_db / 20.0)
    on = [[s is not None for s in fit["sections"][m]] for m in range(2)]
    peak = max(_cascade_peaks(_quantise_fir(fit["fir_float"][m]), fit["words"][m], on[m], fchk, rate)[0]
               for m in range(2))
    scale = min(1.0, limit / peak, min(_fir_limit(h) for h in fit["fir_float"]))
    scale = _settle(fit, scale, opts)[0]
    why = (f"the design needs up to {20 * math.log10(peak):+.2f} dB of gain in the band {lo:.0f}-{hi:.0f} Hz "
           f"(allowed {opts.max_gain_db:+.1f} dB)" if peak > limit else
           "the FIR's taps would leave the 16-bit range or let its accumulator wrap")
    return scale, peak, why


def _settle(fit, scale, opts: Options):
    """The FIRs quantised at the level factor, lowered in small steps while
    rounding keeps a cascade above the allowed gain: (factor, taps, the
    largest gain and its frequency per microphone)."""
    rate = fit["rate"]
    fchk = _check_grid(fit)
    limit = 10.0 ** (opts.max_gain_db / 20.0)
    on = [[s is not None for s in fit["sections"][m]] for m in range(2)]
    for _ in range(20):
        firs = [_quantise_fir(h * scale) for h in fit["fir_float"]]
        got = [_cascade_peaks(firs[m], fit["words"][m], on[m], fchk, rate) for m in range(2)]
        if max(g for g, _ in got) <= limit * (1 + 1e-12):
            return scale, firs, got
        scale *= 0.9999
    raise DesignError(f"{rate} Hz: the quantised design stays above the allowed gain")


def _finish_rate(fit, scale, opts: Options) -> RateDesign:
    """The rate's design at the level factor: quantised FIRs, the worst-case
    gains and the group delays in the band."""
    rate, (lo, hi) = fit["rate"], fit["band"]
    scale, firs, got = _settle(fit, scale, opts)
    words, secs = fit["words"], fit["sections"]
    on = [[s is not None for s in secs[m]] for m in range(2)]
    gd = []
    fg = np.geomspace(lo, hi, 512)
    for m in range(2):
        Hf = fir_response(firs[m], fg, rate)
        Ht = Hf.copy()
        for u in range(3):
            if on[m][u]:
                Ht = Ht * words_response(words[m][u], fg, rate)
        gf, gt = group_delay(Hf, fg / rate), group_delay(Ht, fg / rate)
        gd.append({"fir": [float(np.min(gf)), float(np.median(gf)), float(np.max(gf))],
                   "total": [float(np.min(gt)), float(np.median(gt)), float(np.max(gt))],
                   "correction_delay": fit["correction_delay"][m]})
    return RateDesign(rate, (lo, hi), secs, words, firs, 20 * math.log10(scale),
                      [20 * math.log10(g) for g, _ in got], [a for _, a in got], gd)


def design_rates(est: Estimate, opts: Options, warnings: list) -> list:
    """The designs of every rate code 0..5 with their level set: by default
    one level cut for every rate, the largest any rate needs, so that a
    recording comes out at the same level whatever its rate; with
    opts.level_per_rate each rate takes only the cut it needs itself. A
    cut of more than 0.01 dB is named in a warning."""
    fits = [_fit_rate(est, rate, opts) for rate in RATES]
    needs = [_level_needed(fit, opts) for fit in fits]
    if opts.level_per_rate:
        out = []
        for fit, (scale, _, why) in zip(fits, needs):
            if 20 * math.log10(scale) < -0.01:
                warnings.append(f"{fit['rate']} Hz: {why}: both microphones are lowered by "
                                f"{-20 * math.log10(scale):.2f} dB at this rate so that nothing clips")
            out.append(_finish_rate(fit, scale, opts))
        return out
    k = min(range(len(fits)), key=lambda i: needs[i][0])
    scale, _, why = needs[k]
    out = [_finish_rate(fit, scale, opts) for fit in fits]
    cut = -min(d.scale_db for d in out)
    if cut > 0.01:
        warnings.append(f"{fits[k]['rate']} Hz: {why}: both microphones are lowered by {cut:.2f} dB at every rate "
                        "so that nothing clips and every rate records at the same level (--level-per-rate lowers "
                        "each rate only as far as it needs)")
    return out


def to_tuning_dict(designs: list, taps: int, base: dict | None = None, right_polarity: int | None = None) -> dict:
    """The tuning file's calibration block for the designed rows, with the
    other settings of base; right_polarity, when given, is the polarity word
    written. No 8000 Hz rows: the chain skips calibration there, and a
    filter without a row at that rate is off, so the file loads at every
    rate."""
    cal = {}
    for m, name in enumerate(MIC_NAMES):
        rows = {str(d.rate): d.fir[m] for d in designs}
        bqs = []
        for u in range(3):
            on = any(d.sections[m][u] is not None for d in designs)
            if on:
                bqs.append({"on": True, "sets": {str(d.rate): d.words[m][u] for d in designs}})
            else:
                bqs.append({"on": False})
        cal[name] = {"fir": {"on": True, "taps": taps, "rows": rows}, "biquads": bqs}
    out = dict(base or {})
    out["calibration"] = cal
    if right_polarity is not None:
        out["tuning"] = dict(out.get("tuning", {}), right_polarity=right_polarity)
    return out


# ----------------------------------------------------------- verification

def resample(x: np.ndarray, src: int, dst: int) -> np.ndarray:
    """int16 audio at src Hz to dst Hz (polyphase, Kaiser window), rounded
    and saturated to 16 bits; the same filter for every channel."""
    if src == dst:
        return x.copy()
    r = Fraction(dst, src)
    y = signal.resample_poly(x.astype(np.float64), r.numerator, r.denominator, axis=0)
    return np.clip(np.round(y), -32768, 32767).astype(np.int16)


def mismatch(x, y, rate, band, nperseg, delay=0.0, remove_level=False):
    """Response of y relative to x over the band: magnitude (dB) and phase
    (degrees) per Welch bin where the coherence makes the estimate good to a
    few tenths of a decibel (COHERENCE_GOOD), with RMS over a logarithmic
    frequency axis and the worst bin; the bins left out are counted."""
    f, H, coh = transfer(x, y, rate, nperseg)
    H = H * np.exp(2j * np.pi * f * delay / rate)
    lo, hi = band
    sel = (f >= lo) & (f <= hi) & (coh >= COHERENCE_GOOD)
    w = _log_weights(f, lo, hi) * sel
    w = w / max(w.sum(), 1e-300)
    db = 20 * np.log10(np.maximum(np.abs(H), 1e-12))
    if remove_level:
        db = db - float(np.sum(w * db))
    deg = np.degrees(np.angle(H))
    out = {
        "magnitude_db_rms": float(math.sqrt(np.sum(w * db * db))),
        "magnitude_db_worst": float(np.max(np.abs(db[sel]))) if np.any(sel) else float("nan"),
        "phase_deg_rms": float(math.sqrt(np.sum(w * deg * deg))),
        "phase_deg_worst": float(np.max(np.abs(deg[sel]))) if np.any(sel) else float("nan"),
        "bins": int(np.sum(sel)),
        "bins_low_coherence": int(np.sum((f >= lo) & (f <= hi) & ~sel)),
    }
    return out, (f, db, deg, coh, sel)


def apply_polarity(mics: np.ndarray, right_polarity: int) -> np.ndarray:
    """Stereo int16 pairs as the chain hands them to calibration: the right
    channel times the polarity word, saturated (-32768 becomes 32767)."""
    if right_polarity == 1:
        return mics
    out = mics.astype(np.int32)
    out[:, 1] = np.clip(-out[:, 1], -32768, 32767)
    return out.astype(np.int16)


def verify(m: Measurement, est: Estimate, designs: list, tuning) -> dict:
    """Runs the designed tuning through the library's fixed-point calibration
    stage on the measurement, resampled to each rate, with the right
    channel inverted first when the tuning's polarity word says so (as the
    chain does ahead of calibration), and measures what is left of the
    mismatch between the microphones (and to the reference); "before" is
    the measurement as recorded."""
    res = {}
    for d in designs:
        rate = d.rate
        mics = resample(m.mics, m.rate, rate)
        out = np.asarray(stage("calibration", apply_polarity(mics, tuning.right_polarity), rate, tuning=tuning))
        nper = max(256, int(round(est.nperseg * rate / m.rate)))
        r = {}
        before, cb = mismatch(mics[:, 0], mics[:, 1], rate, d.band, nper)
        after, ca = mismatch(out[:, 0], out[:, 1], rate, d.band, nper)
        r["left_right"] = {"before": before, "after": after}
        curves = {"left_right": (cb, ca)}
        if m.reference is not None:
            ref = resample(m.reference, m.rate, rate)
            tau = est.common_delay * rate / m.rate
            for c, name in enumerate(MIC_NAMES):
                b, cb2 = mismatch(ref, mics[:, c], rate, d.band, nper, tau, True)
                a, ca2 = mismatch(ref, out[:, c], rate, d.band, nper, tau, True)
                r[name + "_reference"] = {"before": b, "after": a}
                curves[name + "_reference"] = (cb2, ca2)
        r["_curves"] = curves
        res[rate] = r
    return res


# --------------------------------------------------------------- the whole

@dataclasses.dataclass
class Result:
    estimate: Estimate
    designs: list
    tuning_dict: dict
    tuning: object
    verification: dict
    warnings: list
    # Per microphone (left, right): the sign of its response found from the
    # cross spectrum of the measurement as recorded (-1: inverted), and how
    # an inverted one is handled ("right_polarity", "filters" or None).
    polarity: dict = None
    notes: list = dataclasses.field(default_factory=list)  # one line each, for the user


def design(m: Measurement, opts: Options | None = None, base: dict | None = None) -> Result:
    """Checks the measurement, estimates the responses, designs the rows of
    every rate code 0..5 and verifies them through the fixed-point stage.
    base: a tuning (as a dict) whose other settings the result keeps.

    Polarity: a microphone wired inverted (found from the cross spectrum) is
    designed as if upright, so it is matched exactly as well. The right
    microphone's sign goes into the tuning's polarity word, which the chain
    applies ahead of calibration (with base's right_polarity taken into
    account: the word written is the one that hands calibration an upright
    right microphone); the left microphone, which has no polarity word, has
    the sign folded into its FIR."""
    opts = opts or Options()
    opts.check()
    check_measurement(m, opts)
    warnings, notes = [], []
    if opts.band_high is not None and opts.band_high > 0.45 * m.rate:
        warnings.append(f"--band-high {opts.band_high:g} Hz is above 0.9 x the Nyquist frequency of {m.name}: "
                        f"the band ends at {0.45 * m.rate:g} Hz")
    raw = m
    signs = detect_polarity(m, opts)
    base_word = int((base or {}).get("tuning", {}).get("right_polarity", 1))
    # The right channel as calibration would see it under base's word, and
    # the word that hands it to calibration upright.
    seen_right = signs[1] * base_word
    word = signs[1]
    mics = m.mics.astype(np.int32)
    for c, sg in enumerate(signs):
        if sg == -1:
            mics[:, c] = np.clip(-mics[:, c], -32768, 32767)
    m = dataclasses.replace(m, mics=mics.astype(np.int16))
    other = "the reference" if m.reference is not None else "the left microphone"
    polarity = {"left": {"measured": signs[0], "handled_by": "filters" if signs[0] == -1 else None},
                "right": {"measured": signs[1], "base_right_polarity": base_word if base else None,
                          "right_polarity": word,
                          "handled_by": "right_polarity" if word == -1 or seen_right == -1 else None}}
    if signs[1] == -1 or seen_right == -1:
        if base and word == base_word:
            how = f"the base tuning's right_polarity {word} inverts it ahead of calibration"
        else:
            how = f"right_polarity {word} written"
            if base:
                how += f" in place of the base tuning's {base_word}"
            if word == -1:
                how += ", so the chain inverts it ahead of calibration"
        state = "reversed" if signs[1] == -1 else "upright"
        notes.append(f"the right microphone's polarity is {state} against {other} (from the cross spectrum): {how}")
    if signs[0] == -1:
        notes.append("the left microphone's polarity is reversed against the reference (from the cross spectrum): "
                     "the chain has no polarity word for it, so its calibration FIR carries the sign")
    est = estimate(m, opts)
    designs = design_rates(est, opts, warnings)
    if signs[0] == -1:
        for d in designs:
            d.fir[0] = [-v for v in d.fir[0]]  # |taps| <= 32767: the negation stays in 16 bits
    td = to_tuning_dict(designs, opts.taps, base, word if (base or word != 1) else None)
    tuning = Tuning.from_dict(td)
    ver = verify(raw, est, designs, tuning)
    return Result(est, designs, td, tuning, ver, warnings, polarity, notes)
