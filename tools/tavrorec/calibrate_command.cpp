#include "calibrate_command.h"

#include "python_command.h"

namespace tavrorec_tool {

namespace {

// Run by the interpreter once the package's place is set: checks what the
// design needs, naming the missing piece, then runs the command with the
// remaining arguments.
const char kBootstrap[] =
    "try:\n"
    "    import numpy, scipy.signal\n"
    "except ImportError as e:\n"
    "    sys.exit('tavrorec: error: calibrate needs NumPy and SciPy (missing: ' + str(e.name) +\n"
    "             '; apt-get install python3-numpy python3-scipy)')\n"
    "c = import_package('calibrate', 'tavrorec.calibrate')\n"
    "sys.exit(c.main(sys.argv[1:]))\n";

}  // namespace

int runCalibrateCommand(int count, char **args) { return runPythonCommand("calibrate", kBootstrap, count, args); }

}  // namespace tavrorec_tool
