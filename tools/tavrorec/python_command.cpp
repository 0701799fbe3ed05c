#include "python_command.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "tool_error.h"

namespace tavrorec_tool {

namespace {

// Run before the command's own bootstrap: takes the working folder off the
// module path (a numpy.py or a tavrorec folder there cannot take the place
// of a package) and puts the package that belongs to this tool after the
// folders of PYTHONPATH and before the interpreter's own, so that an
// explicit choice wins and a package installed elsewhere for another build
// does not. Defines `beside` and `package_missing(command, error)`.
const char kFindPackage[] =
    "import os, sys\n"
    "if sys.path and sys.path[0] == '':\n"
    "    del sys.path[0]\n"
    "beside = PACKAGE_DIR and os.path.isfile(os.path.join(PACKAGE_DIR, 'tavrorec', '__init__.py'))\n"
    "if beside:\n"
    "    user = {os.path.abspath(p) for p in os.environ.get('PYTHONPATH', '').split(os.pathsep) if p}\n"
    "    i = 0\n"
    "    while i < len(sys.path) and os.path.abspath(sys.path[i]) in user:\n"
    "        i += 1\n"
    "    sys.path.insert(i, PACKAGE_DIR)\n"
    "def import_package(command, module):\n"
    "    try:\n"
    "        import tavrorec\n"
    "        if getattr(tavrorec, '__file__', None) is None:\n"
    "            # A folder without __init__.py, such as a build tree's package\n"
    "            # folder before the package is built.\n"
    "            raise ImportError('only an empty tavrorec folder was found, in ' + ', '.join(tavrorec.__path__))\n"
    "        import importlib\n"
    "        return importlib.import_module(module)\n"
    "    except ImportError as e:\n"
    "        sys.exit('tavrorec: error: ' + command + ' needs the tavrorec Python package (' + str(e) + '); ' +\n"
    "                 (PACKAGE_HINT if not beside and PACKAGE_HINT else\n"
    "                  'install it as the README says, or put it on PYTHONPATH'))\n";

// A Python expression for the string s, as a bytes literal decoded the way
// the interpreter decodes file names, so that any path survives.
std::string pyString(const std::string &s) {
    std::string out = "os.fsdecode(b'";
    for (unsigned char ch : s) {
        if (ch == '\\' || ch == '\'') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "')";
}

std::string realFolder(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The folder of this program, resolved; empty where it cannot be found.
std::string programFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : realFolder(exe.substr(0, slash));
}

struct PackagePlace {
    std::string folder;  // holds the tavrorec package, or empty
    std::string hint;    // what to do when it is missing there
};

// The tool run from its build tree uses the package built in that tree; an
// installed tool the package installed with it, in the prefix's Python
// folder (at the same relative place from the tool's folder).
PackagePlace packageBesideTool() {
    PackagePlace p;
    const std::string here = programFolder();
    if (here.empty()) return p;
    if (here == realFolder(TAVROREC_TOOL_BUILD_DIR)) {
        p.folder = TAVROREC_PY_BUILD_DIR;
        p.hint = std::string("it is not built in this build tree (cmake --build ") + TAVROREC_BUILD_ROOT +
                 " --target tavrorec_python)";
        return p;
    }
#ifdef TAVROREC_PY_INSTALL_DIR
    const std::string dir = TAVROREC_PY_INSTALL_DIR;
    p.folder = !dir.empty() && dir[0] == '/' ? dir : here + "/" + dir;
    const std::string resolved = realFolder(p.folder);
    if (!resolved.empty()) p.folder = resolved;
    p.hint = "it is not installed beside this tool (in " + p.folder +
             "); install it as the README says, or put it on PYTHONPATH";
#endif
    return p;
}

}  // namespace

int runPythonCommand(const char *command, const std::string &bootstrap, int count, char **args) {
    const char *env = std::getenv("TAVROREC_PYTHON");
    const std::string python = env != nullptr && *env != '\0' ? env : "/usr/bin/python3";
    const PackagePlace place = packageBesideTool();
    const std::string code = "import os\nPACKAGE_DIR = " + pyString(place.folder) +
                             "\nPACKAGE_HINT = " + pyString(place.hint) + "\n" + kFindPackage + bootstrap;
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
