#!/usr/bin/env bash
# No function compiled for a wider instruction set may share its name with
# one of a baseline object: the linker keeps one copy of a weak (inline,
# template) function for every caller, and a baseline caller that got the
# AVX2 or AVX-512 copy would stop with an illegal instruction on a
# processor without that set. Release builds inline most such helpers; a
# Debug build keeps them out of line, so the check runs on one.
# Usage: check_wide_copies.sh BUILD_DIR   (a Debug build of the library)
set -euo pipefail
build=$1
nm=${NM:-nm}
mapfile -t objects < <(find "$build/CMakeFiles" -path '*/tavrorec_*.dir/src/*' -name '*.cpp.o' | sort)
wide=() base=()
for o in "${objects[@]}"; do
  case "$o" in
    *_avx2.cpp.o | *_avx512.cpp.o) wide+=("$o") ;;
    *) base+=("$o") ;;
  esac
done
if [ ${#wide[@]} -eq 0 ] || [ ${#base[@]} -eq 0 ]; then
  echo "no objects of the wider instruction sets (or no baseline ones) under $build" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every externally visible definition (strong or weak) of each group.
defs() { "$nm" --defined-only "$@" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TWVuDBR]$/ {print $3}' | sort -u; }
defs "${wide[@]}" >"$work/wide"
defs "${base[@]}" >"$work/base"
comm -12 "$work/wide" "$work/base" >"$work/both"
echo "checked ${#wide[@]} wide and ${#base[@]} baseline objects: $(wc -l <"$work/wide") wide definitions"
if [ -s "$work/both" ]; then
  echo "defined both in a wide-instruction-set object and in a baseline one:" >&2
  while read -r sym; do
    printf '  %s\n' "$(echo "$sym" | c++filt)" >&2
    for o in "${wide[@]}" "${base[@]}"; do
      "$nm" --defined-only "$o" 2>/dev/null | awk -v s="$sym" '$3 == s {found = 1} END {exit !found}' &&
        printf '    in %s\n' "${o#"$build"/CMakeFiles/}" >&2
    done
  done <"$work/both"
  exit 1
fi
echo "no function is defined in both"
