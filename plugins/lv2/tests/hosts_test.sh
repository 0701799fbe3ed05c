#!/usr/bin/env bash
# The plugins in the real hosts, on the build tree's bundle (LV2_PATH names
# it alone): lv2_validate, lv2info, lv2apply and GStreamer against the tool's
# samples, PipeWire's filter-chain finding the plugin.
# Usage: hosts_test.sh validate|lv2info|lv2apply|gstreamer|pipewire|install
# Environment: LV2_PATH, TAVROREC_TOOL, TAVROREC_SOURCE_DIR, and
# TAVROREC_HOST_PRELOAD (sanitizer runtimes for hosts that are not
# instrumented, empty otherwise).
set -euo pipefail
what=${1:?usage: hosts_test.sh validate|lv2info|lv2apply|gstreamer|pipewire|install}
bundle=${LV2_PATH:?LV2_PATH must name the lv2 folder of the build tree}/tavrorec.lv2
tool=${TAVROREC_TOOL:?}
src=${TAVROREC_SOURCE_DIR:?}
need() { command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (${2}; bash cmake/install-deps.sh)"; exit 1; }; }
# A host command, through env so that it is the process itself (a
# background host's $! is its own pid, which the clean-up ends).
host() {
  if [ -n "${TAVROREC_HOST_PRELOAD:-}" ]; then
    exec_env=(env "LD_PRELOAD=$TAVROREC_HOST_PRELOAD" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1)
  else
    exec_env=(env)
  fi
  "${exec_env[@]}" "$@"
}
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrorec-lv2-hosts-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
passed=0
pass() { echo "ok: $*"; passed=$((passed + 1)); }

# The recordings: the tool's windy two-microphone demo scene (7 s to 13 s:
# speech, then three seconds of strong wind) and a voice recording of
# alsa-utils, each at 48 and 16 kHz; 16-bit WAV, with 32-bit float copies for
# the hosts (below).
recordings() {
  need sox "package sox"
  local voice=/usr/share/sounds/alsa/Front_Center.wav
  [ -f "$voice" ] || fail "$voice is missing (package alsa-utils)"
  "$tool" demo --out "$work/demo" >/dev/null
  sox "$work/demo/scene.wav" "$work/windy-48000.wav" trim 7 6
  sox "$work/windy-48000.wav" "$work/windy-16000.wav" rate 16000
  sox "$voice" -b 16 "$work/speech-48000.wav"
  sox "$voice" -b 16 "$work/speech-16000.wav" rate 16000
  for f in "$work"/windy-*.wav "$work"/speech-*.wav; do
    sox "$f" -e floating-point -b 32 "${f%.wav}.f32.wav"
  done
}

# PCM payload of a file as 16-bit values (exact for 16-bit files and for
# float files holding 16-bit values over 32768; no dither).
pcm16() { sox -D "$1" -b 16 -e signed-integer -t raw "$2"; }

# Control settings per chain: the plugin's symbols and values, and the
# tool's options for the same.
chains=(
  "standard-ns2|ns_level 2|--ns-level 2"
  "standard-ns4-nowind|ns_level 4 wind 0|--ns-level 4 --wind off"
  "interview|chain 1|--chain interview"
  "low-volume|chain 2 low_volume_db 3|--chain low-volume --low-volume-db 3"
)

case "$what" in
validate)
  need lv2_validate "package lv2-dev"
  need sord_validate "package sordi"
  out=$(lv2_validate "$bundle"/manifest.ttl "$bundle"/tavrorec.ttl 2>&1) || { echo "$out"; fail "lv2_validate"; }
  grep -q "Found 0 errors" <<<"$out" || { echo "$out"; fail "lv2_validate reported errors"; }
  pass "lv2_validate: $(grep 'Found' <<<"$out")"
  ;;

lv2info)
  need lv2info "package lilv-utils"
  plugins=$(host lv2ls)
  for uri in urn:tavrorec:stereo urn:tavrorec:mono; do
    grep -qx "$uri" <<<"$plugins" || fail "lv2ls does not list $uri: $plugins"
  done
  common="chain wind ns_level calibration low_volume_db enabled latency control notify"
  for entry in "urn:tavrorec:stereo|10|in_l in_r out_l out_r $common" "urn:tavrorec:mono|8|in out $common"; do
    IFS='|' read -r uri latency symbols <<<"$entry"
    info=$(host lv2info "$uri")
    for sym in $symbols; do
      grep -Eq "^[[:space:]]+Symbol:[[:space:]]+$sym\$" <<<"$info" || { echo "$info"; fail "$uri: no port $sym"; }
    done
    grep -Eq "Has latency:[[:space:]]+yes, reported by port $latency\$" <<<"$info" ||
      { echo "$info"; fail "$uri: latency not reported by port $latency"; }
    pass "lv2info $uri: $(grep -c 'Symbol:' <<<"$info") ports"
  done
  ;;

