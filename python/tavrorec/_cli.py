"""The ``tavrorec`` command of the package (the console entry that pip
installs, and ``python -m tavrorec``): runs the command-line tool with the
arguments given, so that every command, option, message and exit status is
the tool's own.

The tool is looked for beside the package only, never on PATH (where the
console entry itself is called ``tavrorec``): inside the package, where
``pip install`` puts it; in the build tree around a package built there;
in the ``bin`` folder of the prefix ``cmake --install`` put both into.
"""

import os
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
_CANDIDATES = (
    os.path.join(_HERE, "_bin", "tavrorec"),                            # pip install
    os.path.join(_HERE, "..", "..", "tools", "tavrorec"),               # <build>/python/tavrorec
    os.path.join(_HERE, "..", "..", "..", "..", "bin", "tavrorec"),     # <prefix>/lib/python3.X/*-packages/tavrorec
)


def _is_program(path):
    """An executable compiled program (not a script, such as the console
    entry itself, which would run itself again)."""
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        return False
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def find_tool():
    """The path of the command-line tool that belongs to this package, or
    None."""
    for path in _CANDIDATES:
        if _is_program(path):
            return os.path.normpath(path)
    return None


def main(argv=None):
    args = sys.argv[1:] if argv is None else list(argv)
    tool = find_tool()
    if tool is None:
        looked = "\n  ".join(os.path.normpath(p) for p in _CANDIDATES)
        sys.stderr.write(
            "tavrorec: error: the command-line tool of this package is not installed; looked in:\n  "
            + looked + "\ninstall the package with pip install --no-build-isolation ./python (it builds the "
            "tool into the package), or build it with cmake --build BUILD (it goes to BUILD/tools/tavrorec)\n")
        return 1
    env = dict(os.environ)
    # tavrorec calibrate runs the package's calibration in Python: in this
    # interpreter, which imports this package.
    env.setdefault("TAVROREC_PYTHON", sys.executable)
    sys.stdout.flush()
    sys.stderr.flush()
    os.execve(tool, [tool] + args, env)
    return 1  # not reached
