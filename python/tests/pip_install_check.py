"""pip install --no-build-isolation ./python, as the README tells a user:
into a fresh virtual environment that sees Debian's packages, from a copy
of the repository's sources (so the check builds from a clean tree and
writes nothing into the checkout). Then, from outside any source tree and
without PYTHONPATH: the package imports with its version and type hints,
processes audio as the tool does, and its tavrorec command (the console
entry and python -m tavrorec) runs the tool built into it.

Registered with ctest as python.pip_install (host Release build)."""

import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest
import soundfile

from conftest import ROOT, speech_like


def _clean_env():
    """The environment without the build tree's package, the sanitizer
    preloads and the tool of the test run."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS", "TAVROREC_TOOL", "TAVROREC_PYTHON")}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    return env


def _run(args, cwd, check=True):
    r = subprocess.run([str(a) for a in args], cwd=cwd, env=_clean_env(), capture_output=True, text=True)
    if check:
        assert r.returncode == 0, f"{' '.join(map(str, args))}\n{r.stdout[-4000:]}\n{r.stderr[-4000:]}"
    return r


def _project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(TavroRec VERSION ([0-9.]+)", f.read()).group(1)


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    base = tmp_path_factory.mktemp("pip")
    src = base / "src"
    ignore = shutil.ignore_patterns("build", "*.egg-info", "__pycache__", ".pytest_cache")
    for part in ("cmake", "include", "src", "tools", "python"):
        shutil.copytree(os.path.join(ROOT, part), src / part, ignore=ignore, symlinks=True)
    shutil.copy2(os.path.join(ROOT, "CMakeLists.txt"), src / "CMakeLists.txt")
    env_dir = base / "venv"
    _run([sys.executable, "-m", "venv", "--system-site-packages", env_dir], cwd=base)
    _run([env_dir / "bin" / "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", src / "python"],
         cwd=base)
    work = base / "work"
    work.mkdir()
    return env_dir, work


def test_the_installed_package_imports_and_processes(venv):
    env_dir, work = venv
    probe = (
        "import os, sys, typing, numpy as np, tavrorec\n"
        "pkg = os.path.dirname(tavrorec.__file__)\n"
        "assert pkg.startswith(sys.prefix), pkg\n"
        "assert os.path.exists(os.path.join(pkg, 'py.typed'))\n"
        "assert typing.get_type_hints(tavrorec.process)['rate'] is int\n"
        "x = np.load('x.npy')\n"
        "np.save('y.npy', tavrorec.process(x, 48000, ns_level=2))\n"
        "print(tavrorec.__version__)\n")
    x = speech_like(48000, 2, 1.0, seed=31)
    np.save(work / "x.npy", x)
    r = _run([env_dir / "bin" / "python", "-c", probe], cwd=work)
    assert r.stdout.strip() == _project_version()
    # The tavrorec command of the package runs the tool built into it: its
    # output is the package's, to the bit, through both ways in.
    soundfile.write(work / "in.wav", x, 48000, subtype="PCM_16")
    y = np.load(work / "y.npy")
    for i, command in enumerate(([env_dir / "bin" / "tavrorec"], [env_dir / "bin" / "python", "-m", "tavrorec"])):
        out = work / f"out{i}.wav"
        _run(command + ["process", "in.wav", out, "--ns-level", "2"], cwd=work)
        got, rate = soundfile.read(out, dtype="int16")
        assert rate == 48000
        np.testing.assert_array_equal(got, y)
        v = _run(command + ["--version"], cwd=work)
        assert _project_version() in v.stdout
        # calibrate runs the installed package's calibration in Python.
        c = _run(command + ["calibrate", "--help"], cwd=work)
        assert "calibrate" in c.stdout


def test_type_hints_are_seen_by_a_type_checker(venv):
    env_dir, work = venv
    (work / "good.py").write_text(
        "import numpy as np\nimport tavrorec\n"
        "y: np.ndarray = tavrorec.process(np.zeros(480, np.int16), 48000)\n"
        "y2, tr = tavrorec.process(np.zeros(480, np.int16), 48000, trace=True)\n"
        "level: np.ndarray = tr.input_db\n"
        "with tavrorec.Chain(48000, 2, trace=True) as c:\n"
        "    n: int = c.latency\n"
        "v: str = tavrorec.__version__\n"
        "t = tavrorec.Tuning.from_dict({'tuning': {'ns_level': 2}})\n"
        "words: int = t.ns_level + t.right_polarity + t.low_volume_gain_db\n"
        "notes: list = t.warnings\n"
        "t.save('t.json')\n")
    (work / "bad.py").write_text(
        "import numpy as np\nimport tavrorec\n"
        "tavrorec.process(np.zeros(480, np.int16), '48000')\n"
        "tavrorec.stage('reverb', np.zeros(480, np.int16), 48000)\n"
        "tavrorec.Tuning.load(7)\n"
        "name: str = tavrorec.Tuning().ns_level\n")
    mypy = [env_dir / "bin" / "python", "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull]
    good = _run(mypy + ["good.py"], cwd=work, check=False)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = _run(mypy + ["bad.py"], cwd=work, check=False)
    assert bad.returncode == 1, bad.stdout + bad.stderr
    assert 'bad.py:3: error: No overload variant of "process" matches' in bad.stdout, bad.stdout
    assert 'bad.py:4: error: Argument 1 to "stage"' in bad.stdout, bad.stdout
    assert 'bad.py:5: error: Argument 1 to "load" of "Tuning"' in bad.stdout, bad.stdout
    assert 'bad.py:6: error: Incompatible types in assignment' in bad.stdout, bad.stdout


def test_without_its_tool_the_command_says_so(venv):
    env_dir, work = venv
    r = _run([env_dir / "bin" / "python", "-c", "import tavrorec, os; print(os.path.dirname(tavrorec.__file__))"],
             cwd=work)
    tool = os.path.join(r.stdout.strip(), "_bin", "tavrorec")
    moved = str(work / "tool-moved-away")
    os.rename(tool, moved)
    try:
        # The console entry itself (a script in the environment's bin, where
        # an installed tool would be) is never taken for the tool.
        r = _run([env_dir / "bin" / "tavrorec", "--version"], cwd=work, check=False)
        assert r.returncode == 1 and r.stdout == ""
        assert "the command-line tool of this package is not installed" in r.stderr
        assert "pip install --no-build-isolation ./python" in r.stderr
    finally:
        os.rename(moved, tool)
