#!/usr/bin/env python3
"""The per-stage bound table of the standard chain at one instruction-set
level (default avx2), as Markdown.

Usage: python3 bench/bound_table.py [--build build/release] [--level avx2]
                                    [--core N] [--repetitions 3]

Each stage's bound is the larger of
  * its essential vector work at the processor's peak rate:
        ops / (vector ops per cycle) / clock, and
  * its serial recurrences' loop-carried latency per sample times 512:
        cycles per sample * 512 / clock,
with only exact rewrites allowed (the fixed-point results stay the same to
the bit). The work figures (WORK below) come from the chain's bound
analysis: vector operations per 512-pair frame, 256-bit operations at the
AVX2 level, and the loop-carried cycles per sample of the stages whose
feedback limits them (one 64-bit vpmuldq product, its add and the
hand-over of the fed-back word per biquad step).

The processor's figures come from bench_cpu (cycle time from a chain of
dependent adds, vpmuldq latency, peak rate of independent vpaddd), the
measured stage times from the Google Benchmark programs of bench/, all
with TAVROREC_SIMD set to the level, pinned to one core (taskset).
"""
import argparse
import json
import os
import subprocess
import sys

# Stage: label, measured as (terms of benchmark names, each with a sign and
# a factor, in ns per 512-pair frame), essential vector ops per frame,
# loop-carried cycles per sample.
WORK = [
    ("compressor transforms (16 x 256 points)",
     [("bench_mbc", "BM_fft_SB5_ifft_SB5_256", 8.0)], 51200, 0.0),
    ("compressor, rest (windowing, gains, targets)",
     [("bench_mbc", "BM_MBCExe_stereo_48k_512pairs/1", 1.0), ("bench_mbc", "BM_fft_SB5_ifft_SB5_256", -8.0)],
     8960, 0.0),
    ("wind stage, wind absent (detection band filter: 6 recurrences)",
     [("bench_windnr", "BM_WindNrExe_Dry", 1.0)], 14336, 6.0),
    ("wind spectral path, per active frame",
     [("bench_windnr", "BM_WindNrExe_Processing", 1.0), ("bench_windnr", "BM_WindNrExe_Dry", -1.0)], 60160, 0.0),
    ("record-level control",
     [("bench_record_stage", "BM_TavroRecordExe_48k_512pairs", 1.0)], 0, 12.5),
    ("calibration biquads (3 sections x 2 channels)",
     [("bench_miccal", "BM_MicCalibrationSections/3", 1.0)], 0, 6.25),
]
# Stages of the chain while the wind is absent (the spectral path adds its
# row while it is active).
ABSENT = [0, 1, 2, 4, 5]
SPECTRAL = 3


def bench(build, program, level, core, reps, flt=None):
    cmd = ["taskset", "-c", str(core), os.path.join(build, "bench", program), "--benchmark_format=json",
           f"--benchmark_repetitions={reps}", "--benchmark_report_aggregates_only=true"]
    if flt:
        cmd.append(f"--benchmark_filter={flt}")
    env = dict(os.environ, TAVROREC_SIMD=level)
    out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"{program}: {b['name']}: {b.get('error_message')}")
        if b.get("aggregate_name") == "median":
            res[b["run_name"]] = b
    return res


def _cpu_model():
    """The processor's name as /proc/cpuinfo gives it ("" when it does not)."""
    with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[-1].strip()
    return ""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap.add_argument("--build", default=os.path.join(root, "build", "release"))
    ap.add_argument("--level", default="avx2")
    ap.add_argument("--core", type=int, default=os.cpu_count() - 1)
    ap.add_argument("--repetitions", type=int, default=3)
    a = ap.parse_args()

    programs = sorted({p for _, terms, _, _ in WORK for p, _, _ in terms} | {"bench_chain", "bench_cpu"})
    subprocess.run(["cmake", "--build", a.build, "-j4", "--target", *programs], check=True,
                   stdout=subprocess.DEVNULL)

    cpu = bench(a.build, "bench_cpu", a.level, a.core, a.repetitions)
    ns = {k: 1e9 * v["time_per_op"] for k, v in cpu.items()}
    cycle = ns["BM_ScalarAddChain"]
    clock = 1.0 / cycle  # GHz
    mul_latency = ns["BM_Vpmuldq256Chain"] / cycle
    peak = cycle / ns["BM_Vpaddd256Independent"]

    measured = {}
    for p in sorted({p for _, terms, _, _ in WORK for p, _, _ in terms}):
        for name, b in bench(a.build, p, a.level, a.core, a.repetitions).items():
            measured[(p, name)] = b["cpu_time"] if b["time_unit"] == "ns" else None
    chain = bench(a.build, "bench_chain", a.level, a.core, a.repetitions, "BM_Standard48kStereo/firTaps:0$")
    # bench_chain times 10 ms host blocks (480 pairs at 48 kHz).
    scene = next(iter(chain.values()))["cpu_time"] * 512 / 480

    model = _cpu_model()
    print(f"Processor: {model}; {clock:.2f} GHz (dependent adds), vpmuldq latency {mul_latency:.1f} cycles, "
          f"{peak:.2f} vector ops per cycle (independent vpaddd); level {a.level}; "
          f"medians of {a.repetitions}, one core.\n")
    print(f"| stage (ns per 512-pair frame, {a.level}) | measured | bound | measured / bound |")
    print("|---|---|---|---|")
    rows = []
    for label, terms, ops, serial in WORK:
        m = sum(f * measured[(p, n)] for p, n, f in terms)
        bound = max(ops / peak, serial * 512) / clock
        rows.append((m, bound))
        print(f"| {label} | {m:,.0f} | {bound:,.0f} | {m / bound:.1f} |")
    absent_m = sum(rows[i][0] for i in ABSENT)
    absent_b = sum(rows[i][1] for i in ABSENT)
    active_m = absent_m + rows[SPECTRAL][0]
    active_b = absent_b + rows[SPECTRAL][1]
    print(f"| the stages together, wind absent / wind active | {absent_m:,.0f} / {active_m:,.0f} | "
          f"{absent_b:,.0f} / {active_b:,.0f} | {absent_m / absent_b:.1f} / {active_m / active_b:.1f} |")
    print(f"| whole chain, bench_chain scene (bound between wind absent and active) | {scene:,.0f} | "
          f"{absent_b:,.0f} .. {active_b:,.0f} | {scene / active_b:.1f} .. {scene / absent_b:.1f} |")
    print(f"\nWind-active frame cost / wind-absent frame cost (the stages): {active_m / absent_m:.2f}")


if __name__ == "__main__":
    main()
