// The evaluate command: judges tunings over a corpus of recordings, on this
// machine or a Dask cluster. It runs in Python (the tavrorec package's
// tavrorec.evaluation module, with NumPy, SciPy, pandas and Dask); this
// hands the command's arguments to it.
#ifndef TAVROREC_TOOL_EVALUATE_COMMAND_H
#define TAVROREC_TOOL_EVALUATE_COMMAND_H

namespace tavrorec_tool {

// Replaces the process with the Python interpreter (TAVROREC_PYTHON, else
// /usr/bin/python3) running tavrorec.evaluation on args[0 .. count - 1], so
// its output and exit status are the command's. Says in one line which
// package is missing. Returns (status 1) only when the interpreter cannot
// be started.
int runEvaluateCommand(int count, char **args);

}  // namespace tavrorec_tool

#endif
