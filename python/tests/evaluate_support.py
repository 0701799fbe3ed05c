"""Shared support of the evaluation's tests: a small synthetic corpus, two
tunings that differ in one field, and the columns that must agree between
two runs (everything but timing and the worker's name)."""

import json
import math
import os

import numpy as np

from tavrorec import corpus

SECONDS = 3.0
FILES = len(corpus.KINDS)          # one recording of each kind
TUNING_A = {"tuning": {"ns_level": 2}}
TUNING_B = {"tuning": {"ns_level": 0}}   # only the noise-suppression level differs
RUN_COLUMNS = ("seconds", "worker")


def make_small_corpus(folder):
    return corpus.make_corpus(str(folder), FILES * SECONDS / 3600.0, seconds=SECONDS, seed=7)


def write_tunings(folder):
    a, b = os.path.join(folder, "A.json"), os.path.join(folder, "B.json")
    with open(a, "w") as f:
        json.dump(TUNING_A, f)
    with open(b, "w") as f:
        json.dump(TUNING_B, f)
    return a, b


def comparable(table):
    """The table without the run's own columns, sorted, NaN as None."""
    t = table.drop(columns=[c for c in RUN_COLUMNS if c in table]).sort_values(["file", "tuning"])
    t = t.reset_index(drop=True)
    return t.astype(object).where(t.notna(), None)


def assert_same_rows(got, expected):
    g, e = comparable(got), comparable(expected)
    assert list(g["file"]) == list(e["file"]) and list(g["tuning"]) == list(e["tuning"])
    assert set(g.columns) == set(e.columns)
    for c in e.columns:
        for a, b in zip(g[c], e[c]):
            if isinstance(b, float) and isinstance(a, float):
                assert a == b or (math.isnan(a) and math.isnan(b)), (c, a, b)
            else:
                assert a == b, (c, a, b)


def metric_columns(table):
    return [c for c in table.columns if c.startswith(("in_", "out_")) or c.endswith(("_db", "_s", "_ms", "_oct"))]


def finite(v):
    return v is not None and isinstance(v, float) and np.isfinite(v)
