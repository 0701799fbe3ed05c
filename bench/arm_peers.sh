#!/usr/bin/env bash
# The peers on ARM, side by side: guest instructions per 10 ms of this
# library's standard chain and of the peers' own ARM builds (Debian's armhf
# and arm64 packages of WebRTC audio processing and SpeexDSP), on both ABIs:
# ARMv7 under qemu-arm, AArch64 under qemu-aarch64, counted by
# bench/arm-insns/arm-insns.sh.
#
# Every program is a driver of the peer benchmark (bench/peers/), which
# processes a raw scene in 10 ms blocks: peer_tavrorec from the ARM cross
# configurations, peer_webrtc and peer_speex cross-built here against the
# peers' packages. Each runs twice per figure, over BLOCKS_A and BLOCKS_B
# blocks of the two-microphone scene from the same starting point; the
# difference of the totals divided by the extra blocks is the cost of 10 ms
# (BLOCKS_A lies past the 50 blocks in which WebRTC's noise suppression
# builds its start-up noise model, a cost of its first half second only):
#   48 kHz stereo from 5.0 s (loud speech, wind absent) for every program,
#   and ours also from 9.0 s (strong wind: the spectral path active);
#   16 kHz mono (the scene's first microphone) from 5.0 s.
# WebRTC is counted as created by default (experimental AGC on) and with that
# AGC off, the lightest equivalent configuration, as on x86-64.
#
# The peers' packages are downloaded once into build/arm-peers/ with an apt
# state of their own (its lists, cache and an empty package status there,
# the architectures named on the command line), then unpacked with dpkg -x:
# the host's packages and apt state stay as they are.
# Usage: bash bench/arm_peers.sh   (environment: BLOCKS_A, default 64,
#   BLOCKS_B, default 256, ABIS, default "armv7 arm64")
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fa=${BLOCKS_A:-64}
fb=${BLOCKS_B:-256}
abis=(${ABIS:-armv7 arm64})
host=$root/build/release
store=$root/build/arm-peers
[ "$fb" -gt "$fa" ] || { echo "BLOCKS_B must exceed BLOCKS_A" >&2; exit 2; }

bash "$root/cmake/install-deps.sh"
cmake -S "$root" -B "$host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$host" -j4 --target peer_scene >/dev/null

# ABI -> Debian architecture, compiler triplet, toolchain file, flags.
abi_setup() {
  case "$1" in
    armv7) deb=armhf triplet=arm-linux-gnueabihf toolchain=armv7-neon
           flags=(-march=armv7-a -mfpu=neon -mfloat-abi=hard) ;;
    arm64) deb=arm64 triplet=aarch64-linux-gnu toolchain=aarch64-neon flags=(-march=armv8-a) ;;
    *) echo "unknown ABI $1 (armv7 or arm64)" >&2; exit 2 ;;
  esac
}

packages=(libwebrtc-audio-processing1 libwebrtc-audio-processing-dev libspeexdsp1 libspeexdsp-dev)
apt_state=$store/apt
apt_opts=(-q -o Dir::State="$apt_state/state" -o Dir::State::status="$apt_state/status"
          -o Dir::Cache="$apt_state/cache" -o APT::Architectures::=amd64)
