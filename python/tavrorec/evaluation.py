"""tavrorec evaluate CORPUS... --tuning A.json [--tuning B.json ...] --out DIR

Judges tunings over a corpus: every file runs through the chain once per
tuning (tavrorec.process, the tool's bytes), per-file metrics are taken of
input and output side by side (tavrorec.metrics), and the tunings after the
first are compared with the first (A) in tables and a static HTML report.
The work is one task per (file, tuning), in this process or on a Dask
cluster whose workers are processes of one thread each (the library keeps
one chain per process); only metrics leave a worker, never audio. Run as
`python3 -m tavrorec.evaluation ...` or `tavrorec evaluate ...`.
"""

from __future__ import annotations

import hashlib
import io
import ipaddress
import json
import math
import os
import re
import resource
import sys
import time
import traceback
import urllib.parse

from ._command import EXIT_FAILURE, Parser, say as _say

PROG = "tavrorec evaluate"
AUDIO_EXTENSIONS = (".wav", ".flac", ".aiff", ".aif", ".ogg", ".au", ".snd", ".caf", ".w64", ".rf64")
LIST_EXTENSIONS = (".txt", ".lst", ".list", ".tsv")
REFERENCE_SUFFIX = ".ref"   # take.ref.wav is the clean reference of take.wav beside it
ROWS_FILE = "rows.jsonl"


class EvaluationError(Exception):
    """A problem with the evaluation as a whole (corpus, tunings, output)."""


# ------------------------------------------------------------ corpus
def _is_reference(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    return stem.endswith(REFERENCE_SUFFIX)


def _reference_beside(path):
    base, ext = os.path.splitext(path)
    for e in (ext,) + AUDIO_EXTENSIONS:
        cand = base + REFERENCE_SUFFIX + e
        if os.path.isfile(cand):
            return cand
    return None


def _read_list(path):
    """A list file: one recording a line, optionally a tab and its clean
    reference; paths relative to the list's folder; '#' starts a comment."""
    folder = os.path.dirname(os.path.abspath(path))
    pairs = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) > 2:
                raise EvaluationError(f"{path}:{number}: expected a path and at most one reference, tab-separated")
            p = os.path.join(folder, fields[0].strip())
            r = os.path.join(folder, fields[1].strip()) if len(fields) == 2 and fields[1].strip() else None
            pairs.append((os.path.abspath(p), None if r is None else os.path.abspath(r)))
    return pairs


def collect(corpus):
    """The recordings of a corpus as (path, reference or None), in a stable
    order: files as given, folders searched recursively for audio files (a
    file NAME.ref.EXT is the reference of NAME.EXT beside it, not a
    recording of its own), and list files (.txt, .lst, .list, .tsv)."""
    if isinstance(corpus, (str, os.PathLike)):
        corpus = [corpus]
    pairs, seen = [], set()

    def add(p, r):
        p = os.path.abspath(p)
        if p not in seen:
            seen.add(p)
            pairs.append((p, r))

    for item in corpus:
        item = os.fspath(item)
        if os.path.isdir(item):
            found = []
            for root, dirs, files in os.walk(item):
                dirs.sort()
                for name in sorted(files):
                    p = os.path.join(root, name)
                    if name.lower().endswith(AUDIO_EXTENSIONS) and not _is_reference(p):
                        found.append(p)
            if not found:
                raise EvaluationError(f"corpus folder '{item}' holds no audio files")
            for p in found:
                add(p, _reference_beside(p))
        elif item.lower().endswith(LIST_EXTENSIONS) and os.path.isfile(item):
            for p, r in _read_list(item):
                add(p, r)
        else:
            # A recording; one that cannot be read becomes a row with its error.
            add(item, _reference_beside(item) if os.path.isfile(item) else None)
    if not pairs:
        raise EvaluationError("the corpus is empty")
    return pairs


# ------------------------------------------------------------ one task
def read_audio_bytes(data, what):
    """Audio bytes read as the tool reads a file: normalised floats rounded
    to 16 bits (1.0 is full scale; beyond it clipped, NaN as 0). Returns
    (int16 frames of shape (n, channels), rate, samples beyond full scale)."""
    import numpy as np
    import soundfile as sf
    from . import _tavrorec as _core
    try:
        x, rate = sf.read(io.BytesIO(data), dtype="float32", always_2d=True)
    except Exception as e:  # libsndfile's reason, on one line
        raise ValueError(f"{what} is not in an audio format libsndfile can read ({' '.join(str(e).split())})")
    # The tool's own conversion (the one tavrorec.process applies to floats).
    x16, clipped, _ = _core.to_int16(np.ascontiguousarray(x))
    return x16, int(rate), int(clipped)


