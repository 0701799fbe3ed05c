#!/usr/bin/env bash
# The demo in one command, on a fresh Debian machine: installs what is
# missing, configures and builds the tavrorec tool and the Python package its
# calibrate command runs in build/release when they are not built or out of
# date, generates the demo scene, enhances it and writes the report into
# ./tavrorec-demo (or the folder given as $1).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-./tavrorec-demo}
build="$root/build/release"
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/cmake/install-deps.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "=== configuring $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "=== building the tavrorec tool and its Python package (for tavrorec calibrate)"
targets=(tavrorec)
if cmake --build "$build" --target help | grep '^\.\.\. tavrorec_python$' >/dev/null; then
  targets+=(tavrorec_python)
else
  echo "demo.sh: the Python package is not configured (see the configure output for what is missing):" \
       "tavrorec calibrate will not run" >&2
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"
tool="$build/tools/tavrorec"
if [ ! -x "$tool" ]; then
  echo "demo.sh: $tool was not built (see the configure output for what is missing)" >&2
  exit 1
fi

echo "=== tavrorec demo --out $out"
"$tool" demo --out "$out"
abs=$(cd "$out" && pwd)
echo
echo "The demo's results are in $abs:"
echo "  scene.wav     the generated two-microphone scene (48 kHz stereo, 20 s)"
echo "  enhanced.wav  the scene after the standard chain (wind noise reduction on, noise suppression 2)"
echo "  report.png    levels, spectrograms before, after and their difference, wind decision and"
echo "                transition state, gain over time, level map, calibration filters"
echo "  summary.json  settings, latency, levels, processing time; trace.json: the time series of the figure"