lv2apply)
  need lv2apply "package lilv-utils"
  recordings
  # lv2apply runs the plugin one frame per block: the tool gets --block 1.
  # It writes its output in the input's format, so the hosts get the float
  # copies and the plugin's floats (16-bit values over 32768) are written as
  # they are; a 16-bit output would go through libsndfile's float-to-16-bit
  # scaling (x 32767), which moves every value from 16384 up by one.
  for rec in windy speech; do
    uri=urn:tavrorec:stereo
    [ "$rec" = speech ] && uri=urn:tavrorec:mono
    for rate in 48000 16000; do
      in=$work/$rec-$rate
      for c in "${chains[@]}"; do
        IFS='|' read -r name controls options <<<"$c"
        args=()
        set -- $controls
        while [ $# -gt 0 ]; do args+=(-c "$1" "$2"); shift 2; done
        host lv2apply -i "$in.f32.wav" -o "$work/lv2apply.wav" "${args[@]}" "$uri" ||
          fail "lv2apply $uri $name on $rec at $rate Hz"
        # shellcheck disable=SC2086
        "$tool" process "$in.wav" "$work/tool.wav" --raw-latency --block 1 $options 2>/dev/null
        pcm16 "$work/lv2apply.wav" "$work/a.raw"
        pcm16 "$work/tool.wav" "$work/b.raw"
        cmp "$work/a.raw" "$work/b.raw" || fail "lv2apply $uri $name on $rec at $rate Hz differs from the tool"
        pass "lv2apply $uri $name, $rec at $rate Hz: $(stat -c %s "$work/a.raw") bytes equal"
      done
    done
  done
  ;;

gstreamer)
  need gst-launch-1.0 "package gstreamer1.0-tools"
  recordings
  export GST_REGISTRY=$work/gst-registry.bin
  host gst-inspect-1.0 urn-tavrorec-stereo >/dev/null 2>&1 ||
    fail "GStreamer's lv2 element does not offer urn-tavrorec-stereo (gstreamer1.0-plugins-bad)"
  # GStreamer's buffers vary in length; the chain's samples do not depend on
  # the blocks. Its lv2 element starts toggles at false whatever the
  # plugin's default, so the pipeline sets them.
  for entry in "windy|48000|urn-tavrorec-stereo" "speech|16000|urn-tavrorec-mono" "windy|16000|urn-tavrorec-stereo"; do
    IFS='|' read -r rec rate element <<<"$entry"
    in=$work/$rec-$rate
    for c in "${chains[@]}"; do
      IFS='|' read -r name controls options <<<"$c"
      wind=true
      props=(enabled=true calibration=true)
      set -- $controls
      while [ $# -gt 0 ]; do
        case "$1" in
          wind) [ "$2" = 1 ] || wind=false ;;
          *) props+=("${1//_/-}=$2") ;;
        esac
        shift 2
      done
      props+=("wind=$wind")
      host gst-launch-1.0 -q filesrc location="$in.wav" ! wavparse ! audioconvert ! "$element" "${props[@]}" \
        ! audioconvert dithering=none ! audio/x-raw,format=S16LE ! wavenc ! filesink location="$work/gst.wav" ||
        fail "gst-launch-1.0 $element $name on $rec at $rate Hz"
      # shellcheck disable=SC2086
      "$tool" process "$in.wav" "$work/tool.wav" --raw-latency --block 1 $options 2>/dev/null
      pcm16 "$work/gst.wav" "$work/a.raw"
      pcm16 "$work/tool.wav" "$work/b.raw"
      cmp "$work/a.raw" "$work/b.raw" || fail "GStreamer $element $name on $rec at $rate Hz differs from the tool"
      pass "GStreamer $element $name, $rec at $rate Hz: $(stat -c %s "$work/a.raw") bytes equal"
    done
  done
  ;;

