#include "evaluate_command.h"

#include "python_command.h"

namespace tavrorec_tool {

namespace {

// Run by the interpreter: checks that every module the evaluation uses is
// there, naming the Debian package of the first one missing, then runs the
// command with the remaining arguments.
const char kBootstrap[] =
    "import importlib\n"
    "for module, package in (('numpy', 'python3-numpy'), ('scipy.signal', 'python3-scipy'),\n"
    "                        ('soundfile', 'python3-soundfile'), ('pandas', 'python3-pandas'),\n"
    "                        ('matplotlib', 'python3-matplotlib'), ('tqdm', 'python3-tqdm'),\n"
    "                        ('distributed', 'python3-distributed')):\n"
    "    try:\n"
    "        importlib.import_module(module)\n"
    "    except ImportError:\n"
    "        sys.exit('tavrorec: error: evaluate needs ' + module + ' (apt-get install ' + package + ')')\n"
    "e = import_package('evaluate', 'tavrorec.evaluation')\n"
    "sys.exit(e.main(sys.argv[1:]))\n";

}  // namespace

int runEvaluateCommand(int count, char **args) { return runPythonCommand("evaluate", kBootstrap, count, args); }

}  // namespace tavrorec_tool
