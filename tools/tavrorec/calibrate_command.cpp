/*
 * Hands the calibrate command to Python: it joins a package path and a short bootstrap script into
 * one program text, then replaces the current process with an interpreter running it. Arguments
 * pass through unread, and the code after the exec is reached only when the interpreter could not
 * be started.
 */
#include "calibrate_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tool_error.h"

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

int runCalibrateCommand(int count, char **args) {
    const char *env = std::getenv("TAVROREC_PYTHON");
    // An empty TAVROREC_PYTHON counts as unset. A bare name such as python3 is searched for on
    // PATH, because execvp does the start.
    const std::string python = env != nullptr && *env != '\0' ? env : "/usr/bin/python3";
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(python.c_str()));
    argv.push_back(const_cast<char *>("-c"));
    // The build tree's package folder, as a Python string literal.
    std::string bootstrap = std::string("BUILD_TREE_PACKAGE = r'''") + TAVROREC_PY_BUILD_DIR + "'''\n" + kBootstrap;
    // argv holds pointers into python and bootstrap, so both strings must stay alive and unchanged
    // until execvp.
    argv.push_back(const_cast<char *>(bootstrap.c_str()));
    for (int i = 0; i < count; ++i) argv.push_back(args[i]);
    argv.push_back(nullptr);
    // Exec discards text still buffered in this process, so it is flushed first.
    std::cout.flush();
    execvp(argv[0], argv.data());
    std::cerr << "tavrorec: error: calibrate cannot start the Python interpreter '" << python
              << "': " << std::strerror(errno) << " (set TAVROREC_PYTHON to a python3 with the tavrorec package)"
              << std::endl;
    return kExitFailure;
}

}  // namespace tavrorec_tool
