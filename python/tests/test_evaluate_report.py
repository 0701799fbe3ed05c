"""The evaluation's HTML report in a real browser: headless Chromium opens
report.html from its folder, a screenshot is taken and shows the tables and
figures, every figure loads (the page's script counts them) and the page
logs no script error. The same checks catch a broken page."""

import os
import re
import shutil
import subprocess

import matplotlib
import numpy as np
import pytest

import tavrorec
from evaluate_support import make_small_corpus, write_tunings
from tavrorec import metrics

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

WIDTH, HEIGHT = 1280, 3000
HOSTILE = "missing<img src=x onerror=document.title='owned'>.wav"


def chromium(page, tmp_path, *mode):
    """Runs headless Chromium on the page: (stdout, console lines)."""
    exe = shutil.which("chromium")
    if exe is None:
        pytest.fail("chromium is missing: install Debian's chromium (bash cmake/install-deps.sh)")
    profile = tmp_path / f"profile-{len(os.listdir(tmp_path))}"
    args = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}", "--enable-logging=stderr",
            "--v=0", "--virtual-time-budget=5000", f"--window-size={WIDTH},{HEIGHT}", *mode,
            "file://" + os.path.abspath(page)]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")   # Chromium's sandbox refuses to run as root
    # The browser is not the sanitized code: no sanitizer runtime preloaded into it.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    r = subprocess.run(args, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL, env=env)
    assert r.returncode == 0, r.stderr[-2000:]
    console = [line for line in r.stderr.splitlines() if ":CONSOLE" in line]
    return r.stdout, console


def check_page(page, tmp_path):
    """(DOM after the scripts ran, console lines, screenshot as an array)."""
    dom, console = chromium(page, tmp_path, "--dump-dom")
    shot = tmp_path / "shot.png"
    _, console2 = chromium(page, tmp_path, f"--screenshot={shot}")
    assert shot.exists() and shot.stat().st_size > 0
    return dom, console + console2, plt.imread(str(shot))


@pytest.fixture(scope="module")
def evaluated(tmp_path_factory):
    folder = tmp_path_factory.mktemp("corpus")
    make_small_corpus(folder)
    a, b = write_tunings(str(folder))
    out = tmp_path_factory.mktemp("report")
    # A recording whose name is markup: the page shows it as text.
    tavrorec.evaluate([str(folder / "corpus.txt"), str(folder / HOSTILE)], [a, b], workers=0, out=str(out), top=3)
    return out


def test_report_renders_with_its_tables_and_figures(evaluated, tmp_path):
    dom, console, img = check_page(evaluated / "report.html", tmp_path)
    assert console == [], console
    # Every figure loaded: the distributions, the per-file differences and
    # the spectrogram thumbnails.
    m = re.search(r'data-figures="(\d+) of (\d+)"', dom)
    assert m, "the page's script did not run"
    loaded, total = int(m.group(1)), int(m.group(2))
    thumbs = len(os.listdir(evaluated / "thumbs"))
    assert loaded == total and total >= 2 + thumbs and thumbs >= 3
    assert 'class="missing"' not in dom[:dom.rindex("<script>")]
    # The summary: one line per metric; the files hurt most; the failed file.
    summary = dom[dom.index("class=\"sortable summary\""):]
    summary = summary[:summary.index("</table>")]
    assert summary.count("<tr>") == 1 + len(metrics.METRICS)
    assert "The recordings B hurt most" in dom and "Failed files (1)" in dom
    assert "missing&lt;img src=x onerror=document.title='owned'&gt;.wav" in dom and "owned</title>" not in dom
    assert "tavrorec process " in dom
    # The screenshot is the page: its size, white page background, and the
    # coloured pixels of the spectrogram thumbnails and plots.
    assert img.shape[:2] == (HEIGHT, WIDTH)
    rgb = img[..., :3]
    white = np.all(rgb > 0.97, axis=2).mean()
    coloured = (rgb.max(axis=2) - rgb.min(axis=2) > 0.3).mean()
    assert white > 0.3 and coloured > 0.02, (white, coloured)


def test_the_checks_catch_a_broken_page(evaluated, tmp_path):
    page = tmp_path / "broken.html"
    html = (evaluated / "report.html").read_text()
    html = html.replace("figures/distributions.png", "figures/not-there.png")
    html = html.replace("<script>", "<script>window.noSuchFunction();", 1)
    page.write_text(html)
    shutil.copytree(evaluated / "thumbs", tmp_path / "thumbs")
    shutil.copytree(evaluated / "figures", tmp_path / "figures")
    dom, console = chromium(page, tmp_path, "--dump-dom")
    assert any("Uncaught TypeError" in line for line in console), console
    # A figure that does not load is marked and not counted.
    page.write_text((evaluated / "report.html").read_text().replace("figures/distributions.png",
                                                                    "figures/not-there.png"))
    dom, console = chromium(page, tmp_path, "--dump-dom")
    m = re.search(r'data-figures="(\d+) of (\d+)"', dom)
    assert m and int(m.group(1)) == int(m.group(2)) - 1 and "figure missing: figures/not-there.png" in dom