def _read_file(path, what):
    if not os.path.exists(path):
        raise ValueError(f"{what} '{path}' does not exist")
    if os.path.isdir(path):
        raise ValueError(f"{what} '{path}' is a directory, not an audio file")
    with open(path, "rb") as f:
        return f.read()


def file_hash(path):
    """SHA-256 of the file's content (hex)."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def run_chain(x, rate, settings, tuning):
    """Frames (int16, shape (n, channels)) through the chain as `tavrorec
    process` runs them with these settings: (output of the same shape,
    tavrorec.Trace)."""
    from . import _processing
    kw = dict(chain=settings["chain"], wind=settings["wind"], calibration=settings["calibration"], tuning=tuning)
    if settings["ns_level"] is not None and settings["chain"] == "standard":
        kw["ns_level"] = settings["ns_level"]
    y, trace = _processing.process(x if x.shape[1] == 2 else x[:, 0], rate, trace=True, **kw)
    return y.reshape(x.shape), trace


def evaluate_task(path, reference, tuning_name, tuning_text, tuning_hash, settings):
    """One (file, tuning): read, run the chain, take the metrics. Returns
    the table row (a dict of plain values); a failure is a row with its
    error, never an exception, so the other files go on."""
    from ._tuning import Tuning
    from . import metrics

    start = time.perf_counter()
    row = {"file": path, "reference": reference, "tuning": tuning_name, "tuning_hash": tuning_hash,
           "file_hash": None, "reference_hash": None, "rate": None, "channels": None, "duration_s": None,
           "error": None}
    try:
        data = _read_file(path, "input file")
        row["file_hash"] = hashlib.sha256(data).hexdigest()
        x, rate, clipped = read_audio_bytes(data, f"input file '{path}'")
        del data
        if x.shape[1] not in (1, 2):
            raise ValueError(f"input file '{path}' has {x.shape[1]} channels; supported: 1 (mono) or 2 (stereo)")
        row.update(rate=rate, channels=int(x.shape[1]), duration_s=x.shape[0] / rate)
        ref = None
        if reference is not None:
            rdata = _read_file(reference, "reference")
            row["reference_hash"] = hashlib.sha256(rdata).hexdigest()
            r, rrate, _ = read_audio_bytes(rdata, f"reference '{reference}'")
            del rdata
            if rrate != rate or r.shape[0] != x.shape[0]:
                raise ValueError(f"reference '{reference}' ({r.shape[0]} frames at {rrate} Hz) does not match the "
                                 f"recording ({x.shape[0]} frames at {rate} Hz)")
            ref = r
        tuning = Tuning.from_dict(json.loads(tuning_text))
        y, trace = run_chain(x, rate, settings, tuning)
        row.update(metrics.file_metrics(x, y, rate, trace, ref))
        row["input_clipped_on_read"] = clipped
    except Exception as e:  # the file's own failure: a row, not the run's end
        row["error"] = " ".join(str(e).split()) or type(e).__name__
        if not isinstance(e, (ValueError, TypeError, OSError)):
            row["error"] += " (" + traceback.format_exception_only(type(e), e)[-1].strip() + ")"
    row["seconds"] = time.perf_counter() - start
    row["worker"] = f"{os.uname().nodename}:{os.getpid()}"
    return {k: _plain(v) for k, v in row.items()}


def _plain(v):
    import numpy as np
    if isinstance(v, np.generic):
        v = v.item()
    # Not a number, or no finite value (an SNR with nothing left over): null
    # in the JSON, empty in the CSV.
    if isinstance(v, float) and not math.isfinite(v):
        return None
    return v


def hash_task(path, reference):
    """The content hashes of a recording and its reference (None for one
    that cannot be read)."""
    def one(p):
        try:
            return None if p is None else file_hash(p)
        except OSError:
            return None
    return one(path), one(reference)


def thumbnail_task(path, tunings, settings):
    """PNG bytes: spectrograms of the input and of each tuning's output of
    one file (small, for the report)."""
    import numpy as np
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from . import metrics
    from ._tuning import Tuning

    x, rate, _ = read_audio_bytes(_read_file(path, "input file"), f"input file '{path}'")
    panels = [("input", x)]
    for name, text in tunings:
        panels.append((name, run_chain(x, rate, settings, Tuning.from_dict(json.loads(text)))[0]))
    fig, axes = plt.subplots(1, len(panels), figsize=(2.2 * len(panels), 1.6), dpi=80, sharey=True)
    for ax, (name, a) in zip(np.atleast_1d(axes), panels):
        s = metrics.stft_power(a.astype(np.float64) / 32768.0, rate, 0.04)
        keep = s.freqs <= min(8000.0, rate / 2)
        img = 10 * np.log10(s.power[:, keep].T + 1e-12)
        ax.imshow(img, origin="lower", aspect="auto", cmap="magma", vmin=-110, vmax=-20,
                  extent=(0, a.shape[0] / rate, 0, s.freqs[keep][-1] / 1000.0))
        ax.set_title(name, fontsize=7)
        ax.tick_params(labelsize=5)
    np.atleast_1d(axes)[0].set_ylabel("kHz", fontsize=6)
    fig.tight_layout(pad=0.3)
    buf = io.BytesIO()
    fig.savefig(buf, format="png")
    plt.close(fig)
    return buf.getvalue()


def peak_memory_mb():
    """The process's peak resident memory in MB."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


