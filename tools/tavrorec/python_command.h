// The commands that run in Python (calibrate, evaluate): the tool hands its
// arguments to a module of the tavrorec package in the interpreter.
#ifndef TAVROREC_TOOL_PYTHON_COMMAND_H
#define TAVROREC_TOOL_PYTHON_COMMAND_H

#include <string>

namespace tavrorec_tool {

// Replaces the process with the Python interpreter (TAVROREC_PYTHON, else
// /usr/bin/python3) running `bootstrap` with args[0 .. count - 1] as its
// arguments, so that its output and exit status are the command's. The
// bootstrap sees BUILD_TREE_PACKAGE, the package folder of this build tree,
// for when the package is not installed. Returns (status 1, one line naming
// `command`) only when the interpreter cannot be started.
int runPythonCommand(const char *command, const std::string &bootstrap, int count, char **args);

}  // namespace tavrorec_tool

#endif
