"""tavrorec calibrate MEASUREMENT [--reference REF] --out TUNING.json [--report DIR]

Designs the microphone calibration of every sampling-rate code from a
recording of a broadband excitation at both microphones, checks it through
the library's fixed-point calibration stage and writes the tuning file (and
a report). Run as `python3 -m tavrorec.calibrate ...` or `tavrorec calibrate ...`.
"""

from __future__ import annotations

import json
import math
import os
import sys

from ._command import EXIT_FAILURE, EXIT_USAGE, Parser, say as _say

PROG = "tavrorec calibrate"


def _parser():
    p = Parser(prog=PROG, description=(
        "Design the microphone calibration (biquads and an FIR per microphone, for 48000, 44100, 32000, 24000, "
        "22050 and 16000 Hz) from a stereo recording of a broadband excitation at both microphones, verify it "
        "through the library's fixed-point calibration stage and write a tuning file."))
    p.add_argument("measurement", metavar="MEASUREMENT",
                   help="stereo recording (left, right microphone) at 48000 or 44100 Hz, any format libsndfile reads")
    p.add_argument("--reference", metavar="REF",
                   help="mono recording of the same excitation by a reference microphone, same rate and length: "
                        "both microphones are matched to it (without it the right is matched to the left)")
    p.add_argument("--out", metavar="TUNING.json", required=True, help="tuning file to write")
    p.add_argument("--report", metavar="DIR", help="also write calibration.png and calibration.json into DIR")
    p.add_argument("--taps", type=int, default=128, help="FIR length, 32..512 (default 128)")
    p.add_argument("--biquads", type=int, default=3, help="biquad sections per microphone, 0..3 (default 3)")
    p.add_argument("--band-low", type=float, default=100.0, metavar="HZ", help="lower band edge (default 100 Hz)")
    p.add_argument("--band-high", type=float, default=None, metavar="HZ",
                   help="upper band edge (default 0.9 x Nyquist of each rate)")
    p.add_argument("--max-gain-db", type=float, default=0.0, metavar="DB",
                   help="largest gain allowed in the band at any point of the filters (default 0: nothing clips)")
    p.add_argument("--level-per-rate", action="store_true",
                   help="lower each rate only as far as it needs to not clip (by default every rate is lowered by the "
                        "largest cut any rate needs, so recordings have the same level at every rate)")
    p.add_argument("--base", metavar="TUNING.json",
                   help="existing tuning file whose other settings (tuning words) are kept")
    return p


def _read(path, what):
    import numpy as np
    import soundfile as sf
    if not os.path.exists(path):
        raise _Fail(f"{what} '{path}' does not exist")
    if os.path.isdir(path):
        raise _Fail(f"{what} '{path}' is a directory")
    try:
        data, rate = sf.read(path, dtype="float32", always_2d=True)
    except Exception as e:  # libsndfile's reason, on one line
        raise _Fail(f"{what} '{path}' cannot be read: {' '.join(str(e).split())}")
    # As the tool reads files (its own conversion): 1.0 is full scale,
    # rounded, saturated; a NaN sample is read as 0 with a warning.
    from . import _tavrorec as _core
    x16, _, nan = _core.to_int16(np.ascontiguousarray(data))
    if nan:
        _say("warning", f"{what} '{path}': {nan} NaN samples were read as 0")
    return x16, int(rate)


class _Fail(Exception):
    pass


def _write_atomic(path, write):
    """Writes through a temporary file beside path, renamed at the end."""
    from ._places import replace_atomically
    d = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        raise _Fail(f"output '{path}' is a directory, not a file")
    if not os.path.isdir(d):
        raise _Fail(f"cannot write '{path}': folder '{d}' does not exist")
    replace_atomically(path, write)


def _check_places(args):
    """Before anything runs: no output may be a file the command reads, nor
    two outputs one place (one line each)."""
    from ._places import clashes
    report = [("report file", os.path.join(args.report, f), "choose another --report folder")
              for f in ("calibration.png", "calibration.json")] if args.report else []
    return clashes([("measurement", args.measurement), ("reference", args.reference),
                    ("base tuning file", args.base)],
                   [("output", args.out, "choose another --out")] + report,
                   [args.report] if args.report else [])


