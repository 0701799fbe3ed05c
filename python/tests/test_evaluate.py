"""tavrorec.evaluate and `tavrorec evaluate` on a small synthetic corpus:
the A/B table of two tunings that differ in one field, outputs that are
the tool's to the bit, failing files as rows, --resume, a local Dask
cluster giving the rows of a single process, and the synthetic corpus
itself (deterministic, with references that hold the stated SNR)."""

import json
import os
import shlex
import shutil
import subprocess

import numpy as np
import pandas as pd
import pytest
import soundfile
from scipy import signal

import tavrorec
from tavrorec import corpus, evaluation, metrics, report
from conftest import read16, speech_like
from evaluate_support import FILES, assert_same_rows, finite, make_small_corpus, write_tunings


@pytest.fixture(scope="module")
def small(tmp_path_factory):
    folder = tmp_path_factory.mktemp("corpus")
    files = make_small_corpus(folder)
    a, b = write_tunings(str(folder))
    return folder, files, a, b


@pytest.fixture(scope="module")
def serial(small, tmp_path_factory):
    """The evaluation of the small corpus in this process."""
    folder, files, a, b = small
    out = tmp_path_factory.mktemp("serial")
    table = tavrorec.evaluate([str(folder / "corpus.txt")], [a, b], workers=0, out=str(out))
    return table, out


def test_ab_table_of_two_tunings_that_differ_in_one_field(small, serial):
    folder, files, a, b = small
    table, out = serial
    assert len(table) == 2 * FILES and table["error"].isna().all()
    # The tables read back with pandas, CSV and JSON alike.
    csv = pd.read_csv(out / "results.csv", float_precision="round_trip")
    js = pd.read_json(out / "results.json", orient="records")
    assert list(csv["file"]) == list(table["file"]) == list(js["file"])
    np.testing.assert_array_equal(csv["out_loudness_lufs"], table["out_loudness_lufs"])
    np.testing.assert_allclose(js["out_loudness_lufs"], table["out_loudness_lufs"], rtol=1e-12)
    ab = pd.read_csv(out / "ab.csv")
    assert len(ab) == FILES and set(ab["A"]) == {"A"} and set(ab["B"]) == {"B"}
    # Level 0 switches the multiband compressor off: 384 pairs (8 ms) less
    # latency for every file, and nothing else of the input side changes.
    np.testing.assert_array_equal(ab["latency_ms_delta"], -8.0)
    for col in [c for c in table.columns if c.startswith("in_")]:
        pa = table[table["tuning"] == "A"][col].to_numpy()
        pb = table[table["tuning"] == "B"][col].to_numpy()
        np.testing.assert_array_equal(pa, pb)
    # Suppression off: a higher output noise floor on every file, most of
    # all on the quiet one (where suppression shows most).
    assert (ab["out_noise_floor_dbfs_delta"] > 0).all()
    quiet = ab[ab["file"].str.endswith("-quiet.wav")].iloc[0]
    assert quiet["out_noise_floor_dbfs_delta"] > 1.0
    summary = pd.read_csv(out / "summary.csv")
    assert list(summary["metric"]) == [m.name for m in metrics.METRICS]
    lat = summary[summary["metric"] == "latency_ms"].iloc[0]
    assert lat["median_change"] == -8.0 and lat["share_better"] == 1.0 and lat["share_worse"] == 0.0
    # The wind detector found the wind scenes, and only those.
    for _, r in table.iterrows():
        if "-wind" in r["file"]:
            assert r["wind_s"] > 1.0 and finite(r["out_low_band_wind_dbfs"])
        elif r["file"].endswith("-quiet.wav"):
            assert r["wind_s"] == 0.0
    # The metrics with a reference were taken (the corpus has references).
    assert table["snr_improvement_db"].notna().all() and table["lsd_out_db"].notna().all()


def test_the_same_tuning_twice_changes_nothing(small, tmp_path):
    folder, files, a, _ = small
    # A name that is not a plain file name is made one.
    table = tavrorec.evaluate(files[:3], {"A": a, "../again": tavrorec.Tuning.load(a)}, workers=0,
                              out=str(tmp_path))
    assert sorted(os.listdir(tmp_path / "tunings")) == ["A.json", "_again.json"]
    ab = pd.read_csv(tmp_path / "ab.csv")
    deltas = ab[[c for c in ab.columns if c.endswith("_delta")]].to_numpy(dtype=float)
    assert np.all((deltas == 0) | np.isnan(deltas)) and np.isfinite(deltas).sum() > 10
    assert table["tuning_hash"].nunique() == 1


