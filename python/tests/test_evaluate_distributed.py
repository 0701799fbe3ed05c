"""A real distributed evaluation: `dask scheduler` and two `dask worker`
processes on the loopback address, `tavrorec evaluate --scheduler`, and one
worker killed with SIGKILL in the middle of the run. Dask hands the lost
worker's tasks to the other one; every file's row is there and equal to
the evaluation in one process. Every wait is bounded, and the cluster is
stopped at the end whatever happens."""

import json
import os
import shutil
import signal
import subprocess
import time

import pandas as pd
import pytest

import tavrorec
from evaluate_support import FILES, assert_same_rows, write_tunings
from tavrorec import corpus

HOST = "127.0.0.1"
DEADLINE_S = 90.0


def _dask():
    exe = shutil.which("dask")
    if exe is None:
        pytest.fail("the dask command is missing: install Debian's python3-distributed (bash cmake/install-deps.sh)")
    return exe


def _wait(what, done, deadline):
    while not done():
        if time.monotonic() > deadline:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.01)


def _rows(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def test_a_worker_killed_mid_run(tool, tmp_path):
    deadline = time.monotonic() + DEADLINE_S
    folder = tmp_path / "corpus"
    # Twice the small corpus: enough tasks that the kill lands mid-run.
    corpus.make_corpus(str(folder), 2 * FILES * 3.0 / 3600.0, seconds=3.0, seed=11)
    a, b = write_tunings(str(tmp_path))
    expected = tavrorec.evaluate([str(folder / "corpus.txt")], [a, b], workers=0, report=False)

    dask = _dask()
    sched_file = tmp_path / "scheduler.json"
    procs = []
    logs = []

    def start(args, name):
        log = open(tmp_path / f"{name}.log", "w")
        logs.append(log)
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        procs.append(p)
        return p

    try:
        start([dask, "scheduler", "--host", HOST, "--port", "0", "--no-dashboard", "--scheduler-file",
               str(sched_file)], "scheduler")
        _wait("the scheduler", lambda: sched_file.exists() and sched_file.stat().st_size > 0, deadline)
        address = json.loads(sched_file.read_text())["address"]
        assert address.startswith(f"tcp://{HOST}:")
        workers = [start([dask, "worker", address, "--nthreads", "1", "--nworkers", "1", "--no-nanny",
                          "--host", HOST, "--no-dashboard", "--name", f"w{k}"], f"worker{k}") for k in range(2)]
        from distributed import Client
        with Client(address, timeout="30s") as c:
            c.wait_for_workers(2, timeout=max(1.0, deadline - time.monotonic()))

        out = tmp_path / "out"
        run = start([tool, "evaluate", str(folder / "corpus.txt"), "--tuning", a, "--tuning", b, "--out", str(out),
                     "--scheduler", address, "--no-progress"], "evaluate")
        rows_file = out / "rows.jsonl"
        victim = workers[0]
        mark = f":{victim.pid}"
        # Kill the first worker once it has delivered a row, with rows still to come.
        _wait("a row from the first worker",
              lambda: any(r["worker"].endswith(mark) for r in _rows(rows_file)) or run.poll() is not None, deadline)
        before = len(_rows(rows_file))
        victim.send_signal(signal.SIGKILL)
        victim.wait(timeout=10)
        assert before < len(expected), "the run ended before the worker was killed"
        run.wait(timeout=max(1.0, deadline - time.monotonic()))
        log = (tmp_path / "evaluate.log").read_text()
        assert run.returncode == 0, log

        got = pd.read_csv(out / "results.csv", float_precision="round_trip")
        assert len(got) == len(expected) and got["error"].isna().all()
        assert_same_rows(got, expected)
        done_by = {r["worker"].split(":")[-1] for r in _rows(rows_file)}
        assert done_by == {str(victim.pid), str(workers[1].pid)}
        # The survivor carried on after the kill.
        assert any(r["worker"].endswith(f":{workers[1].pid}") for r in _rows(rows_file)[before:])
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
        for p in procs:
            try:
                p.wait(timeout=15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for log in logs:
            log.close()
