#!/bin/sh
# The help text the man page is made from (help2man runs this as the
# program): the tool's own help, then each command's help as a section of
# its own. The tool is named by TAVROREC_MAN_TOOL.
set -e
tool=${TAVROREC_MAN_TOOL:?TAVROREC_MAN_TOOL names the tavrorec binary}
# help2man takes the version from the first line and would append the
# others (the library's version) to the page's last section.
if [ "${1:-}" = "--version" ]; then
    "$tool" --version | head -n 1
    exit 0
fi
"$tool" --help | sed -e 's/^Subcommands:/Commands:/'
for command in process stage demo; do
    printf '\n*Command %s*\n' "$command"
    "$tool" "$command" --help | sed -e 's/^Usage:/\nUsage:/' -e "s/^Options:/Options of $command:/" \
        -e 's/^Positionals:/Arguments:/'
done
cat <<'TEXT'

*Command calibrate*
tavrorec calibrate MEASUREMENT [--reference REF] --out TUNING.json [--report DIR] [options]
designs the microphone calibration from a stereo measurement and writes a
tuning file. It runs the Python package's designer (python3 -m
tavrorec.calibrate); tavrorec calibrate --help lists its options.
TEXT
