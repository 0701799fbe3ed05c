"""The compiled module exports its init function only, so that a copy of
the shared library loaded before it with RTLD_GLOBAL cannot take over its
calls (the module would then read its own idle copy of the state)."""

import ctypes
import json
import os
import subprocess
import sys

import pytest

import tavrorec
from tavrorec import _tavrorec
from conftest import windy_scene


@pytest.fixture(scope="module")
def library():
    path = os.environ.get("TAVROREC_LIBRARY")
    if not path or not os.path.exists(path):
        pytest.fail("TAVROREC_LIBRARY must name the built lib_TavroRec_D05001.so (ctest sets it)")
    return path


def test_the_module_exports_its_init_function_only():
    r = subprocess.run(["nm", "-D", "--defined-only", _tavrorec.__file__], capture_output=True, text=True, check=True)
    names = {line.split()[-1] for line in r.stdout.splitlines() if line.strip()}
    names = {n for n in names if not n.startswith("__odr_asan")}  # the sanitizer build's markers
    assert names == {"PyInit__tavrorec"}


# Runs in a fresh interpreter: optionally load the shared library globally
# first, then trace the wind noise reduction over the windy scene.
_PROBE = """
import ctypes, json, sys
if sys.argv[1]:
    ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
sys.path.insert(0, sys.argv[2])
import numpy as np, tavrorec
from conftest import windy_scene
x, rate, n = windy_scene(2.0)
y, tr = tavrorec.process(x, rate, ns_level=2, trace=True)
print(json.dumps({"frames": len(tr.wind.time), "active": int(tr.wind.active.sum()),
                  "sign": int(tr.wind.sign_test_wind.sum()), "out": int(np.abs(y.astype(np.int64)).sum())}))
"""


def _probe(preload):
    here = os.path.dirname(os.path.abspath(__file__))
    r = subprocess.run([sys.executable, "-c", _PROBE, preload, here], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def test_a_globally_loaded_library_does_not_take_over_the_module(library):
    x, rate, n = windy_scene(2.0)
    alone = _probe("")
    after = _probe(library)
    # One wind state per processing frame of the 6 s scene and its tail.
    assert alone["frames"] == (x.shape[0] + 1920) // 512
    assert alone["active"] > 0 and alone["sign"] > 0
    assert after == alone
