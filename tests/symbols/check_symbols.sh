#!/usr/bin/env bash
# Compares the dynamic symbol table of the library with the expected lists
# (every *.list file beside this script, demangled names, one per line).
# Usage: check_symbols.sh NM LIBRARY LIST_DIR
set -euo pipefail
nm_tool=$1 lib=$2 dir=$3
actual=$(mktemp) expected=$(mktemp)
trap 'rm -f "$actual" "$expected"' EXIT
"$nm_tool" -D -C --defined-only -j "$lib" | sed -e '/^$/d' -e '/^__odr_asan/d' | LC_ALL=C sort -u > "$actual"
cat "$dir"/*.list | sed -e '/^#/d' -e '/^[[:space:]]*$/d' | LC_ALL=C sort -u > "$expected"
missing=$(LC_ALL=C comm -13 "$actual" "$expected")
extra=$(LC_ALL=C comm -23 "$actual" "$expected")
if [ -n "$missing" ] || [ -n "$extra" ]; then
  echo "exported symbols differ from the expected lists"
  [ -z "$missing" ] || printf 'missing:\n%s\n' "$missing" | sed 's/^/  /'
  [ -z "$extra" ] || printf 'unexpected:\n%s\n' "$extra" | sed 's/^/  /'
  exit 1
fi
echo "library exports exactly the $(wc -l < "$actual") expected names"