pipewire)
  need pipewire "package pipewire-bin"
  need pw-dump "package pipewire-bin"
  # A private PipeWire instance (its own runtime folder and name), the
  # example filter-chain configuration as a client of it, and the node it
  # makes; a configuration naming a plugin that is not there must fail, so
  # the node shows that filter-chain found this bundle's plugin.
  export XDG_RUNTIME_DIR=$work/run PIPEWIRE_RUNTIME_DIR=$work/run PIPEWIRE_REMOTE=tavrorec-lv2-test-$$
  mkdir -m 700 "$work/run"
  cat >"$work/daemon.conf" <<CONF
context.properties = { core.daemon = true core.name = $PIPEWIRE_REMOTE support.dbus = false log.level = 2 }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
]
CONF
  pipewire -c "$work/daemon.conf" >"$work/daemon.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -S "$work/run/$PIPEWIRE_REMOTE" ] && break; sleep 0.1; done
  [ -S "$work/run/$PIPEWIRE_REMOTE" ] || { cat "$work/daemon.log"; fail "the private PipeWire did not start"; }
  conf=$src/plugins/lv2/pipewire/tavrorec-filter-chain.conf
  if [ -n "${TAVROREC_HOST_PRELOAD:-}" ]; then
    env "LD_PRELOAD=$TAVROREC_HOST_PRELOAD" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
      pipewire -c "$conf" >"$work/filter.log" 2>&1 &
  else
    pipewire -c "$conf" >"$work/filter.log" 2>&1 &
  fi
  pids+=($!)
  found=""
  for _ in $(seq 50); do
    if timeout 10 pw-dump >"$work/dump.json" 2>/dev/null && grep -q '"node.name": "tavrorec_capture"' "$work/dump.json" &&
       grep -q '"name": "tavrorec:ns_level"' "$work/dump.json"; then
      found=yes
      break
    fi
    sleep 0.2
  done
  [ -n "$found" ] || { cat "$work/filter.log"; fail "no tavrorec_capture node with the plugin's controls"; }
  kill -0 "${pids[1]}" || fail "the filter-chain process ended"
  pass "PipeWire filter-chain: node tavrorec_capture with the plugin's controls (tavrorec:ns_level ...)"
  sed 's/urn:tavrorec:stereo/urn:tavrorec:not-installed/' "$conf" >"$work/missing.conf"
  status=0
  timeout 20 pipewire -c "$work/missing.conf" >"$work/missing.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ] || ! grep -q "can't load plugin urn:tavrorec:not-installed" "$work/missing.log"; then
    cat "$work/missing.log"
    fail "filter-chain did not refuse a plugin that is not on LV2_PATH (status $status)"
  fi
  pass "PipeWire filter-chain refuses a plugin that is not on LV2_PATH"
  ;;

install)
  # cmake --install of the bundle alone into a fresh prefix: lv2apply finds
  # it there (and only there) and gives the build tree's samples.
  build=${TAVROREC_BUILD_DIR:?}
  need lv2apply "package lilv-utils"
  need sox "package sox"
  cmake --install "$build" --component lv2 --prefix "$work/prefix" >/dev/null
  [ -f "$work/prefix/lib/lv2/tavrorec.lv2/manifest.ttl" ] || fail "no bundle in <prefix>/lib/lv2/tavrorec.lv2"
  "$tool" demo --out "$work/demo" >/dev/null
  sox "$work/demo/scene.wav" -e floating-point -b 32 "$work/scene.f32.wav" trim 8 2
  host lv2apply -i "$work/scene.f32.wav" -o "$work/built.wav" -c ns_level 2 urn:tavrorec:stereo
  LV2_PATH=$work/prefix/lib/lv2 host lv2apply -i "$work/scene.f32.wav" -o "$work/installed.wav" -c ns_level 2 \
    urn:tavrorec:stereo
  # The PCM (libsndfile stamps a float file's PEAK chunk with the time).
  pcm16 "$work/built.wav" "$work/a.raw"
  pcm16 "$work/installed.wav" "$work/b.raw"
  cmp "$work/a.raw" "$work/b.raw" || fail "the installed plugin differs from the build tree's"
  pass "cmake --install --component lv2: <prefix>/lib/lv2/tavrorec.lv2 runs in lv2apply"
  ;;

*) fail "unknown check $what" ;;
esac
echo "$passed passed, 0 failed"
