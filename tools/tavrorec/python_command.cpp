#include "python_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "tool_error.h"

namespace tavrorec_tool {

int runPythonCommand(const char *command, const std::string &bootstrap, int count, char **args) {
    const char *env = std::getenv("TAVROREC_PYTHON");
    const std::string python = env != nullptr && *env != '\0' ? env : "/usr/bin/python3";
    // The build tree's package folder, as a Python string literal.
    const std::string code = std::string("BUILD_TREE_PACKAGE = r'''") + TAVROREC_PY_BUILD_DIR + "'''\n" + bootstrap;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(python.c_str()));
    argv.push_back(const_cast<char *>("-c"));
    argv.push_back(const_cast<char *>(code.c_str()));
    for (int i = 0; i < count; ++i) argv.push_back(args[i]);
    argv.push_back(nullptr);
    std::cout.flush();
    execvp(argv[0], argv.data());
    std::cerr << "tavrorec: error: " << command << " cannot start the Python interpreter '" << python
              << "': " << std::strerror(errno) << " (set TAVROREC_PYTHON to a python3 with the tavrorec package)"
              << std::endl;
    return kExitFailure;
}

}  // namespace tavrorec_tool