# ------------------------------------------------------------ tunings
def _tuning_entries(tunings):
    """[(name, Tuning)] from a list of tunings (files, Tuning, dicts) or a
    dict name -> tuning; names from file names, made unique."""
    from ._tuning import as_tuning
    if isinstance(tunings, dict):
        items = list(tunings.items())
    else:
        if isinstance(tunings, (str, os.PathLike)):
            tunings = [tunings]
        items = []
        for i, t in enumerate(tunings):
            if isinstance(t, (str, os.PathLike)):
                name = os.path.splitext(os.path.basename(os.fspath(t)))[0]
            else:
                name = "AB"[i] if i < 2 else f"T{i + 1}"
            items.append((name, t))
    if not items:
        raise EvaluationError("at least one tuning is needed")
    out, names = [], set()
    for name, t in items:
        # The name becomes a file name (tunings/NAME.json): letters, digits
        # and . _ + - only, never a path.
        name = re.sub(r"[^A-Za-z0-9._+-]", "_", str(name)).lstrip(".") or "tuning"
        base, k = name, 2
        while name in names:
            name, k = f"{base}-{k}", k + 1
        names.add(name)
        try:
            out.append((name, as_tuning(t)))
        except (ValueError, TypeError, OSError) as e:
            raise EvaluationError(f"tuning {name}: {e}")
    return out


def tuning_hash(tuning_text, settings):
    """What decides a tuning's output: the tuning file's content (written
    out in full) and the run's settings."""
    key = json.dumps({"tuning": json.loads(tuning_text), "settings": settings}, sort_keys=True)
    return hashlib.sha256(key.encode()).hexdigest()[:16]


# ------------------------------------------------------------ scheduling
def _check_address(address):
    """A warning for a plain-TCP scheduler that is not on this machine."""
    u = urllib.parse.urlparse(address if "://" in address else "tcp://" + address)
    if u.scheme not in ("tcp", "inproc", "ws"):
        return None
    host = u.hostname or ""
    try:
        if host == "localhost" or ipaddress.ip_address(host).is_loopback:
            return None
    except ValueError:
        pass
    return (f"the scheduler {address} is reached over plain TCP: anyone who can reach the cluster can run code on it "
            "and read the results; use a tls:// address with Dask's TLS settings outside a trusted network")


class _Serial:
    """This process as the executor (workers=0): tasks run one by one."""

    def __init__(self):
        self.workers = 1

    def run_all(self, calls, on_result):
        for key, (fn, args) in calls:
            on_result(key, fn(*args))

    def peak_memory(self):
        return {"this process": peak_memory_mb()}

    def close(self):
        pass