def _fig(v):
    return f"{v['magnitude_db_rms']:.2f} dB RMS / {v['magnitude_db_worst']:.2f} dB worst, " \
           f"{v['phase_deg_rms']:.1f} deg RMS / {v['phase_deg_worst']:.1f} deg worst"


def summary(args, meas, res) -> dict:
    """The JSON summary of a design and its verification."""
    from . import design as D
    est = res.estimate
    lo, hi = D.band_for(meas.rate, meas.rate, res_opts(args))
    f = est.f
    inb = (f >= lo) & (f <= hi)
    cmin = est.coherence.min(axis=0)
    low = D._ranges(f, inb & (cmin < D.COHERENCE_GOOD))
    rates = {}
    for d in res.designs:
        v = res.verification[d.rate]
        rates[str(d.rate)] = {
            "band_hz": list(d.band),
            "level_change_db": d.scale_db,
            "mismatch": {k: val for k, val in v.items() if not k.startswith("_")},
            "microphones": {
                name: {
                    "sections": [s for s in d.sections[m]],
                    "worst_case_gain_db": d.worst_gain_db[m],
                    "worst_case_gain_at_hz": d.worst_gain_at[m],
                    "group_delay_samples": {"fir_min_median_max": d.group_delay[m]["fir"],
                                            "total_min_median_max": d.group_delay[m]["total"],
                                            "of_the_correction": d.group_delay[m]["correction_delay"]},
                } for m, name in enumerate(D.MIC_NAMES)},
        }
    return {
        "measurement": args.measurement,
        "reference": args.reference,
        "rate": meas.rate,
        "seconds": meas.mics.shape[0] / meas.rate,
        "matched_to": "reference" if args.reference else "left microphone",
        "options": {"taps": args.taps, "biquads": args.biquads, "band_low_hz": args.band_low,
                    "band_high_hz": args.band_high, "max_gain_db": args.max_gain_db,
                    "level_per_rate": args.level_per_rate, "bulk_delay_samples": D.BULK_DELAY},
        "level": level_summary(res, args.level_per_rate),
        "polarity": res.polarity,
        "notes": res.notes,
        "welch": {"segment": est.nperseg, "overlap": est.nperseg // 2, "window": "hann",
                  "resolution_hz": meas.rate / est.nperseg},
        "common_delay_to_reference_samples": est.common_delay if args.reference else None,
        "low_coherence_hz": {"threshold": D.COHERENCE_GOOD, "ranges": low,
                             "note": "given less weight in the design (weight gamma^2 / (1 - gamma^2), capped "
                                     f"at 100, none below coherence {D.COHERENCE_FLOOR}) and left out of the "
                                     "mismatch figures"},
        "rates": rates,
        "warnings": res.warnings,
        "tuning_file": args.out,
    }


def level_summary(res, per_rate) -> dict:
    """The level change of the design: one figure for every rate, or one per
    rate with --level-per-rate (dB, 0 or below)."""
    by_rate = {str(d.rate): d.scale_db for d in res.designs}
    if per_rate:
        return {"per_rate": True, "change_db": None, "change_db_by_rate": by_rate}
    worst = min(res.designs, key=lambda d: d.scale_db)
    return {"per_rate": False, "change_db": worst.scale_db, "change_db_by_rate": by_rate}


def level_line(res, per_rate) -> str:
    """The level change in one line."""
    if per_rate:
        return "level: " + ", ".join(f"{d.rate} Hz {d.scale_db:+.2f} dB" for d in res.designs) + " (per rate)"
    cut = min(d.scale_db for d in res.designs)
    return f"level: {cut:+.2f} dB at every rate" if cut < -0.005 else "level: unchanged at every rate"


def res_opts(args):
    from . import design as D
    return D.Options(taps=args.taps, biquads=args.biquads, band_low=args.band_low, band_high=args.band_high,
                     max_gain_db=args.max_gain_db, level_per_rate=args.level_per_rate)


