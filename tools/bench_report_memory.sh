#!/usr/bin/env bash
# Peak memory and trace size of `tavrorec process --report` on a long
# recording (outside the test run): builds a stereo 48 kHz recording of the
# given length from Debian's alsa-utils voice recordings (looped, the right
# microphone a slightly delayed and quieter copy, with a quiet noise floor
# and pauses), processes it with a report and prints the maximum resident
# size (of the tool and the plotting script it runs, then of the tool alone)
# and the report's sizes.
# Usage: bash tools/bench_report_memory.sh [MINUTES (120)] [BUILD_DIR (build/release)]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:-120}
build=${2:-$root/build/release}
tool="$build/tools/tavrorec"
[ -x "$tool" ] || { echo "bench_report_memory.sh: build the tool first ($tool)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrorec-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work/long.wav" "$minutes" <<'PY'
import glob, sys, wave
import numpy as np
path, minutes = sys.argv[1], float(sys.argv[2])
voices = []
for f in sorted(glob.glob("/usr/share/sounds/alsa/*.wav")):
    w = wave.open(f)
    x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    if w.getnchannels() == 2:
        x = x.reshape(-1, 2).mean(axis=1)
    voices.append(x)
rate, total = 48000, int(minutes * 60 * 48000)
rng = np.random.default_rng(1)
out = wave.open(path, "wb")
out.setnchannels(2)
out.setsampwidth(2)
out.setframerate(rate)
done, k = 0, 0
while done < total:
    v = voices[k % len(voices)] * (0.25 + 0.75 * rng.random())
    pause = np.zeros(int(rate * rng.uniform(0.2, 2.0)))
    seg = np.concatenate([v, pause])[: total - done]
    left = seg + rng.normal(0, 20, seg.size)
    right = 0.8 * np.concatenate([[0.0, 0.0], seg[:-2]]) + rng.normal(0, 20, seg.size)
    pair = np.clip(np.stack([left, right], axis=1), -32768, 32767).astype("<i2")
    out.writeframes(pair.tobytes())
    done += seg.size
    k += 1
out.close()
PY
ls -l "$work/long.wav" | awk '{printf "input: %.0f MB, ", $5 / 1e6}'
echo "$minutes minutes, 48000 Hz stereo"
/usr/bin/time -v "$tool" process "$work/long.wav" "$work/out.wav" --ns-level 2 --report "$work/report" \
  > "$work/stdout" 2> "$work/time"
grep -E "Maximum resident set size|Elapsed \(wall clock\)" "$work/time"
grep "processed in" "$work/stdout"
# The tool's own share: the same run without the plotting script.
TAVROREC_PYTHON=/nonexistent/python3 /usr/bin/time -v "$tool" process "$work/long.wav" "$work/out.wav" \
  --ns-level 2 --report "$work/report-only" > /dev/null 2> "$work/time-only"
grep "Maximum resident set size" "$work/time-only" | sed 's/^\s*/tool alone (no figure): /'
for f in trace.json summary.json report.png; do
  ls -l "$work/report/$f" | awk -v f="$f" '{printf "%s: %.0f kB\n", f, $5 / 1e3}'
done
cp "$work/report/report.png" "${TMPDIR:-/tmp}/tavrorec-bench-report.png"
echo "figure copied to ${TMPDIR:-/tmp}/tavrorec-bench-report.png"
