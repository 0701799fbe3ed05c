"""Draws the tavrorec report figure.

Reads the trace written by the tool (level envelopes with their extremes,
gain, full-scale counts, the level map, the wind detector decision and
smooth-transition state, the calibration filters' responses) and the
spectrograms of the input and the output (float32 dB in log-spaced bands,
input columns then output columns), and writes one PNG.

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
    from matplotlib.colors import LogNorm
    from matplotlib.ticker import FuncFormatter, FixedLocator, MultipleLocator
except ImportError as e:  # reported by the tool as one clear line
    print("tavrorec report: %s" % e, file=sys.stderr)
    sys.exit(3)

TRANSITION_LABELS = ["dry", "warm-up", "fade in", "processed", "refill", "fade out"]
FREQ_TICKS = [50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000]


def series(values):
    return np.array([np.nan if v is None else v for v in values], dtype=float)


def clock(seconds, _pos=None):
    s = int(round(seconds))
    if s >= 3600:
        return "%d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)
    return "%d:%02d" % (s // 60, s % 60)


def hz(v, _pos=None):
    return "%gk" % (v / 1000) if v >= 1000 else "%g" % v


def freq_axis(ax, top):
    ax.set_yscale("log")
    ax.yaxis.set_major_locator(FixedLocator([f for f in FREQ_TICKS if f < top]))
    ax.yaxis.set_major_formatter(FuncFormatter(hz))
    ax.yaxis.set_minor_locator(FixedLocator([]))
    ax.set_ylabel("Hz")


def spectrogram(ax, t, f, db, title, cmap, vmin, vmax, label, end):
    if db.shape[0] == 0:
        ax.text(0.5, 0.5, "too short for a spectrogram", ha="center", va="center", transform=ax.transAxes)
        ax.set_title(title, loc="left", fontsize=10)
        return
    # The last column reaches the end the trace gives (the end of the
    # recording: the transforms that would run past it are not computed).
    edges = t[:db.shape[0] + 1].copy()
    edges[-1] = max(edges[-1], end)
    im = ax.pcolormesh(edges, f, db.T, shading="flat", cmap=cmap, vmin=vmin, vmax=vmax,
                       rasterized=True)
    freq_axis(ax, f[-1])
    ax.set_ylim(f[0], f[-1])
    ax.set_title(title, loc="left", fontsize=10)
    ax.figure.colorbar(im, cax=ax.inset_axes([1.005, 0.0, 0.012, 1.0]), label=label)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--trace", required=True)
    p.add_argument("--spectra", required=True)
    p.add_argument("--band-low", type=float, required=True)
    p.add_argument("--bands", type=int, required=True)
    p.add_argument("--title", default="tavrorec")
    p.add_argument("--subtitle", default="")
    p.add_argument("--png", required=True)
    a = p.parse_args()

    with open(a.trace) as fh:
        tr = json.load(fh)
    rate = tr["rate"]
    step = tr["point_seconds"]
    lin, lout = series(tr["input_rms_dbfs"]), series(tr["output_rms_dbfs"])
    n = len(lin)
    t = (np.arange(n) + 0.5) * step
    sp = tr["spectrogram"]
    raw = np.fromfile(a.spectra, dtype="<f4")
    ci, co = sp["columns_in"], sp["columns_out"]
    spec_in = raw[:ci * a.bands].reshape(ci, a.bands)
    spec_out = raw[ci * a.bands:(ci + co) * a.bands].reshape(co, a.bands)
    f = a.band_low * (rate / 2.0 / a.band_low) ** (np.arange(a.bands + 1) / a.bands)
    duration = max(tr["duration_s"], 1e-3)
    tc = np.arange(max(ci, co) + 1) * sp["column_seconds"]
    wind = tr["wind"]
    aligned = tr.get("aligned", True)

    fig = plt.figure(figsize=(14, 21.5))
    gs = fig.add_gridspec(9, 2, height_ratios=[1.1, 1.1, 1.2, 1.2, 1.0, 1.0, 0.9, 0.02, 1.7], hspace=0.42,
                          wspace=0.18, top=0.95, bottom=0.03, left=0.07, right=0.92)
    fig.suptitle(a.title, fontsize=13, y=0.99)
    fig.text(0.5, 0.971, a.subtitle, ha="center", fontsize=9.5)
    timeline = [fig.add_subplot(gs[0, :])]
    for row in range(1, 7):
        timeline.append(fig.add_subplot(gs[row, :], sharex=timeline[0]))
    ax_levels, ax_stages, ax_before, ax_after, ax_diff, ax_wind, ax_gain = timeline

    # ---- levels, full-scale markers, scene
    ax = ax_levels
    lo_in, hi_in = series(tr["input_rms_min_dbfs"]), series(tr["input_rms_max_dbfs"])
    lo_out, hi_out = series(tr["output_rms_min_dbfs"]), series(tr["output_rms_max_dbfs"])
    if tr["point_windows"] > 1:
        ax.fill_between(t, np.maximum(lo_in, -100), np.maximum(hi_in, -100), color="tab:gray", alpha=0.25, lw=0)
        ax.fill_between(t, np.maximum(lo_out, -100), np.maximum(hi_out, -100), color="tab:blue", alpha=0.25, lw=0)
    ax.plot(t, np.maximum(lin, -100), lw=0.8, color="tab:gray", label="input")
    ax.plot(t, np.maximum(lout, -100), lw=0.8, color="tab:blue", label="output")
    full = np.array(tr["output_full_scale_samples"])
    hits = t[full > 0]
    if hits.size:
        ax.plot(hits, np.full(hits.size, 1.0), "v", color="tab:red", ms=5,
                label="output at full scale (%d samples)" % int(full.sum()))
    finite = np.concatenate([x[np.isfinite(x)] for x in (lo_in, lo_out)] + [np.array([-60.0])])
    ax.set_ylim(max(-100, np.percentile(finite, 1) - 6), 4)
    ax.set_ylabel("RMS dBFS")
    ax.grid(alpha=0.3)
    ax.legend(loc="lower right", fontsize=8, ncol=3)
    span = "10 ms windows" if tr["point_windows"] == 1 else \
        "mean of %d windows of 10 ms per point, band: quietest to loudest window" % tr["point_windows"]
    ax.set_title("level (%s)%s" % (span, "" if aligned else "; output not latency-compensated"),
                 loc="left", fontsize=10)
    for seg in tr.get("scene", []):
        if seg["label"] in ("strong wind", "digital silence"):
            for axx in (ax_levels, ax_stages, ax_wind, ax_gain):
                axx.axvspan(seg["start"], seg["end"], color="tab:orange" if seg["label"] == "strong wind" else "k",
                            alpha=0.08)
            ax.text(seg["start"], 2, seg["label"], fontsize=7, va="top")

    # ---- the level after each stage of the chain, aligned with the input
    ax = ax_stages
    stages = tr.get("stages")
    if stages and stages["rows"]:
        ts = (np.arange(max(len(r["level_dbfs"]) for r in stages["rows"])) + 0.5) * stages["point_seconds"]
        colours = {"input": "tab:gray", "calibration": "tab:olive", "wind noise reduction": "tab:orange",
                   "record stage": "tab:green", "multiband compressor": "tab:blue"}
        lows = []
        prev = None

        def figure(v, before):
            if v is None:
                return "-inf"
            if before is None:
                return "%.1f" % v
            return "%.1f (%+.1f)" % (v, v - before)

        for r in stages["rows"]:
            v = series(r["level_dbfs"])
            lows.append(v[np.isfinite(v)])
            # Each stage's own effect: its figures and their change from the
            # stage before.
            m = figure(r["rms_dbfs"], None if prev is None else prev["rms_dbfs"])
            q = figure(r["quiet_dbfs"], None if prev is None else prev["quiet_dbfs"])
            ax.plot(ts[:v.size], np.maximum(v, -100), lw=0.8, color=colours.get(r["stage"], "k"),
                    label="%s: RMS %s, quiet %s dB" % (r["stage"], m, q))
            prev = r
        finite = np.concatenate(lows + [np.array([-60.0])])
        ax.set_ylim(max(-100, np.percentile(finite, 1) - 6), 4)
        ax.legend(loc="lower right", fontsize=7, ncol=3, framealpha=0.85)
        ax.set_title("level after each stage (quiet: the quietest tenth of the 10 ms windows, the noise floor under "
                     "speech)", loc="left", fontsize=10)
    else:
        ax.text(0.5, 0.5, "levels per stage: chains only", ha="center", va="center", transform=ax.transAxes)
        ax.set_title("level after each stage", loc="left", fontsize=10)
    ax.set_ylabel("RMS dBFS")
    ax.grid(alpha=0.3)

    # ---- spectrograms: colour range from the recording itself
    both = np.concatenate([spec_in.ravel(), spec_out.ravel()])
    both = both[np.isfinite(both) & (both > -149)]
    if both.size:
        # Digital silence (the floor of -150 dB) is left out of the range.
        vmax = np.percentile(both, 99.7) + 3
        vmin = float(np.clip(np.percentile(both, 5), vmax - 90, vmax - 40))
    else:
        vmin, vmax = -120, 0
    spectrogram(ax_before, tc, f, spec_in, "spectrogram before (mid of the channels, mean power per column)",
                "magma", vmin, vmax, "dB", sp["end_s"])
    spectrogram(ax_after, tc, f, spec_out, "spectrogram after", "magma", vmin, vmax, "dB", sp["end_s"])
    m = min(ci, co)
    diff = spec_out[:m] - spec_in[:m]
    quiet = (spec_in[:m] < vmin) & (spec_out[:m] < vmin)
    diff = np.where(quiet, 0.0, diff)
    lim = float(np.clip(np.percentile(np.abs(diff), 99) if diff.size else 6, 6, 40))
    spectrogram(ax_diff, tc, f, diff, "change: after minus before (red louder, blue quieter; both below the colour "
                "range: 0)", "RdBu_r", -lim, lim, "dB", sp["end_s"])

    # ---- wind
    ax = ax_wind
    if wind.get("available"):
        wt = np.array(wind["time_s"])
        ax.step(wt, np.array(wind["transition_state"]), where="pre", lw=1.2, color="tab:purple",
                label="transition state" + ("" if wind["point_frames"] == 1 else " (highest per point)"))
        sign = np.array(wind["sign_test_wind"])
        weak = np.array(wind["one_mic_weak"])
        ax.fill_between(wt, 6.1, 6.1 + 0.8 * sign, step="pre", color="tab:red", alpha=0.6, lw=0,
                        label="detector: wind (share of frames)")
        ax.fill_between(wt, 7.1, 7.1 + 0.8 * weak, step="pre", color="tab:green", alpha=0.6, lw=0,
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
        ax.set_title("wind noise reduction: decision and smooth transition", loc="left", fontsize=10)
    else:
        ax.text(0.5, 0.5, "wind noise reduction did not run (standard chain at 48 kHz with --wind on only)",
                ha="center", va="center", transform=ax.transAxes)
        ax.set_yticks([])
        ax.set_title("wind noise reduction", loc="left", fontsize=10)
    ax.grid(alpha=0.3)

    # ---- gain over time
    ax = ax_gain
    gain = series(tr["gain_db"])
    glo, ghi = series(tr["gain_min_db"]), series(tr["gain_max_db"])
    if tr["point_windows"] > 1:
        ax.fill_between(t, glo, ghi, color="tab:blue", alpha=0.2, lw=0, label="range of the 10 ms windows")
    ax.plot(t, gain, lw=0.8, color="tab:blue", label="gain")
    ax.axhline(0, color="k", lw=0.5)
    ax.set_ylabel("dB")
    vals = np.concatenate([x[np.isfinite(x)] for x in (gain, glo, ghi)])
    if vals.size:
        lo, hi = np.percentile(vals, [0.5, 99.5])
        pad = max(1.0, 0.08 * (hi - lo))
        ax.set_ylim(min(lo, 0) - pad, max(hi, 0) + pad)
    ax.grid(alpha=0.3)
    ax.set_title("overall gain: output level minus input level (inputs above -80 dBFS)", loc="left", fontsize=10)
    ax.set_xlim(0, duration)
    if duration > 120:
        # Ticks on whole minutes (1, 2, 5, 10, 15, 30, 60, 120): about eight.
        tick = next((m * 60 for m in (1, 2, 5, 10, 15, 30, 60, 120) if duration / (m * 60) <= 10), 240 * 60)
        ax.xaxis.set_major_locator(MultipleLocator(tick))
        ax.xaxis.set_major_formatter(FuncFormatter(clock))
        ax.set_xlabel("time (h:mm:ss)" if duration >= 3600 else "time (min:s)")
    else:
        ax.set_xlabel("time (s)")
    for axx in timeline[:-1]:
        plt.setp(axx.get_xticklabels(), visible=False)

    # ---- level map: output level against input level per 10 ms window
    ax = fig.add_subplot(gs[8, 0])
    lm = tr["level_map"]
    cells = np.array(lm["cells"], dtype=float).reshape(-1, 3)
    grid = np.zeros((100, 100))
    if cells.size:
        grid[cells[:, 1].astype(int), cells[:, 0].astype(int)] = cells[:, 2]
    edges = lm["low_dbfs"] + np.arange(101) * lm["step_db"]
    if grid.max() > 0:
        im = ax.pcolormesh(edges, edges, np.where(grid > 0, grid, np.nan), cmap="viridis",
                           norm=LogNorm(vmin=1, vmax=grid.max()), shading="flat", rasterized=True)
        fig.colorbar(im, ax=ax, label="10 ms windows", pad=0.01)
        used = np.nonzero(grid.sum(axis=0) + grid.sum(axis=1))[0]
        lo = edges[max(used.min() - 3, 0)]
        ax.set_xlim(lo, 1)
        ax.set_ylim(lo, 1)
    ax.plot([-100, 0], [-100, 0], color="k", lw=0.7, ls="--", label="unchanged (output = input)")
    ax.axhline(0, color="tab:red", lw=0.8, label="full scale")
    ax.set_xlabel("input level, dBFS (10 ms)")
    ax.set_ylabel("output level, dBFS (10 ms)")
    ax.grid(alpha=0.3)
    ax.legend(loc="upper left", fontsize=8)
    ax.set_title("level control: output against input (above the line: make-up gain; flat top: limiter)",
                 loc="left", fontsize=9.5)

    # ---- calibration filters
    ax = fig.add_subplot(gs[8, 1])
    cal = tr.get("calibration")
    if cal:
        fr = np.array(cal["freq_hz"])
        allv = []
        for mic, col in zip(cal["mics"], ("tab:blue", "tab:red")):
            v = np.array(mic["db"])
            allv.append(v)
            ax.semilogx(fr, v, color=col if mic["mic"] == "left" else "tab:red", lw=1.2,
                        label="%s: %s" % (mic["mic"], mic["filters"]))
        allv = np.concatenate(allv)
        lo, hi = np.percentile(allv, [1, 100])
        ax.set_ylim(max(lo, -60) - 3, hi + 3)
        ax.xaxis.set_major_locator(FixedLocator([x for x in FREQ_TICKS if x < rate / 2]))
        ax.xaxis.set_major_formatter(FuncFormatter(hz))
        ax.set_xlim(20, rate / 2)
        ax.legend(loc="lower center", fontsize=8)
        ax.set_title("calibration filters at %d Hz: FIR and biquads per microphone" % cal["rate"], loc="left",
                     fontsize=9.5)
    else:
        ax.text(0.5, 0.5, tr.get("calibration_note") or
                "no calibration filter on\n(none in the tuning file, or calibration off)",
                ha="center", va="center", transform=ax.transAxes)
        ax.set_title("calibration filters", loc="left", fontsize=9.5)
        ax.set_xticks([])
    ax.set_xlabel("Hz")
    ax.set_ylabel("magnitude, dB")
    ax.grid(alpha=0.3, which="both")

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
