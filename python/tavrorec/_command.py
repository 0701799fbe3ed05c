"""What the package's Python commands (tavrorec calibrate, tavrorec
evaluate) share with the tool: its message form and its usage errors."""

import argparse
import sys

EXIT_FAILURE = 1
EXIT_USAGE = 2


def say(kind, msg):
    """One message on standard error, as the tool words it."""
    print(f"tavrorec: {kind}: {msg}", file=sys.stderr)


class Parser(argparse.ArgumentParser):
    """An argument parser whose usage error is one tool message and exit
    status 2."""

    def error(self, message):
        say("error", f"{message} (see {self.prog} --help)")
        sys.exit(EXIT_USAGE)
