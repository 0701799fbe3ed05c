#!/usr/bin/env bash
# Installs with apt-get whatever a fresh Debian machine lacks for building and
# testing TavroRec (every configuration), for the command-line tool and
# for the peer benchmark (the two peers' development packages).
set -euo pipefail
pkgs=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev
      g++-arm-linux-gnueabihf qemu-user
      g++-aarch64-linux-gnu  # AArch64 cross build, tests under qemu-aarch64 (qemu-user)
      libsndfile1-dev libcli11-dev nlohmann-json3-dev alsa-utils
      python3-matplotlib python3-numpy
      python3-dev pybind11-dev python3-pybind11 python3-pytest python3-soundfile python3-scipy
      python3-setuptools python3-wheel python3-pip python3-venv
      clang libclang-rt-14-dev
      libwebrtc-audio-processing-dev libspeexdsp-dev)
pkgs+=(help2man)          # the tool's man page, made from its help at build time
pkgs+=(bash-completion)   # the framework the tool's completion uses (and its test)
pkgs+=(groff-base man-db) # rendering the man page in its test
pkgs+=(python3-mypy)      # the pip install test type-checks code that uses the package
pkgs+=(lv2-dev)                   # LV2 plugins: the LV2 headers, lv2_validate
pkgs+=(sordi)                     # LV2 plugins: sord_validate, which lv2_validate runs
pkgs+=(liblilv-dev)               # LV2 plugins: the tests' host (lilv)
pkgs+=(lilv-utils)                # LV2 plugins: lv2apply, lv2info, lv2ls
pkgs+=(sox)                       # LV2 plugins: test recordings converted and compared
pkgs+=(gstreamer1.0-tools)        # LV2 plugins: gst-launch-1.0 for the GStreamer test
pkgs+=(gstreamer1.0-plugins-base) # LV2 plugins: audioconvert
pkgs+=(gstreamer1.0-plugins-good) # LV2 plugins: wavparse, wavenc
pkgs+=(gstreamer1.0-plugins-bad)  # LV2 plugins: GStreamer's lv2 element
pkgs+=(pipewire-bin)              # LV2 plugins: pipewire and pw-dump for the filter-chain test
pkgs+=(python3-pandas)       # tavrorec evaluate: its tables
pkgs+=(python3-dask)         # tavrorec evaluate: the cluster's task graph
pkgs+=(python3-distributed)  # tavrorec evaluate: scheduler and worker processes (dask scheduler, dask worker)
pkgs+=(python3-tqdm)         # tavrorec evaluate: the progress bar
pkgs+=(espeak-ng)            # tavrorec evaluate --make-corpus: synthetic speech
pkgs+=(chromium)             # the evaluation report's test renders the page headless
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
