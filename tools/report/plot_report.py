"""Draws the tavrorec report figure.

Reads the trace written by the tool (level envelopes, overall gain, wind
detector decision and smooth-transition state) and the mid signals of the
input and the output (raw 16-bit little-endian mono), and writes one PNG:
levels, spectrograms before and after, wind state, gain over time.

Exit status: 0 drawn, 3 numpy or matplotlib missing, 1 any other failure.
"""
import argparse
import json
import sys

try:
    import numpy as np
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError as e:  # reported by the tool as one clear line
    print("tavrorec report: %s" % e, file=sys.stderr)
    sys.exit(3)

TRANSITION_LABELS = ["dry", "warm-up", "fade in", "processed", "refill", "fade out"]


def series(values):
    return np.array([np.nan if v is None else v for v in values], dtype=float)


def spectrogram(ax, x, rate, title, vmin):
    n_fft = 1024 if rate >= 32000 else 512
    if len(x) < n_fft:
        ax.text(0.5, 0.5, "too short for a spectrogram", ha="center", va="center", transform=ax.transAxes)
        ax.set_title(title, loc="left", fontsize=10)
        return None
    # About 1500 columns whatever the length of the recording.
    hop = max(n_fft // 4, (len(x) - n_fft) // 1500 + 1)
    count = (len(x) - n_fft) // hop + 1
    idx = np.arange(n_fft)[None, :] + hop * np.arange(count)[:, None]
    frames = x[idx].astype(np.float64) / 32768.0 * np.hanning(n_fft)[None, :]
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    norm = (np.hanning(n_fft) ** 2).sum() / 2.0
    db = 10.0 * np.log10(power / norm + 1e-14)
    t = (np.arange(count) * hop + n_fft / 2) / rate
    f = np.fft.rfftfreq(n_fft, 1.0 / rate) / 1000.0
    im = ax.pcolormesh(t, f, db.T, shading="auto", cmap="magma", vmin=vmin, vmax=vmin + 100, rasterized=True)
    ax.set_ylabel("kHz")
    ax.set_title(title, loc="left", fontsize=10)
    return im


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--trace", required=True)
    p.add_argument("--input-signal", required=True)
    p.add_argument("--output-signal", required=True)
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--title", default="tavrorec")
    p.add_argument("--png", required=True)
    a = p.parse_args()

    with open(a.trace) as f:
        tr = json.load(f)
    rate = a.rate
    x_in = np.fromfile(a.input_signal, dtype="<i2")
    x_out = np.fromfile(a.output_signal, dtype="<i2")
    win = tr["window_seconds"]
    lin = series(tr["input_rms_dbfs"])
    lout = series(tr["output_rms_dbfs"])
    gain = series(tr["gain_db"])
    t_in = (np.arange(len(lin)) + 0.5) * win
    t_out = (np.arange(len(lout)) + 0.5) * win
    duration = max(len(x_in), 1) / rate
    wind = tr["wind"]

    fig, axes = plt.subplots(5, 1, figsize=(13, 14), sharex=True,
                             gridspec_kw={"height_ratios": [1.2, 1.3, 1.3, 1.0, 1.0]})
    fig.suptitle(a.title, fontsize=11)
    fig.subplots_adjust(top=0.95, bottom=0.04, left=0.08, right=0.9, hspace=0.3)

    ax = axes[0]
    ax.plot(t_in, np.maximum(lin, -100), lw=0.8, color="tab:gray", label="input")
    ax.plot(t_out, np.maximum(lout, -100), lw=0.8, color="tab:blue", label="output")
    ax.set_ylabel("RMS dBFS (10 ms)")
    ax.set_ylim(-100, 3)
    ax.grid(alpha=0.3)
    ax.legend(loc="lower right", fontsize=8)
    ax.set_title("level envelopes" + ("" if tr.get("aligned", True) else " (output not latency-compensated)"),
                 loc="left", fontsize=10)
    for seg in tr.get("scene", []):
        if seg["label"] in ("strong wind", "digital silence"):
            for axx in (axes[0], axes[3], axes[4]):
                axx.axvspan(seg["start"], seg["end"], color="tab:orange" if seg["label"] == "strong wind" else "k",
                            alpha=0.08)
            ax.text(seg["start"], 0, seg["label"], fontsize=7, va="top")

    for axx, x, title in ((axes[1], x_in, "spectrogram before (mid of the channels)"),
                          (axes[2], x_out, "spectrogram after")):
        im = spectrogram(axx, x, rate, title, -130)
        if im is not None:
            fig.colorbar(im, cax=axx.inset_axes([1.005, 0.0, 0.01, 1.0]), label="dB")

    ax = axes[3]
    if wind.get("available"):
        wt = np.array(wind["time_s"])
        ax.step(wt, np.array(wind["transition_state"]), where="post", lw=1.2, color="tab:purple",
                label="transition state")
        sign = np.array(wind["sign_test_wind"]) > 0
        weak = np.array(wind["balance"]) > 0
        ax.fill_between(wt, 6.1, 6.9, where=sign, step="post", color="tab:red", alpha=0.6, lw=0,
                        label="detector: wind")
        ax.fill_between(wt, 7.1, 7.9, where=weak, step="post", color="tab:green", alpha=0.6, lw=0,
                        label="detector: one microphone weak")
        ax.set_yticks(list(range(6)) + [6.5, 7.5])
        ax.set_yticklabels(TRANSITION_LABELS + ["wind", "mic weak"], fontsize=8)
        ax.set_ylim(-0.5, 8.2)
        ax2 = ax.twinx()
        ax2.plot(wt, np.array(wind["strength"]), lw=0.8, color="tab:orange", alpha=0.9, label="strength index")
        ax2.set_ylim(-0.5 * 10 / 5.5, 8.2 * 10 / 5.5)
        ax2.set_yticks([0, 5, 10])
        ax2.set_ylabel("strength 0..10")
        h1, l1 = ax.get_legend_handles_labels()
        h2, l2 = ax2.get_legend_handles_labels()
        ax.legend(h1 + h2, l1 + l2, loc="center left", fontsize=7, ncol=1, framealpha=0.8)
        ax.set_title("wind noise reduction: decision and smooth transition (per processing frame)",
                     loc="left", fontsize=10)
    else:
        ax.text(0.5, 0.5, "wind noise reduction did not run (48 kHz standard chain with --wind on only)",
                ha="center", va="center", transform=ax.transAxes)
        ax.set_yticks([])
        ax.set_title("wind noise reduction", loc="left", fontsize=10)
    ax.grid(alpha=0.3)

    ax = axes[4]
    n = min(len(gain), len(t_in))
    ax.plot(t_in[:n], gain[:n], lw=0.8, color="tab:blue")
    ax.axhline(0, color="k", lw=0.5)
    ax.set_ylabel("dB")
    ax.set_xlabel("time (s)")
    finite = gain[np.isfinite(gain)]
    if finite.size:
        lo, hi = np.percentile(finite, [1, 99])
        ax.set_ylim(min(lo, -6) - 3, max(hi, 6) + 3)
    ax.grid(alpha=0.3)
    ax.set_title("overall gain (output level minus input level, 10 ms windows)", loc="left", fontsize=10)
    ax.set_xlim(0, duration)

    fig.savefig(a.png, dpi=90, format="png")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except SystemExit:
        raise
    except Exception as e:  # one line, not a traceback
        print("tavrorec report: %s: %s" % (type(e).__name__, e), file=sys.stderr)
        sys.exit(1)