for abi in "${abis[@]}"; do abi_setup "$abi"; apt_opts+=(-o APT::Architectures::="$deb"); done
need_fetch=no
for abi in "${abis[@]}"; do abi_setup "$abi"; [ -f "$store/$deb/.unpacked" ] || need_fetch=yes; done
if [ "$need_fetch" = yes ]; then
  mkdir -p "$apt_state/state/lists/partial" "$apt_state/cache/archives/partial"
  : >"$apt_state/status"
  echo "fetching the peers' ARM packages (private apt state in $apt_state)" >&2
  apt-get "${apt_opts[@]}" update >/dev/null
  for abi in "${abis[@]}"; do
    abi_setup "$abi"
    rm -rf "$store/$deb"
    mkdir -p "$store/$deb/debs" "$store/$deb/sysroot"
    (cd "$store/$deb/debs" && apt-get "${apt_opts[@]}" download "${packages[@]/%/:$deb}" >/dev/null 2>&1) ||
      { echo "apt-get download of the $deb packages failed" >&2; exit 1; }
    for d in "$store/$deb/debs"/*.deb; do dpkg -x "$d" "$store/$deb/sysroot"; done
    touch "$store/$deb/.unpacked"
  done
fi

# Our driver from each ARM cross configuration, the peers' drivers against
# the unpacked packages (found at run time through an absolute run path).
for abi in "${abis[@]}"; do
  abi_setup "$abi"
  arm=$root/build/$abi-cost
  [ -f "$arm/CMakeCache.txt" ] || cmake -S "$root" -B "$arm" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.toolchain.cmake" -DTAVROREC_BUILD_TESTS=OFF >/dev/null
  cmake --build "$arm" -j4 --target peer_tavrorec >/dev/null
  sys=$store/$deb/sysroot
  lib=$sys/usr/lib/$triplet
  for p in webrtc:webrtc-audio-processing speex:speexdsp; do
    name=${p%%:*} module=${p#*:}
    cflags=$(PKG_CONFIG_SYSROOT_DIR=$sys PKG_CONFIG_LIBDIR=$lib/pkgconfig pkg-config --cflags "$module")
    libs=$(PKG_CONFIG_SYSROOT_DIR=$sys PKG_CONFIG_LIBDIR=$lib/pkgconfig pkg-config --libs "$module")
    # shellcheck disable=SC2086  # pkg-config's words are separate arguments
    "$triplet-g++" -O2 -std=c++17 "${flags[@]}" $cflags "$root/bench/peers/peer_$name.cpp" \
      -o "$store/$deb/peer_$name" $libs -Wl,-rpath,"$lib"
  done
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$host/bench/peer_scene" "$work" >/dev/null
# slice NAME FILE RATE CHANNELS START BLOCKS: BLOCKS blocks of 10 ms from START s.
slice() {
  local bytes=$(($3 / 100 * $4 * 2)) from
  from=$(python3 -c "print(int(round($5 * $3)) * $4 * 2)")
  dd if="$work/$2" of="$work/$1" iflag=skip_bytes,count_bytes skip="$from" count=$((bytes * $6)) status=none
  [ "$(stat -c %s "$work/$1")" -eq $((bytes * $6)) ] || { echo "scene $2 too short for $1" >&2; exit 1; }
}
for n in "$fa" "$fb"; do
  slice s48-5.0.$n synth48.raw 48000 2 5.0 "$n"
  slice s48-9.0.$n synth48.raw 48000 2 9.0 "$n"
  slice s16-5.0.$n synth16.raw 16000 1 5.0 "$n"
done

# One count a line: figure, program, configuration, scene, rate, channels.
figures=(
  "ours-48-dry peer_tavrorec standard s48-5.0 48000 2"
  "ours-48-wind peer_tavrorec standard s48-9.0 48000 2"
  "ours-16 peer_tavrorec standard s16-5.0 16000 1"
  "webrtc-48 peer_webrtc full s48-5.0 48000 2"
  "speex-48 peer_speex denoise-agc s48-5.0 48000 2"
  "webrtc-16 peer_webrtc full s16-5.0 16000 1"
  "webrtc-light-48 peer_webrtc light s48-5.0 48000 2"
  "webrtc-light-16 peer_webrtc light s16-5.0 16000 1"
  "speex-16 peer_speex denoise-agc s16-5.0 16000 1"
)
jobs=$work/jobs
: >"$jobs"
for abi in "${abis[@]}"; do
  abi_setup "$abi"
  for f in "${figures[@]}"; do
    read -r fig prog conf scene rate ch <<<"$f"
    if [ "$prog" = peer_tavrorec ]; then bin=$root/build/$abi-cost/bench/$prog; else bin=$store/$deb/$prog; fi
    for n in "$fa" "$fb"; do
      echo "$abi $fig.$n $bin $conf $work/$scene.$n $rate $ch" >>"$jobs"
    done
  done
done
# four counting processes at a time; our chain on its NEON path
while read -r abi out bin conf scene rate ch; do
  printf '%s\0' "$abi" "$work/$abi.$out" "$bin" "$conf" "$scene" "$rate" "$ch"
done <"$jobs" | xargs -0 -n 7 -P 4 sh -c \
  'TAVROREC_SIMD=neon ARM_INSNS_ABI=$1 bash "$0" -n 5 "$3" "$4" "$5" "$6" "$7" >"$2" 2>"$2.err" ||
     { echo "counting $3 $4 $6 $7 ($1) failed:" >&2; tail -5 "$2.err" >&2; exit 255; }' \
  "$root/bench/arm-insns/arm-insns.sh"

python3 - "$work" "$fa" "$fb" "${abis[*]}" <<'PY'
import sys
work, fa, fb, abis = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4].split()
names = {"armv7": ("ARMv7", "armhf", "qemu-arm"), "arm64": ("AArch64", "arm64", "qemu-aarch64")}
def total(path):
    for line in open(path):
        if line.startswith("total "):
            t = float(line.split()[1])
            if t > 0:
                return t
    sys.exit(f"{path}: no instruction total (the counted run failed)")
for abi in abis:
    per = {}
    for fig in ("ours-48-dry", "ours-48-wind", "ours-16", "webrtc-48", "speex-48", "webrtc-16", "speex-16",
                "webrtc-light-48", "webrtc-light-16"):
        per[fig] = (total(f"{work}/{abi}.{fig}.{fb}") - total(f"{work}/{abi}.{fig}.{fa}")) / (fb - fa)
    arch, deb, qemu = names[abi]
    print(f"\n{arch} ({qemu}; peers: Debian's {deb} builds), guest instructions per 10 ms:\n")
    print(f"| configuration | peer | ours ({arch} NEON) | ratio | bar |")
    print("|---|---|---|---|---|")
    dry, wind, mono = per["ours-48-dry"], per["ours-48-wind"], per["ours-16"]
    rows = [("WebRTC 48 kHz stereo (HPF + AGC + NS high)", "webrtc-48", True, "5x / 4x"),
            ("WebRTC 48 kHz stereo, experimental AGC off", "webrtc-light-48", True, "5x / 4x"),
            ("SpeexDSP 48 kHz stereo (denoise + AGC, two states)", "speex-48", True, "4x / 3x"),
            ("WebRTC 16 kHz mono", "webrtc-16", False, "3x"),
            ("WebRTC 16 kHz mono, experimental AGC off", "webrtc-light-16", False, "3x"),
            ("SpeexDSP 16 kHz mono", "speex-16", False, "2.5x")]
    for label, fig, stereo, bar in rows:
        p = per[fig]
        if stereo:
            ours = f"{dry:,.0f} dry / {wind:,.0f} wind path active"
            ratio = f"{p / dry:.2f} / {p / wind:.2f}"
        else:
            ours, ratio = f"{mono:,.0f}", f"{p / mono:.2f}"
        print(f"| {label} | {p:,.0f} | {ours} | {ratio} | {bar} |")
PY