def test_tables_are_written_through_fresh_temporaries(small, tmp_path):
    """A name the output folder already holds beside a table (here a link to a
    file elsewhere) is never written through, and no temporary is left."""
    folder, files, a, _ = small
    out, victim = tmp_path / "out", tmp_path / "victim.txt"
    out.mkdir()
    victim.write_text("keep\n")
    for name in ("run.json.tmp", "rows.json.tmp", "ab.json.tmp"):
        os.symlink(victim, out / name)
    tavrorec.evaluate(files[:2], {"A": a}, workers=0, out=str(out))
    assert victim.read_text() == "keep\n"
    assert json.loads((out / "run.json").read_text())
    assert not [n for n in os.listdir(out) if ".tmp-" in n]


def test_outputs_are_the_tools(small, serial, tool, tmp_path):
    """The reproduce command of the report, run with the tool, gives the
    evaluation's output to the bit and the row's metrics to the last bit;
    also for a float file beyond full scale and a 16 kHz mono file."""
    folder, files, a, b = small
    rng = np.random.RandomState(1)
    flt = (speech_like(48000, 2, 2.0, seed=2).astype(np.float64) * 1.3 + rng.uniform(-1, 1, (96000, 2))) / 32768
    flt[1000:1100, 0] = 1.25   # beyond full scale: clipped as the tool clips
    soundfile.write(tmp_path / "float.wav", flt, 48000, subtype="FLOAT")
    soundfile.write(tmp_path / "mono16k.flac", speech_like(16000, 1, 2.0, seed=3)[:, 0], 16000)
    sample = [files[1], files[3], str(tmp_path / "float.wav"), str(tmp_path / "mono16k.flac")]
    out = tmp_path / "eval"
    table = tavrorec.evaluate(sample, [a, b], workers=0, out=str(out))
    assert table["error"].isna().all()
    assert table[table["file"].str.endswith("float.wav")]["input_clipped_on_read"].iloc[0] > 0
    settings = {"chain": "standard", "ns_level": None, "wind": True, "calibration": True}
    for _, row in table.iterrows():
        cmd = report._command(row["file"], row["tuning"], settings)
        assert cmd.startswith("tavrorec process ")
        # Through the shell, as a tuner pastes it.
        r = subprocess.run(shlex.quote(os.path.abspath(tool)) + cmd[len("tavrorec"):], shell=True, cwd=out,
                           capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        produced = out / (os.path.splitext(os.path.basename(row["file"]))[0] + f"-{row['tuning']}.wav")
        y = read16(produced)
        y = y.reshape(len(y), -1)
        # The evaluation's own reading and run give the tool's bytes ...
        with open(row["file"], "rb") as f:
            x, rate, _ = evaluation.read_audio_bytes(f.read(), "input")
        tuning = tavrorec.Tuning.load(out / "tunings" / f"{row['tuning']}.json")
        np.testing.assert_array_equal(evaluation.run_chain(x, rate, settings, tuning)[0], y)
        # ... and the row's metrics are those of the tool's output.
        xo = y.astype(np.float64) / 32768
        assert metrics.integrated_loudness(xo, row["rate"]) == row["out_loudness_lufs"]
        assert metrics.noise_floor(xo, row["rate"]) == row["out_noise_floor_dbfs"]
        assert metrics.peak_dbfs(y) == row["out_peak_dbfs"]
        assert metrics.clipped_samples(y) == row["out_clipped"]
        assert metrics.spectral_tilt(xo, row["rate"]) == row["out_tilt_db_oct"]


def test_failing_files_are_rows_and_the_others_go_on(small, tool, tmp_path):
    folder, files, a, b = small
    (tmp_path / "text.wav").write_text("not audio at all\n")
    soundfile.write(tmp_path / "odd-rate.wav", np.zeros((11025, 2), np.int16), 11025)
    soundfile.write(tmp_path / "four.wav", np.zeros((4800, 4), np.int16), 48000)
    listing = tmp_path / "list.txt"
    listing.write_text("# a list file: paths relative to it\n" + "\n".join(
        [files[0], "text.wav", "odd-rate.wav", "four.wav", "missing.wav", files[2]]) + "\n")
    out = tmp_path / "out"
    r = subprocess.run([tool, "evaluate", str(listing), "--tuning", a, "--tuning", b, "--out", str(out),
                        "--workers", "0"], capture_output=True, text=True)
    assert r.returncode == 1, r.stderr
    table = pd.read_csv(out / "results.csv")
    assert len(table) == 12
    errors = table.drop_duplicates("file").set_index("file")["error"]
    assert errors[str(tmp_path / "text.wav")].startswith(f"input file '{tmp_path / 'text.wav'}' is not in an audio "
                                                         "format libsndfile can read")
    assert "a sampling rate of 11025 Hz is not supported" in errors[str(tmp_path / "odd-rate.wav")]
    assert "has 4 channels; supported: 1 (mono) or 2 (stereo)" in errors[str(tmp_path / "four.wav")]
    assert errors[str(tmp_path / "missing.wav")] == f"input file '{tmp_path / 'missing.wav'}' does not exist"
    assert pd.isna(errors[files[0]]) and pd.isna(errors[files[2]])
    assert table[table["file"] == files[2]]["out_loudness_lufs"].notna().all()
    assert r.stderr.count("failed:") == 4
    page = (out / "report.html").read_text()
    assert "Failed files (4)" in page and "odd-rate.wav" in page


def test_resume_skips_what_is_done(small, serial, tmp_path):
    folder, files, a, b = small
    table, _ = serial
    work = tmp_path / "c"
    shutil.copytree(folder, work)
    out = tmp_path / "out"
    first = tavrorec.evaluate([str(work)], [a, b], workers=0, out=str(out), report=False)
    assert first.attrs["run"]["tasks_run"] == 2 * FILES
    # A folder finds the recordings and their references as the list did.
    assert_same_rows(first.assign(file=table["file"].to_numpy(), reference=table["reference"].to_numpy()), table)
    # A stopped run leaves a line cut short: it is ignored.
    with open(out / "rows.jsonl", "a") as f:
        f.write('{"file": "cut sh')
    again = tavrorec.evaluate([str(work)], [a, b], workers=0, out=str(out), resume=True, report=False)
    assert again.attrs["run"]["tasks_run"] == 0 and again.attrs["run"]["tasks_resumed"] == 2 * FILES
    assert_same_rows(again, first)
    # A changed file and a new one: only their pairs run.
    names = sorted(p for p in os.listdir(work) if p.endswith(".wav") and ".ref." not in p)
    x = read16(work / names[0])
    soundfile.write(work / names[0], (x // 2).astype(np.int16), 48000, subtype="PCM_16")
    shutil.copy(work / names[1], work / "zz-new.wav")
    third = tavrorec.evaluate([str(work)], [a, b], workers=0, out=str(out), resume=True, report=False)
    assert third.attrs["run"]["tasks_run"] == 4 and len(third) == 2 * (FILES + 1)
    changed = third[third["file"] == str(work / names[0])]
    assert (changed["in_peak_dbfs"] < first[first["file"] == str(work / names[0])]["in_peak_dbfs"].max()).all()
    # A tuning changed in one field is another tuning: its pairs run again.
    with open(tmp_path / "B.json", "w") as f:
        json.dump({"tuning": {"ns_level": 1}}, f)
    fourth = tavrorec.evaluate([str(work)], [a, str(tmp_path / "B.json")], workers=0, out=str(out), resume=True,
                               report=False)
    assert fourth.attrs["run"]["tasks_run"] == FILES + 1


def test_local_cluster_gives_the_rows_of_one_process(small, serial, tool, tmp_path):
    """`tavrorec evaluate --workers 2` (a local Dask cluster) against the
    evaluation in one process."""
    folder, files, a, b = small
    table, _ = serial
    out = tmp_path / "out"
    r = subprocess.run([tool, "evaluate", str(folder / "corpus.txt"), "--tuning", a, "--tuning", b, "--out", str(out),
                        "--workers", "2"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert "12 tasks run, 0 resumed, 0 failed rows" in r.stdout and "on 2 worker(s)" in r.stdout
    assert "B - A: latency_ms: median -8.00 ms; better 100 %, worse 0 %" in r.stdout
    with open(out / "results.json") as f:
        got = pd.DataFrame(json.load(f))
    assert_same_rows(got, table)
    run = json.loads((out / "run.json").read_text())
    assert run["workers"] == 2 and len(run["peak_memory_mb"]) == 2
    assert len({w for w in got["worker"]}) == 2   # both workers took tasks


def test_synthetic_corpus(tool, tmp_path):
    sources = corpus.speech_sources()
    # Deterministic: the same recording twice; a recording does not depend
    # on how large the corpus is.
    one = corpus.scene(4, 3, 2.0, sources)
    two = corpus.scene(4, 3, 2.0, sources)
    np.testing.assert_array_equal(one[0], two[0])
    files = corpus.make_corpus(str(tmp_path / "a"), 2 * 2.0 / 3600, seconds=2.0, seed=3)
    more = corpus.make_corpus(str(tmp_path / "b"), 5 * 2.0 / 3600, seconds=2.0, seed=3)
    assert len(files) == 2 and len(more) == 5
    for f, g in zip(files, more):
        assert open(f, "rb").read() == open(g, "rb").read()
    listing = (tmp_path / "b" / "corpus.txt").read_text().splitlines()
    assert listing[1] == "00000-quiet.wav\t00000-quiet.ref.wav"
    scenes = json.loads((tmp_path / "b" / "corpus.json").read_text())["files"]
    for kind_index in range(len(corpus.KINDS)):
        noisy, clean, info = corpus.scene(kind_index + len(corpus.KINDS), 0, 4.0, sources)
        # The recording is its reference plus noise at the stated SNR.
        assert metrics.snr(noisy, clean, 48000) == pytest.approx(info["snr_db"], abs=1.0), info
        noise = noisy - clean
        corr = np.corrcoef(noise[:, 0], noise[:, 1])[0, 1]
        if info["kind"] == "wind":
            assert abs(corr) < 0.2   # independent between the microphones
        elif info["kind"] in ("steady", "car", "babble"):
            assert corr > 0.3   # partly the same sound at both
    assert scenes["00003-wind.wav"]["kind"] == "wind"
    # Two microphones with different responses: the right one is 1.5 dB
    # less sensitive and 3 samples late.
    noisy, clean, _ = corpus.scene(0, 0, 4.0, sources)
    c = signal.correlate(clean[:, 1], clean[:, 0], method="fft")
    assert signal.correlation_lags(len(clean), len(clean))[np.argmax(c)] == 3
    assert 10 * np.log10(np.sum(clean[:, 1] ** 2) / np.sum(clean[:, 0] ** 2)) == pytest.approx(-1.5, abs=0.5)
    # The command line writes the same corpus.
    r = subprocess.run([tool, "evaluate", "--make-corpus",
                        str(tmp_path / "c"), "--hours", str(2 * 2.0 / 3600), "--seconds", "2", "--seed", "3"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert open(tmp_path / "c" / "00001-steady.wav", "rb").read() == open(files[1], "rb").read()


CLI_ERRORS = [
    ("no corpus", ["--tuning", "@A", "--out", "@out"], 1, "tavrorec: error: no corpus given"),
    ("no tuning", ["@corpus", "--out", "@out"], 1, "tavrorec: error: at least one --tuning FILE is needed"),
    ("no output folder", ["@corpus", "--tuning", "@A"], 1, "tavrorec: error: --out DIR is required"),
    ("tuning file missing", ["@corpus", "--tuning", "@none.json", "--out", "@out"], 1,
     "tavrorec: error: tuning none: "),
    ("folder without audio", ["@empty", "--tuning", "@A", "--out", "@out"], 1, "holds no audio files"),
    ("level out of range", ["@corpus", "--tuning", "@A", "--out", "@out", "--ns-level", "7"], 2,
     "(see tavrorec evaluate --help)"),
    ("cluster and workers", ["@corpus", "--tuning", "@A", "--out", "@out", "--workers", "2", "--scheduler",
                             "tcp://127.0.0.1:1"], 2, "not allowed with argument"),
    ("corpus without hours", ["--make-corpus", "@synth"], 1, "--make-corpus needs --hours H"),
]


@pytest.mark.parametrize("what,args,status,message", CLI_ERRORS, ids=[c[0] for c in CLI_ERRORS])
def test_command_line_errors(small, tool, tmp_path, what, args, status, message):
    folder, files, a, b = small
    (tmp_path / "empty").mkdir()
    subst = {"@A": a, "@corpus": files[0]}
    argv = [subst.get(x, str(tmp_path / x[1:]) if x.startswith("@") else x) for x in args]
    r = subprocess.run([tool, "evaluate", *argv], capture_output=True, text=True)
    assert r.returncode == status, r.stderr
    assert r.stderr.startswith("tavrorec: error: ") and message in r.stderr, r.stderr
    assert not (tmp_path / "out" / "results.csv").exists()


@pytest.mark.parametrize("address,warns", [
    ("tcp://127.0.0.1:8786", False), ("127.0.0.2:8786", False), ("localhost:8786", False),
    ("tcp://[::1]:8786", False), ("tls://192.0.2.7:8786", False), ("tcp://192.0.2.7:8786", True),
    ("sched.lab:8786", True)])
def test_plain_tcp_off_this_machine_is_warned_about(address, warns):
    w = evaluation._check_address(address)
    assert (w is not None) == warns and (not warns or "tls://" in w)
