"""The evaluation's metrics against signals whose values are known
analytically: BS.1770 loudness against the standard's own figures (its
K-weighting coefficients, -3.01 LKFS for a full-scale 1 kHz sine in one
channel) and the EBU test signals for gating and loudness range, exact clip
counts, tones of known level in known bands, fixed and alternating gains,
white and pink noise, mixtures of known SNR and spectra of known distance."""

import math

import numpy as np
import pytest

from tavrorec import metrics

RATE = 48000


def tone(freq, seconds, amplitude=1.0, rate=RATE, phase=0.0):
    t = np.arange(int(round(seconds * rate))) / rate
    return amplitude * np.sin(2 * np.pi * freq * t + phase)


def dbfs(amplitude):
    return 20 * math.log10(amplitude)


# ------------------------------------------------------------ loudness
def test_k_weighting_at_48k_is_the_standards_table():
    (b1, a1), (b2, a2) = metrics.k_weighting(48000)
    np.testing.assert_allclose(b1, [1.53512485958697, -2.69169618940638, 1.19839281085285], atol=1e-12)
    np.testing.assert_allclose(a1, [1.0, -1.69065929318241, 0.73248077421585], atol=1e-12)
    np.testing.assert_allclose(b2, [1.0, -2.0, 1.0], atol=0)
    np.testing.assert_allclose(a2, [1.0, -1.99004745483398, 0.99007225036621], atol=1e-12)


@pytest.mark.parametrize("rate", [48000, 44100, 32000, 16000])
def test_full_scale_sine_in_one_channel_is_minus_3_01_lkfs(rate):
    s = tone(1000.0, 5.0, rate=rate)
    assert metrics.integrated_loudness(s, rate) == pytest.approx(-3.01, abs=0.01)
    silent = np.zeros_like(s)
    assert metrics.integrated_loudness(np.stack([s, silent], 1), rate) == pytest.approx(-3.01, abs=0.01)
    # Both channels: twice the power.
    assert metrics.integrated_loudness(np.stack([s, s], 1), rate) == pytest.approx(0.0, abs=0.01)


def test_gating_drops_the_quiet_parts():
    # EBU Tech 3341: -23 dBFS stereo sine, and -36 / -23 / -36 dBFS for
    # 10 / 60 / 10 s: both -23.0 LUFS (the -36 dB parts are gated out).
    a = 10 ** (-23 / 20)
    s = tone(1000.0, 20.0, a)
    assert metrics.integrated_loudness(np.stack([s, s], 1), RATE) == pytest.approx(-23.0, abs=0.05)
    q = 10 ** (-36 / 20)
    x = np.concatenate([tone(1000.0, 10.0, q), tone(1000.0, 60.0, a), tone(1000.0, 10.0, q)])
    assert metrics.integrated_loudness(np.stack([x, x], 1), RATE) == pytest.approx(-23.0, abs=0.05)
    # Silence and recordings shorter than one 400 ms block have none.
    assert math.isnan(metrics.integrated_loudness(np.zeros(RATE), RATE))
    assert math.isnan(metrics.integrated_loudness(tone(1000.0, 0.3), RATE))


@pytest.mark.parametrize("low_db,high_db,lra", [(-30.0, -20.0, 10.0), (-40.0, -20.0, 20.0)])
def test_loudness_range_of_two_levels(low_db, high_db, lra):
    # EBU Tech 3342: 20 s at one level then 20 s at another.
    x = np.concatenate([tone(1000.0, 20.0, 10 ** (high_db / 20)), tone(1000.0, 20.0, 10 ** (low_db / 20))])
    assert metrics.loudness_range(np.stack([x, x], 1), RATE) == pytest.approx(lra, abs=0.1)
    assert metrics.loudness_range(np.stack([x[:RATE * 20]] * 2, 1), RATE) == pytest.approx(0.0, abs=0.05)


# ------------------------------------------------------------ levels
def test_peak_and_clip_count():
    x = np.zeros((1000, 2), dtype=np.int16)
    x[10, 0] = 16384
    assert metrics.peak_dbfs(x) == pytest.approx(dbfs(0.5), abs=1e-9)
    assert metrics.clipped_samples(x) == 0
    x[[3, 50, 51], 0] = 32767
    x[[7, 999], 1] = -32768
    x[8, 1] = -32767  # one step short of full scale: not clipped
    assert metrics.clipped_samples(x) == 5
    assert metrics.peak_dbfs(x) == pytest.approx(0.0, abs=1e-12)
    assert metrics.peak_dbfs(np.zeros(10, np.int16)) == metrics.FLOOR_DB


def test_noise_floor_is_the_quiet_windows_level():
    # 10 ms windows: 85 % at one level, 15 % quieter (1 kHz has 10 periods
    # per window, so each window's level is exact).
    loud, quiet = 0.3, 0.003
    w = tone(1000.0, 0.01)
    windows = [w * (quiet if k % 20 in (3, 9, 15) else loud) for k in range(200)]
    x = np.concatenate(windows)
    assert metrics.noise_floor(x, RATE) == pytest.approx(dbfs(quiet) - 3.0103, abs=1e-3)
    assert metrics.noise_floor(np.zeros(RATE), RATE) == metrics.FLOOR_DB


