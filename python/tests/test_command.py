"""python -m tavrorec runs the tool that belongs to the package (here the
build tree's, beside the package): output, messages and exit status are the
tool's own."""

import os
import subprocess
import sys

import numpy as np
import soundfile

import tavrorec
from tavrorec import _cli
from conftest import speech_like


def _both(tool, args, cwd):
    """The tool and python -m tavrorec with the same arguments."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(tavrorec.__file__))))
    direct = subprocess.run([os.path.abspath(tool), *args], cwd=cwd, capture_output=True, text=True)
    module = subprocess.run([sys.executable, "-m", "tavrorec", *args], cwd=cwd, env=env, capture_output=True,
                            text=True)
    return direct, module


def test_the_package_finds_its_own_tool(tool):
    found = _cli.find_tool()
    assert found is not None and os.path.samefile(found, tool)


def test_python_m_tavrorec_is_the_tool(tool, tmp_path):
    x = speech_like(16000, 2, 1.0, seed=4)
    soundfile.write(tmp_path / "in.wav", x, 16000, subtype="PCM_16")
    cases = [
        (["--version"], 0),
        (["process", "in.wav", "out.wav", "--ns-level", "3"], 0),
        (["process", "missing.wav", "never.wav"], 1),   # the tool's error and status
        (["stage", "reverb", "in.wav", "x.wav"], None),  # an unknown stage: the tool's words
    ]
    for args, status in cases:
        direct, module = _both(tool, args, tmp_path)
        if status is not None:
            assert direct.returncode == status, (args, direct.stderr)
        assert module.returncode == direct.returncode, (args, module.stderr)
        assert module.stderr == direct.stderr, args
        if args[0] == "--version":
            assert module.stdout == direct.stdout and tavrorec.__version__ in module.stdout
    got, rate = soundfile.read(tmp_path / "out.wav", dtype="int16")
    np.testing.assert_array_equal(got, tavrorec.process(x, 16000, ns_level=3))
    assert not (tmp_path / "never.wav").exists()
