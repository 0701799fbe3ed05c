#!/usr/bin/env bash
# Builds the library in Debug (no tests, tools, benchmarks or Python) and
# runs check_wide_copies.sh on its objects.
# Usage: debug_build_and_check.sh SOURCE_DIR WORK_DIR CXX_COMPILER
set -euo pipefail
src=$1 work=$2 cxx=$3
cmake -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" -DTAVROREC_WERROR=ON \
  -DTAVROREC_BUILD_TESTS=OFF -DTAVROREC_BUILD_BENCH=OFF -DTAVROREC_BUILD_TOOLS=OFF -DTAVROREC_BUILD_PYTHON=OFF >/dev/null
cmake --build "$work" --target TavroRec_D05001 -j 2 >/dev/null
bash "$(dirname "${BASH_SOURCE[0]}")/check_wide_copies.sh" "$work"
