#!/usr/bin/env bash
# bench/arm-insns/arm-insns.sh: first runs started together (an empty
# counter cache) all give the same count, and a counter that gives no total
# line makes the run fail instead of printing an empty count.
# Usage: arm_insns_test.sh SOURCE_DIR
set -euo pipefail
src=$1
script=$src/bench/arm-insns/arm-insns.sh
for t in qemu-arm arm-linux-gnueabihf-gcc g++ c++filt; do
  command -v "$t" >/dev/null || { echo "arm_insns_test: $t is missing (bash cmake/install-deps.sh installs it)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# A small armhf program with a loop whose length is its argument.
cat >"$work/loop.c" <<'C'
#include <stdlib.h>
int main(int argc, char **argv) {
    volatile unsigned s = 0;
    for (int i = 0, n = argc > 1 ? atoi(argv[1]) : 0; i < n; ++i) s += (unsigned)i * 3u;
    return 0;
}
C
arm-linux-gnueabihf-gcc -O1 -o "$work/loop" "$work/loop.c"

# Four first runs at once: each compiles the counter, none may run a
# half-written one.
pids=()
for k in 1 2 3 4; do
  bash "$script" -n 3 "$work/loop" 20000 >"$work/run$k.out" 2>"$work/run$k.err" & pids+=($!)
done
for k in 1 2 3 4; do
  wait "${pids[$((k - 1))]}" || { cat "$work/run$k.err" >&2; echo "FAIL: parallel first run $k failed" >&2; exit 1; }
done
first=$(head -1 "$work/run1.out")
[[ $first =~ ^total\ ([0-9]+)$ ]] || { echo "FAIL: no total line: '$first'" >&2; exit 1; }
[ "${BASH_REMATCH[1]}" -gt 20000 ] || { echo "FAIL: a loop of 20000 steps counted $first" >&2; exit 1; }
for k in 2 3 4; do
  [ "$(head -1 "$work/run$k.out")" = "$first" ] ||
    { echo "FAIL: run $k counted '$(head -1 "$work/run$k.out")', run 1 '$first'" >&2; exit 1; }
done
if ls "$TMPDIR"/arm-insns-*/count.build.* >/dev/null 2>&1; then
  echo "FAIL: a counter build was left in the cache" >&2; exit 1
fi

# A counter that reads the log and prints nothing (as a half-written or
# crashed one would): the run fails and says so.
counter=$(echo "$TMPDIR"/arm-insns-*/count)
printf '#!/bin/sh\ncat >/dev/null\n' >"$counter"
touch -d '+1 hour' "$counter"
status=0
bash "$script" "$work/loop" 10 >"$work/broken.out" 2>"$work/broken.err" || status=$?
[ "$status" -ne 0 ] || { echo "FAIL: a count without a total line passed (status 0)" >&2; exit 1; }
grep -q 'gave no total' "$work/broken.err" || { cat "$work/broken.err" >&2; echo "FAIL: no message for the missing total" >&2; exit 1; }
[ ! -s "$work/broken.out" ] || { echo "FAIL: a partial count was printed" >&2; exit 1; }
echo "arm-insns: parallel first runs agree ($first); a missing total fails"
