#!/usr/bin/env bash
# Throughput of `tavrorec evaluate` (outside the test run): a synthetic corpus
# of the given hours (10 s recordings with references), two tunings (noise
# suppression level 2 and 0), evaluated in one process (--workers 0) and on a
# local Dask cluster of 1, 2, 4, ... single-threaded worker processes, each
# run held to as many cores as it has workers (taskset, cores 0..N-1). Prints
# per run the files (file-tuning tasks) per second and audio hours per hour
# of the evaluation itself (run.json; the cluster's start-up is not counted),
# the whole process's wall time, and the peak resident memory of each worker.
# Usage: bash bench/evaluate_scaling.sh [HOURS (0.5)] [WORKERS ("1 2 4 8")] [BUILD_DIR (build/release)]
# The instruction-set level is forced: TAVROREC_SIMD (default avx512).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
hours=${1:-0.5}
workers=${2:-"1 2 4 8"}
build=${3:-$root/build/release}
tool="$build/tools/tavrorec"
[ -x "$tool" ] || { echo "evaluate_scaling.sh: build the tool first ($tool)" >&2; exit 1; }
export TAVROREC_SIMD=${TAVROREC_SIMD:-avx512}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrorec-evaluate-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" evaluate --make-corpus "$work/corpus" --hours "$hours" --seconds 10 >/dev/null
echo '{"tuning": {"ns_level": 2}}' >"$work/A.json"
echo '{"tuning": {"ns_level": 0}}' >"$work/B.json"

printf '%-10s %7s %9s %11s %10s %s\n' run cores "files/s" "audio h/h" "wall s" "peak MB per worker"
for n in 0 $workers; do
  cores=$((n > 0 ? n : 1))
  out="$work/out-$n"
  start=$(date +%s.%N)
  taskset -c "0-$((cores - 1))" "$tool" evaluate "$work/corpus/corpus.txt" --tuning "$work/A.json" \
    --tuning "$work/B.json" --out "$out" --workers "$n" --no-progress >"$work/log-$n" 2>&1 ||
    { cat "$work/log-$n"; exit 1; }
  end=$(date +%s.%N)
  /usr/bin/python3 - "$out/run.json" "$n" "$cores" "$start" "$end" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
n, cores, wall = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[5]) - float(sys.argv[4])
name = "1 process" if n == 0 else f"{n} workers"
mem = " ".join(f"{v:.0f}" for v in sorted(run["peak_memory_mb"].values()))
print(f"{name:<10} {cores:>7} {run['files_per_second']:>9.2f} {run['audio_hours_per_hour']:>11.0f} {wall:>10.1f} {mem}")
PY
done