def test_band_levels_overall_and_in_marked_frames():
    a, b = 0.1, 0.02
    x = tone(1000.0, 4.0, a) + tone(100.0, 4.0, b)
    s = metrics.stft_power(np.stack([x, x], 1), RATE)
    assert metrics.band_level(s, metrics.SPEECH_BAND) == pytest.approx(dbfs(a) - 3.0103, abs=0.02)
    assert metrics.band_level(s, metrics.LOW_BAND) == pytest.approx(dbfs(b) - 3.0103, abs=0.02)
    # The speech-band tone only in the second half, marked as wind there.
    y = np.concatenate([np.zeros(2 * RATE), tone(1000.0, 2.0, a)])
    s = metrics.stft_power(y, RATE)
    frame = 512 / RATE
    marks = np.arange(2 * RATE + 4096, 4 * RATE + 1, 512) / RATE
    sel = metrics.marked_frames(s, marks, frame)
    assert metrics.band_level(s, metrics.SPEECH_BAND, sel) == pytest.approx(dbfs(a) - 3.0103, abs=0.02)
    assert metrics.band_level(s, metrics.SPEECH_BAND) == pytest.approx(dbfs(a) - 3.0103 - 3.0103, abs=0.05)
    assert math.isnan(metrics.band_level(s, metrics.SPEECH_BAND, np.zeros(len(s.times), bool)))


def test_gain_modulation():
    rng = np.random.RandomState(1)
    x = 0.05 * rng.randn(3 * RATE, 2)
    assert metrics.gain_modulation(x, 0.5 * x, RATE) == pytest.approx(0.0, abs=1e-9)
    # 100 ms windows alternating between 0 and -6 dB of gain: spread 3 dB.
    g = np.repeat(np.where(np.arange(30) % 2 == 0, 1.0, 10 ** (-6 / 20)), RATE // 10)[:, None]
    assert metrics.gain_modulation(x, g * x, RATE) == pytest.approx(3.0, abs=1e-9)


def pink(n, seed):
    rng = np.random.RandomState(seed)
    spectrum = np.fft.rfft(rng.randn(n))
    f = np.fft.rfftfreq(n, 1 / RATE)
    spectrum[1:] /= np.sqrt(f[1:])
    spectrum[0] = 0
    p = np.fft.irfft(spectrum, n)
    return 0.1 * p / np.std(p)


def test_spectral_tilt_of_white_and_pink_noise():
    rng = np.random.RandomState(2)
    white = 0.1 * rng.randn(10 * RATE)
    p = pink(10 * RATE, 3)
    assert metrics.spectral_tilt(white, RATE) == pytest.approx(0.0, abs=0.15)
    assert metrics.spectral_tilt(p, RATE) == pytest.approx(-3.01, abs=0.15)
    assert metrics.spectral_tilt(p, 16000) == pytest.approx(-3.01, abs=0.15)
    assert math.isnan(metrics.spectral_tilt(np.zeros(RATE), RATE))


# ------------------------------------------------------------ with a reference
def test_snr_of_a_known_mixture_whatever_the_gain():
    # Tones with whole periods in every 20 ms frame: the noise (3 kHz) is
    # orthogonal to the reference (1 kHz) in each frame.
    r = tone(1000.0, 4.0, 0.1)
    n = tone(3000.0, 4.0, 0.1 / math.sqrt(10.0))
    assert metrics.snr(r + n, r, RATE) == pytest.approx(10.0, abs=0.01)
    # A gain of 1 and 2 in alternate frames, and a filter (a delay of half a
    # period and a level change): total SNR from the powers, segmental SNR
    # the mean of the frames' 10 and 16.02 dB.
    g = np.repeat(np.where(np.arange(200) % 2 == 0, 1.0, 2.0), 960)
    x = g * tone(1000.0, 4.0, 0.1) + n
    assert metrics.snr(x, r, RATE) == pytest.approx(10 * math.log10(2.5 * 10.0), abs=0.02)
    assert metrics.segmental_snr(x, r, RATE) == pytest.approx(10.0 + 10 * math.log10(2.0), abs=0.02)
    shifted = tone(1000.0, 4.0, 0.07, phase=-math.pi / 2) + n * 0.7
    assert metrics.snr(shifted, r, RATE) == pytest.approx(10.0, abs=0.02)
    # Frames clamp at 35 dB: 30 dB in half the frames, 70 dB in the others.
    quiet = np.repeat(np.where(np.arange(200) % 2 == 0, 0.1, 0.001), 960)
    assert metrics.segmental_snr(r + quiet * n, r, RATE) == pytest.approx((30.0 + 35.0) / 2, abs=0.05)
    # A mono reference serves both channels.
    assert metrics.snr(np.stack([r + n, r + n], 1), r, RATE) == pytest.approx(10.0, abs=0.01)


def test_log_spectral_distance_of_known_spectra():
    # Sines on bins of the 1024-point frames (46.875 Hz apart), every fourth
    # bin from 375 Hz to 10.5 kHz; the lower half at twice the amplitude in
    # x. Brought to the reference's power (x 0.4 in power), the bins differ
    # by 10 log10(1.6) and 10 log10(0.4) dB.
    bins = np.arange(8, 228, 4)
    low = bins < bins[len(bins) // 2]
    rng = np.random.RandomState(4)
    phases = rng.uniform(0, 2 * np.pi, len(bins))
    r = sum(tone(k * RATE / 1024, 3.0, 0.01, phase=ph) for k, ph in zip(bins, phases))
    x = sum(tone(k * RATE / 1024, 3.0, 0.02 if lo else 0.01, phase=ph) for k, ph, lo in zip(bins, phases, low))
    expected = math.sqrt((10 * math.log10(1.6)) ** 2 / 2 + (10 * math.log10(0.4)) ** 2 / 2)
    assert metrics.log_spectral_distance(x, r, RATE) == pytest.approx(expected, abs=0.01)
    assert metrics.log_spectral_distance(3.0 * r, r, RATE) == pytest.approx(0.0, abs=1e-6)
