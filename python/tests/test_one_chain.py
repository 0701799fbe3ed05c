"""One chain per process: while a Chain is open nothing else can run the
library, and says why; threads never interleave inside the library; files
are processed in parallel by separate processes."""

import concurrent.futures
import threading

import numpy as np
import pytest

import tavrorec
from conftest import speech_like

X = speech_like(48000, 2, 0.5, seed=21)


def test_an_open_chain_excludes_every_other_run():
    c = tavrorec.Chain(48000, 2)
    for call in (lambda: tavrorec.Chain(16000, 1), lambda: tavrorec.process(X, 48000),
                 lambda: tavrorec.stage("mbc", X, 48000), lambda: tavrorec.stage("calibration", X, 48000)):
        with pytest.raises(RuntimeError) as e:
            call()
        assert "one chain per process" in str(e.value)
        assert "chain.close()" in str(e.value) and "separate processes" in str(e.value)
    # Another thread is refused too.
    errors = []
    t = threading.Thread(target=lambda: errors.append(pytest.raises(RuntimeError, tavrorec.process, X, 48000)))
    t.start()
    t.join()
    assert len(errors) == 1
    c.process(X)  # the open chain itself still works
    c.close()
    assert c.closed
    tavrorec.process(X, 48000)
    # A chain released by the garbage collector frees the library as well.
    c = tavrorec.Chain(48000, 2)
    del c
    with tavrorec.Chain(48000, 2):
        pass
    tavrorec.process(X, 48000)


def test_a_chain_that_fails_to_open_leaves_the_library_free():
    bad = {"calibration": {"left": {"fir": {"on": True, "taps": 1, "rows": {"8000": [1]}}}}}
    with pytest.raises(ValueError):
        tavrorec.Chain(48000, 2, tuning=bad)
    with tavrorec.Chain(48000, 2) as c:
        assert c.latency == 1536


def test_threads_get_the_results_of_serial_calls():
    signals = [speech_like(48000, 2, 0.8, seed=s) for s in range(4)]
    serial = [tavrorec.process(s, 48000, ns_level=2) for s in signals]
    results = {}

    def work(i):
        for _ in range(3):
            results.setdefault(i, []).append(tavrorec.process(signals[i], 48000, ns_level=2))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(4):
        for r in results[i]:
            np.testing.assert_array_equal(r, serial[i])


def _process_in_worker(seed):
    return tavrorec.process(speech_like(16000, 1, 1.0, seed=seed), 16000, chain="interview")


def test_files_in_parallel_through_processes():
    seeds = [31, 32, 33]
    with concurrent.futures.ProcessPoolExecutor(max_workers=3) as pool:
        parallel = list(pool.map(_process_in_worker, seeds))
    for seed, got in zip(seeds, parallel):
        np.testing.assert_array_equal(got, _process_in_worker(seed))
