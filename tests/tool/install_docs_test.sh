#!/usr/bin/env bash
# The man page and the bash completion of tavrorec: both installed by
# `cmake --install`, the man page renders and holds every command's options
# as the tool's help lists them, and the completion offers the commands,
# stage names, option values and each command's options.
# Usage: install_docs_test.sh BUILD_DIR TOOL WORK_DIR
set -euo pipefail
build=$1 tool=$2 work=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

# ---- man page
page=$prefix/share/man/man1/tavrorec.1
[ -f "$page" ] || fail "no man page at $page (help2man missing when the build was configured?)"
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff cannot read the man page"
[ -z "$warnings" ] || fail "groff warns about the man page: $warnings"
text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
for section in "NAME" "SYNOPSIS" "COMMAND PROCESS" "COMMAND STAGE" "COMMAND DEMO" "COMMAND CALIBRATE" "EXAMPLES"; do
    grep -q "^$section" <<<"$text" || fail "man page has no section $section"
done
for command in process stage demo; do
    options=$("$tool" "$command" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
    [ -n "$options" ] || fail "tavrorec $command --help lists no option"
    # The command's own section (up to the next COMMAND heading).
    section=$(awk -v h="COMMAND ${command^^}" '$0 == h {on = 1; next} /^COMMAND / {on = 0} on' <<<"$text")
    for o in $options; do
        grep -qe "$o" <<<"$section" || fail "man page section of $command lacks $o"
    done
done
grep -qe "--quiet" <<<"$text" || fail "man page lacks --quiet"
# The version lines beyond the first are no text of the last section.
calibrate=$(awk '$0 == "COMMAND CALIBRATE" {on = 1; next} /^[A-Z]/ {on = 0} on' <<<"$text")
if grep -q "TavroRec library" <<<"$calibrate"; then
    fail "man page's calibrate section ends with the tool's version lines: $calibrate"
fi

# ---- bash completion
completion=$prefix/share/bash-completion/completions/tavrorec
[ -f "$completion" ] || fail "no completion at $completion"
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || fail "$framework is missing: install bash-completion (bash cmake/install-deps.sh)"
touch "$work/take1.wav" "$work/take2.flac" "$work/phone.json"

# complete LINE: the words the completion offers for LINE (the cursor at its
# end), one per line. The first word is the built tool, so that the
# completion reads this tool's help.
complete_line() {
    bash --norc -c '
        source "$1"; source "$2"
        [ "$(complete -p tavrorec)" = "complete -F _tavrorec tavrorec" ] || { echo "not registered" >&2; exit 1; }
        line=$3
        read -r -a COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_WORDS[0]=$4
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        _tavrorec
        printf "%s\n" "${COMPREPLY[@]}"' _ "$framework" "$completion" "$1" "$tool"
}

# LINE | words that must be offered | words that must not
cases=(
    "tavrorec |process stage demo calibrate|"
    "tavrorec pro|process|stage"
    "tavrorec --v|--version|"
    "tavrorec process in.wav out.wav --ns|--ns-level|"
    "tavrorec process in.wav out.wav --q|--quiet|"
    "tavrorec process in.wav out.wav --|--chain --tuning --report --out-dir --verbose|--out"
    "tavrorec process in.wav out.wav --chain |standard interview low-volume|"
    "tavrorec process in.wav out.wav --wind o|on off|"
    "tavrorec process in.wav out.wav --ns-level |0 1 2 3 4|"
    "tavrorec process $work/take|$work/take1.wav $work/take2.flac|$work/phone.json"
    "tavrorec process a.wav b.wav --tuning $work/|$work/phone.json|$work/take1.wav"
    "tavrorec stage |calibration wind record record-interview mbc low-volume|"
    "tavrorec stage --tuning t.json rec|record record-interview|"
    "tavrorec stage mbc --|--ns-level --low-volume-db --block --quiet|--chain --out-dir"
    "tavrorec stage mbc $work/take|$work/take1.wav|"
    "tavrorec demo --|--out --quiet --verbose|--chain"
    "tavrorec demo --out $work/|$work/prefix|$work/take1.wav"
    "tavrorec calibrate mics.wav --out $work/|$work/phone.json|$work/take1.wav"
)
for c in "${cases[@]}"; do
    IFS='|' read -r line want unwanted <<<"$c"
    got=$(complete_line "$line") || fail "completion of '$line' failed"
    for w in $want; do
        grep -qxe "$w" <<<"$got" || fail "completion of '$line' does not offer $w (offers: $(echo $got))"
    done
    for w in $unwanted; do
        if grep -qxe "$w" <<<"$got"; then fail "completion of '$line' offers $w"; fi
    done
done
echo "man page and bash completion installed and working"
