#!/usr/bin/env bash
# The full test run: host Release, host AddressSanitizer + UndefinedBehaviorSanitizer,
# the ARMv7-A NEON cross build with every test under qemu-arm, the AArch64
# cross build with every test under qemu-aarch64, and a bounded libFuzzer run
# of every fuzz target (clang, sanitizers).
# Usage: bash cmake/test-all.sh [release|sanitize|armv7|arm64|fuzz]...   (default: all five)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(release sanitize armv7 arm64 fuzz)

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
    arm64)    args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-neon.toolchain.cmake"
                    -DTAVROREC_BUILD_BENCH=OFF) ;;
    *) echo "unknown configuration: $c (use release, sanitize, armv7, arm64 or fuzz)" >&2; exit 2 ;;
  esac
  echo "=== $c: configure and build"
  # Every configuration treats warnings as errors here; a build from source
  # outside CI does not.
  cmake -S "$root" -B "$b" "${args[@]}" -DTAVROREC_WERROR=ON >/dev/null
  cmake --build "$b" -j "$jobs"
  echo "=== $c: test"
  (cd "$b" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs" --timeout 900)
  # Which accelerated levels the parity tests ran (a level the processor
  # cannot run is not run; TAVROREC_REQUIRE_LEVELS=avx2,avx512 makes it fail).
  # (the whole output is read before it is searched: a search that stops at
  # the first match would end ctest's output early, and the pipe would fail)
  out=$(cd "$b" && ctest -R '^SimdLevel\.ParityTestsRunEverySupportedAcceleratedLevel$' -V 2>&1) || true
  line=$(grep -o '\[ levels   \].*' <<<"$out" | sed -n 1p) || true
  [ -n "$line" ] || { echo "=== $c: the parity tests' levels line is missing" >&2; exit 1; }
  echo "=== $c: $line"
  # The host configurations run the Python package's tests (pytest, through
  # ctest); a configuration where they were not registered must not pass.
  if [ "$c" != armv7 ] && [ "$c" != arm64 ] && ! (cd "$b" && ctest -N -R '^python\.' | grep -q 'Total Tests: [1-9]'); then
    echo "=== $c: the Python package's tests are missing (pybind11-dev, python3-dev not found?)" >&2
    exit 1
  fi
  # The host configurations run the LV2 plugins' tests; likewise they must
  # be there (lv2-dev, liblilv-dev not found?).
  if { [ "$c" = release ] || [ "$c" = sanitize ]; } && ! (cd "$b" && ctest -N -R '^lv2\.' | grep -q 'Total Tests: [1-9]'); then
    echo "=== $c: the LV2 plugins' tests are missing (lv2-dev, liblilv-dev not found?)" >&2
    exit 1
  fi
  # The x86-64 build must run on any x86-64 processor: the library's suites
  # again on emulated processors without AVX2 (the level detected at load is
  # then SSE2) and with AVX2 but without AVX-512 (the level is then AVX2), so
  # that no wider instruction leaks into a narrower path.
  if [ "$c" = release ] && [ "$(uname -m)" = x86_64 ]; then
    for cpu in Westmere:AVX2 Haswell:AVX-512; do
      model=${cpu%%:*} without=${cpu#*:}
      echo "=== $c: library suites on a processor without $without (qemu-x86_64 -cpu $model)"
      for t in "$b"/tests/{common,miccal,record,mbc,windnr,fft,windfft,chain}/*_tests; do
        [ -x "$t" ] || continue
        log=$t.$model.log
        qemu-x86_64 -cpu "$model" "$t" --gtest_brief=1 >"$log" 2>&1 ||
          { tail -30 "$log"; echo "=== $(basename "$t") failed without $without" >&2; exit 1; }
        echo "$(basename "$t"): $(grep -E '^\[  PASSED  \]' "$log")"
      done
    done
  fi
done
echo "=== all configurations passed: ${configs[*]}"
