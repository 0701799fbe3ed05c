#!/usr/bin/env bash
# ARM cost figure: guest instructions per 512-pair frame of the standard
# chain (48 kHz stereo, wind noise reduction on, ns level 2) on both ABIs,
# ARMv7-A NEON under qemu-arm and AArch64 NEON under qemu-aarch64, counted by
# bench/arm-insns/arm-insns.sh. The driver (bench/arm_cost.cpp, built by each
# ARM cross configuration) runs twice per figure over the two-microphone
# scene of the peer benchmark, with FRAMES_A
# and FRAMES_B frames from the same starting point; the difference of the
# totals divided by the extra frames is the cost of one frame:
#   wind absent      from 5.0 s (loud speech over the noise floor),
#   spectral path    from 9.0 s (strong wind: the detector decides within
#                    about 0.3 s, so the counted frames all run the
#                    suppression),
# each without and with a 512-tap calibration FIR per microphone.
# Usage: bash bench/arm_cost.sh     (environment: FRAMES_A, default 32,
#   FRAMES_B, default 96, TOP symbols listed per figure, default 8, ABIS,
#   default "armv7 arm64")
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fa=${FRAMES_A:-32}
fb=${FRAMES_B:-96}
top=${TOP:-8}
abis=(${ABIS:-armv7 arm64})
host=$root/build/release

bash "$root/cmake/install-deps.sh"
# Configured every time: a tree configured before the peers were installed
# has no target for the scene writer yet.
cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$host" -j6 --target peer_scene >/dev/null
for abi in "${abis[@]}"; do
  case "$abi" in
    armv7) toolchain=armv7-neon ;;
    arm64) toolchain=aarch64-neon ;;
    *) echo "unknown ABI $abi (armv7 or arm64)" >&2; exit 2 ;;
  esac
  arm=$root/build/$abi-cost
  [ -f "$arm/CMakeCache.txt" ] || cmake -S "$root" -B "$arm" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.toolchain.cmake" -DTAVROREC_BUILD_TESTS=OFF >/dev/null
  cmake --build "$arm" -j6 --target arm_cost >/dev/null
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$host/bench/peer_scene" "$work" >/dev/null

figures=("5.0 0 wind-absent" "9.0 0 spectral-path" "5.0 512 wind-absent+fir512" "9.0 512 spectral-path+fir512")
for abi in "${abis[@]}"; do
  for f in "${figures[@]}"; do
    read -r start taps name <<<"$f"
    for n in "$fa" "$fb"; do
      ARM_INSNS_ABI=$abi bash "$root/bench/arm-insns/arm-insns.sh" -n 1000 "$root/build/$abi-cost/bench/arm_cost" \
        "$work/synth48.raw" "$start" "$n" "$taps" >"$work/$abi.$name.$n" 2>/dev/null &
    done
    # four counting processes at a time
    [ "$name" != spectral-path ] || wait
  done
  wait
done

python3 - "$work" "$fa" "$fb" "$top" "${abis[*]}" "${figures[@]}" <<'PY'
import sys
work, fa, fb, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
abis = sys.argv[5].split()
names = {"armv7": "ARMv7 NEON", "arm64": "AArch64 NEON"}
def counts(path):
    total, sym = 0, {}
    for line in open(path):
        if line.startswith("total "):
            total = float(line.split()[1])
        elif "%" in line:
            parts = line.split(None, 2)
            sym[parts[2].strip()] = sym.get(parts[2].strip(), 0) + float(parts[1])
    if total <= 0:
        sys.exit(f"{path}: no instruction total (the counted run failed)")
    return total, sym
per = {}
for abi in abis:
    for f in sys.argv[6:]:
        name = f.split()[2]
        ta, sa = counts(f"{work}/{abi}.{name}.{fa}")
        tb, sb = counts(f"{work}/{abi}.{name}.{fb}")
        p = per[abi, name] = (tb - ta) / (fb - fa)
        diff = sorted(((sb.get(k, 0) - sa.get(k, 0)) / (fb - fa), k) for k in set(sa) | set(sb))[::-1]
        print(f"{names[abi]}, {name}: {p:.0f} instructions per frame")
        for v, k in diff[:top]:
            print(f"  {100 * v / p:5.1f}%  {v:9.0f}  {k}")
print()
print("| standard chain, guest instructions per 512-pair frame | " + " | ".join(names[a] for a in abis) + " |")
print("|---|" + "---|" * len(abis))
rows = [("wind absent", lambda a: per[a, "wind-absent"]),
        ("spectral path active", lambda a: per[a, "spectral-path"]),
        ("512-tap FIR per microphone adds (wind absent)",
         lambda a: per[a, "wind-absent+fir512"] - per[a, "wind-absent"]),
        ("512-tap FIR per microphone adds (spectral path)",
         lambda a: per[a, "spectral-path+fir512"] - per[a, "spectral-path"])]
for label, value in rows:
    print(f"| {label} | " + " | ".join(f"{value(a):.0f}" for a in abis) + " |")
PY