class _Dask:
    """A Dask client: one given, one to an address, or a local cluster with
    one single-threaded worker process per core."""

    def __init__(self, client=None, address=None, workers=None):
        from distributed import Client, LocalCluster
        self._own = []
        self._config = None
        if client is None:
            if address is not None:
                try:
                    client = Client(address, timeout="30s")
                except (OSError, TimeoutError, ValueError) as e:
                    raise EvaluationError(f"cannot reach the Dask scheduler {address}: {' '.join(str(e).split())}")
            else:
                import dask
                n = workers or os.cpu_count() or 1
                # Dask starts its worker processes with MALLOC_TRIM_THRESHOLD_
                # set, which turns off glibc's adaptive mmap threshold: every
                # large array of the metrics is then mapped and faulted in
                # afresh, and a task takes 2.5 times as long. A worker here
                # holds one file at a time, so its memory is bounded anyway.
                # Kept for the cluster's life (the nanny reads it when it
                # restarts a worker).
                environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", default={}))
                environ.pop("MALLOC_TRIM_THRESHOLD_", None)
                self._config = dask.config.set({"distributed.nanny.pre-spawn-environ": environ})
                cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=40)
                self._own.append(cluster)
                client = Client(cluster)
            self._own.insert(0, client)
        self.client = client
        self.workers = len(client.scheduler_info().get("workers", {}))

    def run_all(self, calls, on_result):
        from distributed import as_completed
        futures = {}
        for key, (fn, args) in calls:
            # pure=False: every call is its own task; retries cover a task
            # whose own worker failed it, a lost worker is Dask's to redo.
            futures[self.client.submit(fn, *args, pure=False, retries=2)] = key
        for fut in as_completed(futures):
            on_result(futures[fut], fut.result())
            fut.release()

    def peak_memory(self):
        try:
            return {k: v for k, v in self.client.run(peak_memory_mb).items()}
        except Exception:
            return {}

    def close(self):
        for o in self._own:
            o.close()
        if self._config is not None:
            self._config.__exit__(None, None, None)
            self._config = None


def _progress(total, desc, enabled):
    from tqdm import tqdm
    # disable=None: shown only on a terminal.
    return tqdm(total=total, desc=desc, unit="task", file=sys.stderr, disable=None if enabled is None else not enabled,
                leave=False)


