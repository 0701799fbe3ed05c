#!/usr/bin/env bash
# The peer benchmark: this library's chains against WebRTC audio processing
# and SpeexDSP (Debian's packages) on the same two scenes, in one run.
# Usage: bash bench/peers/run.sh
# Environment: RUNS (runs per figure, default 5; the median is printed),
#   CORES (cores to pin to, one process per core at a time, default the last
#   three), LEVELS (instruction-set paths of this library, default every
#   x86-64 one this processor runs: portable sse2 avx2 [avx512]), BUILD
#   (build tree, default build/release).
# Prints the real-time factors (audio seconds per CPU second of the
# processing loop) as Markdown tables, and the ratios to the peers with the
# targets they are measured against. WebRTC runs twice: as created by default
# ("full": its experimental analog AGC on) and with that AGC off ("light", the
# lightest equivalent configuration); the ratios use the light one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runs=${RUNS:-5}
build=${BUILD:-$root/build/release}
n=$(nproc)
cores=(${CORES:-$((n > 3 ? n - 3 : 0)) $((n > 2 ? n - 2 : 0)) $((n - 1))})
default_levels="portable sse2 avx2"
if [ "$(grep -m1 -ow -e avx512f -e avx512bw -e avx512dq -e avx512vl /proc/cpuinfo 2>/dev/null |
  sort -u | wc -l)" -eq 4 ]; then
  default_levels="$default_levels avx512"
fi
levels=(${LEVELS:-$default_levels})

bash "$root/cmake/install-deps.sh"
# Configured every time: a tree configured before the peers were installed
# has no targets for their drivers yet.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j6 --target peer_tavrorec peer_webrtc peer_speex peer_scene >/dev/null
bin=$build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/peer_scene" "$work" >/dev/null

# One job a line: scene, label, level, program, configuration, file, rate, channels.
jobs=$work/jobs
: >"$jobs"
for scene in synth speech; do
  for r in $(seq "$runs"); do
    for level in "${levels[@]}"; do
      for c in standard standard-fir512 interview low-volume; do
        echo "$scene tavrorec-$c $level peer_tavrorec $c ${scene}48.raw 48000 2" >>"$jobs"
      done
      echo "$scene tavrorec-standard-16k-mono $level peer_tavrorec standard ${scene}16.raw 16000 1" >>"$jobs"
    done
    echo "$scene webrtc-48k-stereo - peer_webrtc light ${scene}48.raw 48000 2" >>"$jobs"
    echo "$scene webrtc-full-48k-stereo - peer_webrtc full ${scene}48.raw 48000 2" >>"$jobs"
    echo "$scene speexdsp-48k-stereo - peer_speex denoise-agc ${scene}48.raw 48000 2" >>"$jobs"
    echo "$scene webrtc-16k-mono - peer_webrtc light ${scene}16.raw 16000 1" >>"$jobs"
    echo "$scene webrtc-full-16k-mono - peer_webrtc full ${scene}16.raw 16000 1" >>"$jobs"
  done
done

# Lanes: the jobs dealt round-robin over the cores, each lane one process
# at a time pinned to its core.
lanes=${#cores[@]}
for i in $(seq 0 $((lanes - 1))); do
  (
    awk -v n="$lanes" -v i="$i" 'NR % n == i' "$jobs" |
      while read -r scene label level prog conf file rate ch; do
        if [ "$level" = - ]; then env=(); else env=(TAVROREC_SIMD="$level"); fi
        out=$(env "${env[@]}" taskset -c "${cores[$i]}" "$bin/$prog" "$conf" "$work/$file" "$rate" "$ch" 2>/dev/null)
        echo "$scene $label $level ${out#rtf }" | awk '{print $1, $2, $3, $4}'
      done >"$work/lane$i"
  ) &
done
wait
cat "$work"/lane* >"$work/results"

python3 - "$work/results" "$runs" "${levels[*]}" <<'PY'
import statistics, sys
from collections import defaultdict
rows = defaultdict(list)
for line in open(sys.argv[1]):
    scene, label, level, rtf = line.split()
    rows[(scene, label, level)].append(float(rtf))
runs, levels = sys.argv[2], sys.argv[3].split()
med = {k: statistics.median(v) for k, v in rows.items()}
ours = ["standard", "standard-fir512", "standard-16k-mono", "interview", "low-volume"]
names = {"standard": "standard, 48 kHz stereo, wind on, ns level 2",
         "standard-fir512": "the same with a 512-tap calibration FIR per microphone",
         "standard-16k-mono": "standard, 16 kHz mono, ns level 2",
         "interview": "interview, 48 kHz stereo", "low-volume": "low volume, 48 kHz stereo"}
peers = [("webrtc-48k-stereo", "WebRTC 48 kHz stereo: high-pass + adaptive digital AGC + NS high, 10 ms, experimental AGC off"),
         ("webrtc-full-48k-stereo", "WebRTC 48 kHz stereo, the same with its default experimental (analog) AGC on"),
         ("speexdsp-48k-stereo", "SpeexDSP 48 kHz stereo: denoise + AGC, one state per channel"),
         ("webrtc-16k-mono", "WebRTC 16 kHz mono, the same chain, experimental AGC off"),
         ("webrtc-full-16k-mono", "WebRTC 16 kHz mono, experimental AGC on")]
# The ratios are to the peers' lightest equivalent configurations (WebRTC
# with its experimental AGC off).
targets = [("standard", "webrtc-48k-stereo", 5), ("standard", "speexdsp-48k-stereo", 4),
       ("standard-16k-mono", "webrtc-16k-mono", 5), ("standard-fir512", "webrtc-48k-stereo", 3)]
for scene, title in (("synth", "two-microphone scene (the tool's demo scene, looped to 30 s)"),
                     ("speech", "real-speech scene (alsa-utils voice recordings, 30 s)")):
    print(f"\n### {title}: real-time factor, median of {runs} runs\n")
    print("| configuration | " + " | ".join(levels) + " |")
    print("|---|" + "---|" * len(levels))
    for c in ours:
        print(f"| TavroRec {names[c]} | " +
              " | ".join(f"{med[(scene, 'tavrorec-' + c, l)]:.0f}" for l in levels) + " |")
    for p, text in peers:
        print(f"| {text} | {med[(scene, p, '-')]:.0f} |" + " |" * (len(levels) - 1))
    print(f"\nRatios to the peers ({scene}):\n")
    print("| ratio | target | " + " | ".join(levels) + " |")
    print("|---|---|" + "---|" * len(levels))
    for c, p, need in targets:
        print(f"| {c} / {p} | {need}x | " +
              " | ".join(f"{med[(scene, 'tavrorec-' + c, l)] / med[(scene, p, '-')]:.2f}" for l in levels) + " |")
PY
