#include "calibrate_command.h"

#include "python_command.h"

namespace tavrorec_tool {

namespace {

// Run by the interpreter: checks what the design needs, naming the missing
// piece, then runs the command with the remaining arguments.
const char kBootstrap[] =
    "import sys\n"
    "try:\n"
    "    import numpy, scipy.signal\n"
    "except ImportError as e:\n"
    "    sys.exit('tavrorec: error: calibrate needs NumPy and SciPy (missing: ' + str(e.name) +\n"
    "             '; apt-get install python3-numpy python3-scipy)')\n"
    "import importlib.util\n"
    "if importlib.util.find_spec('tavrorec') is None:\n"
    "    # Not installed: the package built beside this tool, if any.\n"
    "    sys.path.insert(0, BUILD_TREE_PACKAGE)\n"
    "try:\n"
    "    import tavrorec.calibrate as c\n"
    "except ImportError as e:\n"
    "    sys.exit('tavrorec: error: calibrate needs the tavrorec Python package (' + str(e) +\n"
    "             '); install it as the README says, or put it on PYTHONPATH')\n"
    "sys.exit(c.main(sys.argv[1:]))\n";

}  // namespace

int runCalibrateCommand(int count, char **args) { return runPythonCommand("calibrate", kBootstrap, count, args); }

}  // namespace tavrorec_tool