# ------------------------------------------------------------ the evaluation
def evaluate(paths, tunings, *, chain="standard", ns_level=None, wind=True, calibration=True, client=None, out=None,
             scheduler=None, workers=None, resume=False, progress=None, top=10, report=True):
    """Runs every file of the corpus through the chain once per tuning and
    returns the table (a pandas DataFrame, one row per file and tuning).

    paths: files, folders (searched recursively) or list files, as
    :func:`collect` reads them. tunings: tuning files, Tunings or dicts (a
    list, the first being A), or a dict name -> tuning. chain, ns_level,
    wind, calibration: as for tavrorec.process (ns_level None: each
    tuning's). client: a distributed.Client to use; else scheduler (an
    address) or workers (a local cluster of that many single-threaded
    worker processes; default one per core; 0 runs in this process).
    out: folder for the tables, the report and the rows kept for resume.
    resume: skip the (file content, tuning) pairs already in out.
    """
    import pandas as pd
    from . import _processing

    if chain not in _processing.CHAINS:
        raise EvaluationError(f"unknown chain {chain!r}; chains: {', '.join(_processing.CHAINS)}")
    if ns_level is not None and (isinstance(ns_level, bool) or not isinstance(ns_level, int) or not 0 <= ns_level <= 4):
        raise EvaluationError(f"ns_level must be an integer from 0 to 4 (got {ns_level!r})")
    if resume and out is None:
        raise EvaluationError("resume needs the output folder of the earlier run")
    settings = {"chain": chain, "ns_level": ns_level, "wind": bool(wind), "calibration": bool(calibration)}
    entries = _tuning_entries(tunings)
    texts = [(name, t.to_json()) for name, t in entries]
    hashes = {name: tuning_hash(text, settings) for name, text in texts}
    pairs = collect(paths)

    done = {}
    rows_path = None
    if out is not None:
        os.makedirs(out, exist_ok=True)
        os.makedirs(os.path.join(out, "tunings"), exist_ok=True)
        for name, t in entries:
            t.save(os.path.join(out, "tunings", name + ".json"))
        rows_path = os.path.join(out, ROWS_FILE)
        if resume and os.path.exists(rows_path):
            done = _read_rows(rows_path)
        elif os.path.exists(rows_path):
            os.unlink(rows_path)

    if scheduler is not None and client is None:
        warn = _check_address(scheduler)
        if warn:
            _say("warning", warn)
    if client is None and scheduler is None and workers == 0:
        ex = _Serial()
    else:
        ex = _Dask(client, scheduler, workers)
    started = time.time()
    results = {}
    sink = None
    if rows_path:
        sink = open(rows_path, "a+", encoding="utf-8")
        # A run stopped while writing leaves its last line cut short: the
        # next row starts on a line of its own.
        sink.seek(0, os.SEEK_END)
        if sink.tell() > 0:
            sink.seek(sink.tell() - 1)
            if sink.read(1) != "\n":
                sink.write("\n")
    try:
        hashed = {}
        if done:
            # The content hash of each file, on the workers (they read the files).
            bar = _progress(len(pairs), "hashing", progress)
            ex.run_all(((p, (hash_task, (p, r))) for p, r in pairs),
                       lambda key, h: (hashed.__setitem__(key, h), bar.update(1)))
            bar.close()
        calls = []
        for path, ref in pairs:
            for name, text in texts:
                h, rh = hashed.get(path, (None, None))
                prev = done.get((h, rh, hashes[name])) if h is not None and (ref is None or rh is not None) else None
                if prev is not None:
                    results[(path, name)] = dict(prev, file=path, reference=ref, tuning=name)
                    continue
                calls.append(((path, name), (evaluate_task, (path, ref, name, text, hashes[name], settings))))
        skipped = len(results)
        bar = _progress(len(calls), "evaluating", progress)

        def keep(key, row):
            results[key] = row
            if sink is not None:
                sink.write(json.dumps(row) + "\n")
                sink.flush()
            bar.update(1)

        ex.run_all(calls, keep)
        bar.close()
        elapsed = time.time() - started
        table = _table(pairs, texts, results)
        thumbs = {}
        if out is not None and report and len(texts) > 1:
            from . import report as rep
            wanted = rep.top_files(table, [n for n, _ in texts], top)
            tcalls = [(p, (thumbnail_task, (p, texts, settings))) for p in wanted]
            ex.run_all(tcalls, lambda key, png: thumbs.__setitem__(key, png))
        memory = ex.peak_memory()
        run = {"files": len(pairs), "tunings": [n for n, _ in texts], "tuning_hashes": hashes, "settings": settings,
               "tasks_run": len(calls), "tasks_resumed": skipped, "workers": ex.workers,
               "seconds": elapsed, "audio_seconds": float(table["duration_s"].fillna(0).sum()),
               "failed_rows": int(table["error"].notna().sum()), "peak_memory_mb": memory}
        # Throughput of the tasks this run carried out (one file through one tuning each).
        ran_audio = sum(results[key].get("duration_s") or 0.0 for key, _ in calls)
        run["files_per_second"] = len(calls) / elapsed if elapsed > 0 else None
        run["audio_hours_per_hour"] = ran_audio / elapsed if elapsed > 0 else None
    finally:
        if sink is not None:
            sink.close()
        ex.close()
    if out is not None:
        _write_tables(out, table, texts, run)
        if report:
            from . import report as rep
            rep.write_report(out, table, texts, settings, thumbs, top, run)
    table.attrs["run"] = run
    return table


def _read_rows(path):
    done = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            try:
                row = json.loads(line)
            except ValueError:
                continue   # a line cut short by a stopped run
            if row.get("file_hash") and row.get("tuning_hash"):
                done[(row["file_hash"], row.get("reference_hash"), row["tuning_hash"])] = row
    return done


def _table(pairs, texts, results):
    import pandas as pd
    rows = [results[(p, n)] for p, _ in pairs for n, _ in texts if (p, n) in results]
    table = pd.DataFrame(rows)
    if "error" not in table:
        table["error"] = None
    return table


