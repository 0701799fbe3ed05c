#!/usr/bin/env bash
# The full test run: host Release, host AddressSanitizer + UndefinedBehaviorSanitizer,
# the ARMv7-A NEON cross build with every test under qemu-arm, and a bounded
# libFuzzer run of every fuzz target (clang, sanitizers).
# Usage: bash cmake/test-all.sh [release|sanitize|armv7|fuzz]...   (default: all four)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(release sanitize armv7 fuzz)

bash "$root/cmake/install-deps.sh"

for c in "${configs[@]}"; do
  if [ "$c" = fuzz ]; then
    bash "$root/cmake/fuzz.sh" "${TAVROREC_FUZZ_SECONDS:-60}"
    continue
  fi
  b="$root/build/$c"
  case "$c" in
    release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
    sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVROREC_SANITIZE=ON -DTAVROREC_BUILD_BENCH=OFF) ;;
    armv7)    args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armv7-neon.toolchain.cmake"
                    -DTAVROREC_BUILD_BENCH=OFF) ;;
    *) echo "unknown configuration: $c (use release, sanitize, armv7 or fuzz)" >&2; exit 2 ;;
  esac
  echo "=== $c: configure and build"
  # Every configuration treats warnings as errors here; a build from source
  # outside CI does not.
  cmake -S "$root" -B "$b" "${args[@]}" -DTAVROREC_WERROR=ON >/dev/null
  cmake --build "$b" -j "$jobs"
  echo "=== $c: test"
  (cd "$b" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" --timeout 900)
done
echo "=== all configurations passed: ${configs[*]}"
