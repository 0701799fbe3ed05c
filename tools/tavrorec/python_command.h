// The commands that run in Python (calibrate, evaluate): the tool hands its
// arguments to a module of the tavrorec package in the interpreter.
#ifndef TAVROREC_TOOL_PYTHON_COMMAND_H
#define TAVROREC_TOOL_PYTHON_COMMAND_H

#include <string>

namespace tavrorec_tool {

// Replaces the process with the Python interpreter (TAVROREC_PYTHON, else
// /usr/bin/python3) running `bootstrap` with args[0 .. count - 1] as its
// arguments, so that its output and exit status are the command's. The
// package is the one that belongs to this program: built in its build tree,
// or installed under its prefix (after PYTHONPATH, before the interpreter's
// own folders; never the working folder). The bootstrap runs with os and sys
// imported and calls import_package(command, module) for its module, which
// says in one line where it looked when the package is missing. Returns
// (status 1, one line naming `command`) only when the interpreter cannot be
// started.
int runPythonCommand(const char *command, const std::string &bootstrap, int count, char **args);

}  // namespace tavrorec_tool

#endif