def ab_table(table, names):
    """Per file and per tuning B after the first (A): each compared metric's
    A and B values and B minus A."""
    import pandas as pd
    from .metrics import METRICS
    a_name = names[0]
    cols = [m.name for m in METRICS if m.name in table]
    a = table[table["tuning"] == a_name].set_index("file")
    frames = []
    for b_name in names[1:]:
        b = table[table["tuning"] == b_name].set_index("file")
        d = pd.DataFrame(index=a.index)
        d["A"], d["B"] = a_name, b_name
        d["error"] = a["error"].combine_first(b["error"].reindex(a.index))
        for c in cols:
            d[f"{c}_A"] = a[c]
            d[f"{c}_B"] = b[c].reindex(a.index)
            d[f"{c}_delta"] = d[f"{c}_B"] - d[f"{c}_A"]
        frames.append(d.reset_index())
    return pd.concat(frames, ignore_index=True) if frames else pd.DataFrame()


def summary_table(table, names):
    """One line per metric and tuning B: the median change and the share
    of files better and worse than A beyond the metric's threshold (for a
    metric with no better side: higher and lower)."""
    import numpy as np
    import pandas as pd
    from .metrics import METRICS
    ab = ab_table(table, names)
    lines = []
    for b_name in names[1:]:
        part = ab[ab["B"] == b_name]
        for m in METRICS:
            col = f"{m.name}_delta"
            if col not in part:
                continue
            d = part[col].astype(float)
            d = d[np.isfinite(d)]
            n = len(d)
            up = float((d > m.threshold).mean()) if n else math.nan
            down = float((d < -m.threshold).mean()) if n else math.nan
            if m.better > 0:
                better, worse = up, down
            elif m.better < 0:
                better, worse = down, up
            else:
                better = worse = math.nan
            lines.append({"metric": m.name, "unit": m.unit, "A": names[0], "B": b_name, "files": n,
                          "median_change": float(d.median()) if n else math.nan, "threshold": m.threshold,
                          "share_better": better, "share_worse": worse, "share_higher": up, "share_lower": down,
                          "better_is": {1: "higher", -1: "lower", 0: "neither"}[m.better], "what": m.text})
    return pd.DataFrame(lines)


def _write_json(path, obj):
    from ._places import replace_atomically

    def dump(tmp):
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(obj, f, indent=1, default=_plain)
            f.write("\n")
    replace_atomically(path, dump)


def _write_frame(out, name, frame):
    frame.to_csv(os.path.join(out, name + ".csv"), index=False)
    # Records with every float's shortest exact form (NaN as null), so that
    # the JSON reads back to the same bits as the CSV.
    records = [{k: _plain(v) for k, v in r.items()} for r in frame.to_dict(orient="records")]
    _write_json(os.path.join(out, name + ".json"), records)


def _write_tables(out, table, texts, run):
    names = [n for n, _ in texts]
    _write_frame(out, "results", table)
    if len(names) > 1:
        _write_frame(out, "ab", ab_table(table, names))
        _write_frame(out, "summary", summary_table(table, names))
    _write_json(os.path.join(out, "run.json"), run)


# ------------------------------------------------------------ command line
def _parser():
    p = Parser(prog=PROG, description=(
        "Run every recording of a corpus through the chain once per tuning, measure each output against its "
        "input (and a clean reference where there is one) and compare the tunings with the first (A): tables "
        "(CSV, JSON) and a static HTML report in DIR. Runs on a local Dask cluster (one single-threaded worker "
        "process per core) or an existing one."))
    p.add_argument("corpus", nargs="*", metavar="CORPUS",
                   help="recordings, folders (searched recursively; NAME.ref.EXT beside NAME.EXT is its clean "
                        "reference) or list files (.txt: one path a line, optionally a tab and the reference)")
    p.add_argument("--tuning", action="append", default=[], metavar="FILE",
                   help="tuning file; give it once per tuning, the first is A (the baseline)")
    p.add_argument("--out", metavar="DIR", help="folder for results.csv/.json, ab, summary, report.html")
    g = p.add_mutually_exclusive_group()
    g.add_argument("--scheduler", metavar="ADDRESS", help="use this Dask scheduler (tcp://HOST:PORT, tls://...); "
                                                         "the files must be on a path every worker reads")
    g.add_argument("--workers", type=int, metavar="N",
                   help="local cluster of N single-threaded worker processes (default: one per core; "
                        "0: no cluster, one task after the other in this process)")
    p.add_argument("--chain", default="standard", choices=("standard", "interview", "low-volume"))
    p.add_argument("--ns-level", type=int, choices=range(5), metavar="0..4",
                   help="noise-suppression level (default: each tuning's)")
    p.add_argument("--wind", default="on", choices=("on", "off"))
    p.add_argument("--calibration", default="on", choices=("on", "off"))
    p.add_argument("--resume", action="store_true",
                   help="skip the (file content, tuning) pairs already evaluated in DIR")
    p.add_argument("--top", type=int, default=10, metavar="N", help="files listed per metric in the report (10)")
    p.add_argument("--no-progress", action="store_true", help="no progress bar")
    p.add_argument("--make-corpus", metavar="DIR",
                   help="write a synthetic corpus with clean references into DIR instead (with --hours)")
    p.add_argument("--hours", type=float, help="audio hours of the synthetic corpus")
    p.add_argument("--seconds", type=float, default=10.0, help="length of each synthetic recording (10 s)")
    p.add_argument("--seed", type=int, default=0, help="seed of the synthetic corpus (0)")
    return p


