#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each one for a bounded time on a copy of its seed corpus.
# Usage: bash cmake/fuzz.sh [seconds per target]   (default 60; CI uses the default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
b="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$b" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVROREC_FUZZ=ON \
  -DTAVROREC_WERROR=ON >/dev/null
cmake --build "$b" -j "$jobs"
for t in "$b"/tests/fuzz/fuzz_*; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  work="$b/corpus/$name"
  rm -rf "$work" && mkdir -p "$work"
  if [ -d "$root/tests/fuzz/corpus/$name" ]; then cp "$root/tests/fuzz/corpus/$name"/* "$work"/ 2>/dev/null || true; fi
  echo "=== fuzzing $name for ${seconds}s"
  (cd "$b" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
     "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 "$work" 2>&1 | tail -n 80)
done
echo "=== fuzzing passed"
