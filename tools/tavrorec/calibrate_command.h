// The calibrate command: designs the microphone calibration from a
// measurement. The design runs in Python (the tavrorec package's
// tavrorec.calibrate module, with NumPy and SciPy); this hands the command's
// arguments to it.
#ifndef TAVROREC_TOOL_CALIBRATE_COMMAND_H
#define TAVROREC_TOOL_CALIBRATE_COMMAND_H

namespace tavrorec_tool {

// Replaces the process with the Python interpreter (TAVROREC_PYTHON, else
// /usr/bin/python3) running tavrorec.calibrate on args[0 .. count - 1], so
// its output and exit status are the command's. The package is the one that
// belongs to this program: built in its build tree, or installed under its
// prefix (after PYTHONPATH, before the interpreter's own folders; never the
// working folder). Says in one line when the package, NumPy or SciPy is
// missing, and where it looked. Returns (status 1) only when the
// interpreter cannot be started.
int runCalibrateCommand(int count, char **args);

}  // namespace tavrorec_tool

#endif