def _fmt(v, digits=2):
    return "n/a" if v is None or (isinstance(v, float) and not math.isfinite(v)) else f"{v:+.{digits}f}"


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        if args.make_corpus is not None:
            if args.corpus or args.tuning:
                raise EvaluationError("--make-corpus takes no corpus and no tunings")
            if args.hours is None or not args.hours > 0:
                raise EvaluationError("--make-corpus needs --hours H (a positive number)")
            if not 1.0 <= args.seconds <= 3600.0:
                raise EvaluationError("--seconds must be from 1 to 3600")
            from . import corpus
            try:
                files = corpus.make_corpus(args.make_corpus, args.hours, seconds=args.seconds, seed=args.seed)
            except (corpus.CorpusError, OSError) as e:
                raise EvaluationError(str(e))
            print(f"tavrorec: {len(files)} recordings with references ({args.hours:g} h) in {args.make_corpus}")
            return 0
        if not args.corpus:
            raise EvaluationError("no corpus given")
        if not args.tuning:
            raise EvaluationError("at least one --tuning FILE is needed")
        if args.out is None:
            raise EvaluationError("--out DIR is required")
        if args.workers is not None and args.workers < 0:
            raise EvaluationError("--workers must be 0 or more")
        if args.top < 1:
            raise EvaluationError("--top must be 1 or more")
        table = evaluate(args.corpus, args.tuning, chain=args.chain, ns_level=args.ns_level, wind=args.wind == "on",
                         calibration=args.calibration == "on", out=args.out, scheduler=args.scheduler,
                         workers=args.workers, resume=args.resume, progress=False if args.no_progress else None,
                         top=args.top)
    except EvaluationError as e:
        _say("error", str(e))
        return EXIT_FAILURE
    except KeyboardInterrupt:
        _say("error", "interrupted; the rows done so far are kept for --resume")
        return 130
    run = table.attrs["run"]
    failed = table[table["error"].notna()]
    for _, r in failed.drop_duplicates("file").iterrows():
        _say("warning", f"{r['file']}: failed: {r['error']}")
    print(f"tavrorec: {run['files']} files x {len(run['tunings'])} tunings: {run['tasks_run']} tasks run, "
          f"{run['tasks_resumed']} resumed, {len(failed)} failed rows; {run['seconds']:.1f} s on {run['workers']} "
          f"worker(s)")
    if len(run["tunings"]) > 1:
        s = summary_table(table, run["tunings"])
        for _, r in s.iterrows():
            share = (f"better {100 * r['share_better']:.0f} %, worse {100 * r['share_worse']:.0f} %"
                     if r["better_is"] != "neither" and math.isfinite(r["share_better"])
                     else f"higher {100 * r['share_higher']:.0f} %, lower {100 * r['share_lower']:.0f} %"
                     if math.isfinite(r["share_higher"]) else "no files")
            print(f"  {r['B']} - {r['A']}: {r['metric']}: median {_fmt(r['median_change'])} {r['unit']}; {share} "
                  f"(beyond {r['threshold']:g} {r['unit']})")
    print(f"tavrorec: report {os.path.join(args.out, 'report.html')}")
    return 0 if failed.empty else EXIT_FAILURE


if __name__ == "__main__":
    sys.exit(main())