def plot(path, meas, res, per_rate=False):
    """The report's figure: responses before and after, the left-right
    difference, coherence, and the designed filters per rate."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    from . import design as D
    est = res.estimate
    fig, ax = plt.subplots(3, 2, figsize=(14, 12))
    lo, hi = res.designs[0].band
    ref = "reference" if est.with_reference else "left microphone"
    v0 = res.verification[meas.rate]
    a = ax[0, 0]
    for m, name in enumerate(D.MIC_NAMES):
        if est.with_reference or m == 1:
            key = name + "_reference" if est.with_reference else "left_right"
            (fb, db_b, _, _, sb), (fa, db_a, _, _, sa) = v0["_curves"][key]
            a.semilogx(fb[sb], db_b[sb], label=f"{name}: before", color=f"C{m}", alpha=0.5)
            a.semilogx(fa[sa], db_a[sa], label=f"{name}: after", color=f"C{m}")
    a.set_title(f"Microphone magnitude relative to the {ref} ({meas.rate} Hz)"
                + (" (level removed)" if est.with_reference else ""))
    a.set_ylabel("dB")
    a.legend(fontsize=8)
    # Right minus left, magnitude (curve item 1) and phase (item 2): before
    # at the measurement's rate, after at every rate.
    for a, item, what, unit in ((ax[0, 1], 1, "magnitude (through the fixed-point stage)", "dB"),
                                (ax[1, 0], 2, "phase", "degrees")):
        before, _ = v0["_curves"]["left_right"]
        a.semilogx(before[0][before[4]], before[item][before[4]], color="0.6", label=f"before ({meas.rate} Hz)")
        for i, d in enumerate(res.designs):
            _, after = res.verification[d.rate]["_curves"]["left_right"]
            a.semilogx(after[0][after[4]], after[item][after[4]], color=f"C{i}", lw=0.8, label=f"after, {d.rate} Hz")
        a.set_title("Right minus left microphone, " + what)
        a.set_ylabel(unit)
        a.legend(fontsize=7, ncol=2)
    a = ax[1, 1]
    sel = est.f > 0
    if est.with_reference:
        for m, name in enumerate(D.MIC_NAMES):
            a.semilogx(est.f[sel], est.coherence[m][sel], label=f"{name} to reference", color=f"C{m}")
    else:
        a.semilogx(est.f[sel], est.coherence[1][sel], label="right to left", color="C1")
    a.axhline(D.COHERENCE_GOOD, color="0.5", ls="--", lw=0.8, label=f"{D.COHERENCE_GOOD}: mismatch figures use bins above")
    a.axhline(D.COHERENCE_FLOOR, color="r", ls=":", lw=0.8, label=f"{D.COHERENCE_FLOOR}: no design weight below")
    a.axvspan(lo, hi, color="0.9", zorder=-1)
    a.set_ylim(0, 1.05)
    a.set_title("Magnitude-squared coherence (shaded: band at the measurement's rate)")
    a.legend(fontsize=8)
    for m, name in enumerate(D.MIC_NAMES):
        a = ax[2, m]
        for i, d in enumerate(res.designs):
            fg = np.geomspace(20, d.rate / 2 * 0.999, 800)
            H = D.fir_response(d.fir[m], fg, d.rate)
            for u in range(3):
                if d.sections[m][u] is not None:
                    H = H * D.words_response(d.words[m][u], fg, d.rate)
            a.semilogx(fg, 20 * np.log10(np.maximum(np.abs(H), 1e-6)), color=f"C{i}", lw=0.9,
                       label=f"{d.rate} Hz ({d.scale_db:+.1f} dB level)")
            a.axvline(d.band[1], color=f"C{i}", ls=":", lw=0.6)
        a.axvline(lo, color="0.5", ls=":", lw=0.6)
        y0, y1 = a.get_ylim()
        if y1 - y0 < 3.0:  # a flat filter: no scale of thousandths of a decibel
            mid = 0.5 * (y0 + y1)
            a.set_ylim(mid - 1.5, mid + 1.5)
        polarity = "" if m == 0 or res.polarity["right"]["right_polarity"] == 1 else ", right_polarity -1"
        a.set_title(f"Designed {name} microphone filters (quantised FIR and biquads)\n"
                    f"{'level: per rate (legend)' if per_rate else level_line(res, per_rate)}{polarity}",
                    fontsize=10)
        a.set_ylabel("dB")
        a.set_xlabel("Hz")
        a.legend(fontsize=7)
    for a in ax.flat:
        a.grid(True, which="both", alpha=0.3)
    fig.tight_layout()
    fig.savefig(path, dpi=90, format="png")
    plt.close(fig)


def run(argv) -> int:
    args = _parser().parse_args(argv)
    try:
        import numpy  # noqa: F401
        import scipy  # noqa: F401
    except ImportError as e:
        _say("error", f"the calibrate command needs NumPy and SciPy ({e.name} is missing: "
                      "apt-get install python3-numpy python3-scipy)")
        return EXIT_FAILURE
    try:
        import soundfile  # noqa: F401
    except ImportError:
        _say("error", "the calibrate command needs python3-soundfile to read recordings")
        return EXIT_FAILURE
    from . import Tuning
    from . import design as D
    try:
        opts = res_opts(args)
        opts.check()
    except D.DesignError as e:
        _say("error", str(e))
        return EXIT_USAGE
    clash = _check_places(args)
    if clash:
        for line in clash:
            _say("error", line)
        return EXIT_FAILURE
    try:
        mics, rate = _read(args.measurement, "measurement")
        ref = None
        if args.reference:
            r, rrate = _read(args.reference, "reference")
            if rrate != rate:
                raise _Fail(f"measurement '{args.measurement}' is at {rate} Hz but reference '{args.reference}' "
                            f"at {rrate} Hz: record both at the same rate")
            if r.shape[1] != 1:
                raise _Fail(f"reference '{args.reference}' has {r.shape[1]} channels: a mono recording is needed")
            ref = r[:, 0]
        if mics.shape[1] != 2:
            mics = mics[:, 0] if mics.shape[1] == 1 else mics
        meas = D.Measurement(rate, mics, ref, name=f"measurement '{args.measurement}'",
                             reference_name=f"reference '{args.reference}'")
        base = None
        if args.base:
            try:
                base = Tuning.load(args.base).to_dict()
            except Exception as e:
                raise _Fail(f"base tuning file '{args.base}': {' '.join(str(e).split())}")
        res = D.design(meas, opts, base)
    except (_Fail, D.DesignError) as e:
        _say("error", str(e))
        return EXIT_FAILURE
    for w in res.warnings:
        _say("warning", w)
    for n in res.notes:
        print(f"tavrorec: {n}")
    try:
        report_json = None
        if args.report:
            os.makedirs(args.report, exist_ok=True)
            report_json = summary(args, meas, res)
        _write_atomic(args.out, res.tuning.save)
        if args.report:
            png = os.path.join(args.report, "calibration.png")
            try:
                import matplotlib  # noqa: F401
                _write_atomic(png, lambda p: plot(p, meas, res, args.level_per_rate))
            except ImportError:
                _say("warning", "matplotlib is missing (apt-get install python3-matplotlib): no figure written")
                png = None
            js = os.path.join(args.report, "calibration.json")

            def dump(p):
                with open(p, "w") as fh:
                    json.dump(report_json, fh, indent=2, default=_json_default)
                    fh.write("\n")
            _write_atomic(js, dump)
    except (_Fail, OSError) as e:
        _say("error", str(e))
        return EXIT_FAILURE
    low = report_json["low_coherence_hz"]["ranges"] if report_json else None
    if low is None:
        low = summary(args, meas, res)["low_coherence_hz"]["ranges"]
    if low:
        print(f"tavrorec: coherence below {D.COHERENCE_GOOD} (less weight in the design) at "
              + D._fmt_ranges([tuple(r) for r in low]))
    print(f"tavrorec: {level_line(res, args.level_per_rate)}")
    key = "left_right"
    for d in res.designs:
        v = res.verification[d.rate][key]
        print(f"tavrorec: {d.rate} Hz: right-left mismatch before {_fig(v['before'])}; after {_fig(v['after'])}")
        if meas.reference is not None:
            for name in D.MIC_NAMES:
                vr = res.verification[d.rate][name + "_reference"]
                print(f"tavrorec: {d.rate} Hz: {name} to reference before {_fig(vr['before'])}; "
                      f"after {_fig(vr['after'])}")
    print(f"tavrorec: wrote {args.out}" + (f"; report in {args.report}/ (calibration.png, calibration.json)"
                                           if args.report else ""))
    return 0


def _json_default(o):
    import numpy as np
    if isinstance(o, (np.floating, np.integer)):
        return o.item()
    if isinstance(o, float) and not math.isfinite(o):
        return None
    raise TypeError(type(o).__name__)


def main(argv=None) -> int:
    return run(sys.argv[1:] if argv is None else argv)


if __name__ == "__main__":
    sys.exit(main())
