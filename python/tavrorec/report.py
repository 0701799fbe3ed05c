"""The A/B report of an evaluation: PNG figures (matplotlib, Agg) and one
static HTML page, report.html, that opens from the folder in any browser.

What it shows for every tuning B against A (the first): one line per metric
(median change, share of files better and worse beyond the metric's
threshold), the recordings the change hurt most over all metrics, per
metric the files where B differs most from A (worst first where a metric
has a better side) with spectrogram thumbnails of input and outputs and the
command that reproduces the file, the distribution of each metric per
tuning and of B minus A per file, and the files that failed.
"""

from __future__ import annotations

import hashlib
import html
import math
import os
import shlex

from .metrics import METRICS

# The page's only script: click a column head to sort a table, and mark a
# figure that does not load (the body's data-figures attribute tells how
# many loaded).
_SCRIPT = """
document.querySelectorAll("table.sortable th").forEach(function (th, col) {
  th.addEventListener("click", function () {
    var body = th.closest("table").tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var down = th.dataset.dir !== "down";
    th.dataset.dir = down ? "down" : "up";
    rows.sort(function (a, b) {
      var x = a.cells[col].dataset.v !== undefined ? parseFloat(a.cells[col].dataset.v) : a.cells[col].textContent;
      var y = b.cells[col].dataset.v !== undefined ? parseFloat(b.cells[col].dataset.v) : b.cells[col].textContent;
      if (typeof x === "number" && isNaN(x)) return 1;
      if (typeof y === "number" && isNaN(y)) return -1;
      return (x < y ? -1 : x > y ? 1 : 0) * (down ? -1 : 1);
    });
    rows.forEach(function (r) { body.appendChild(r); });
  });
});
window.addEventListener("load", function () {
  var imgs = document.images, ok = 0;
  for (var i = 0; i < imgs.length; i++) {
    if (imgs[i].complete && imgs[i].naturalWidth > 0) ok++;
    else imgs[i].insertAdjacentHTML("afterend", '<span class="missing">figure missing: ' +
                                    imgs[i].getAttribute("src") + "</span>");
  }
  document.body.dataset.figures = ok + " of " + imgs.length;
});
"""

_STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; font-size: 13px; }
th, td { border: 1px solid #ccc; padding: 3px 6px; text-align: right; vertical-align: middle; }
th { background: #eee; cursor: pointer; }
td.t { text-align: left; font-family: monospace; font-size: 12px; }
td.better { background: #d9f2d9; } td.worse { background: #f7d4d4; }
code { font-size: 11px; word-break: break-all; }
.missing { color: #b00; font-weight: bold; }
img.fig { max-width: 100%; border: 1px solid #ddd; }
h2 { border-bottom: 1px solid #aaa; margin-top: 1.8em; }
"""


def _e(s):
    return html.escape("" if s is None else str(s), quote=True)


def _finite(v):
    return v is not None and isinstance(v, (int, float)) and math.isfinite(v)


def _num(v, digits=2):
    return f"{v:.{digits}f}" if _finite(v) else "n/a"


def _thumb_name(path):
    # A name from the path's digest: a recording's name never becomes part
    # of a file name or of the page's markup unescaped.
    return "thumbs/" + hashlib.sha1(path.encode("utf-8", "surrogateescape")).hexdigest()[:16] + ".png"


def _ab(table, names):
    from .evaluation import ab_table
    return ab_table(table, names)


def _ranked(part, m, top):
    """The files where B differs most from A in metric m: worst first where
    the metric has a better side, else largest change either way."""
    col = f"{m.name}_delta"
    d = part[["file", f"{m.name}_A", f"{m.name}_B", col]].dropna(subset=[col])
    if m.better != 0:
        d = d.assign(_key=-m.better * d[col])
    else:
        d = d.assign(_key=d[col].abs())
    d = d[d["_key"] > 0]
    return d.sort_values(["_key", "file"], ascending=[False, True]).head(top)


def _hurt(part, top):
    """The recordings the change hurt most: per file the sum over the
    metrics with a better side of how far it got worse, in thresholds."""
    import numpy as np
    score = np.zeros(len(part))
    count = np.zeros(len(part), dtype=int)
    for m in METRICS:
        col = f"{m.name}_delta"
        if m.better == 0 or col not in part:
            continue
        worse = (-m.better * part[col].astype(float) / m.threshold).to_numpy()
        worse = np.where(np.isfinite(worse) & (worse > 1.0), worse, 0.0)
        score += worse
        count += worse > 0
    d = part[["file"]].assign(score=score, metrics_worse=count)
    d = d[d["score"] > 0]
    return d.sort_values(["score", "file"], ascending=[False, True]).head(top)


def top_files(table, names, top):
    """Every file the report lists (and so shows thumbnails of)."""
    ab = _ab(table, names)
    if ab.empty:
        return []
    ab = ab[ab["error"].isna()]
    files = []
    for b in names[1:]:
        part = ab[ab["B"] == b]
        files += list(_hurt(part, top)["file"])
        for m in METRICS:
            if f"{m.name}_delta" in part:
                files += list(_ranked(part, m, top)["file"])
    seen, out = set(), []
    for f in files:
        if f not in seen:
            seen.add(f)
            out.append(f)
    return out


# ------------------------------------------------------------ figures
def _plot_distributions(path, table, names):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    ok = table[table["error"].isna()]
    ms = [m for m in METRICS if m.name in ok and ok[m.name].notna().any()]
    cols = 4
    rows = max(1, math.ceil(len(ms) / cols))
    fig, axes = plt.subplots(rows, cols, figsize=(3.2 * cols, 2.3 * rows), dpi=90, squeeze=False)
    for ax, m in zip(axes.flat, ms):
        data = [ok[ok["tuning"] == n][m.name].astype(float).dropna().to_numpy() for n in names]
        data = [d if len(d) else np.array([np.nan]) for d in data]
        ax.boxplot(data, labels=names, showfliers=True, widths=0.6)
        ax.set_title(f"{m.name} ({m.unit})", fontsize=8)
        ax.tick_params(labelsize=7)
    for ax in list(axes.flat)[len(ms):]:
        ax.axis("off")
    fig.suptitle("Distribution of each metric per tuning", fontsize=10)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def _plot_deltas(path, part, a, b):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    ms = [m for m in METRICS if f"{m.name}_delta" in part and part[f"{m.name}_delta"].notna().any()]
    cols = 4
    rows = max(1, math.ceil(len(ms) / cols))
    fig, axes = plt.subplots(rows, cols, figsize=(3.2 * cols, 2.3 * rows), dpi=90, squeeze=False)
    for ax, m in zip(axes.flat, ms):
        d = part[f"{m.name}_delta"].astype(float).dropna()
        ax.hist(d, bins=min(30, max(5, len(d) // 2)), color="#4a7ab0")
        for t in (-m.threshold, m.threshold):
            ax.axvline(t, color="#999", lw=0.8, ls="--")
        ax.axvline(0, color="k", lw=0.8)
        ax.set_title(f"{m.name} ({m.unit})", fontsize=8)
        ax.tick_params(labelsize=7)
    for ax in list(axes.flat)[len(ms):]:
        ax.axis("off")
    fig.suptitle(f"{b} minus {a} per file (dashed: the thresholds)", fontsize=10)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


# ------------------------------------------------------------ page
def _command(path, name, settings):
    out = os.path.splitext(os.path.basename(path))[0] + f"-{name}.wav"
    args = ["tavrorec", "process", path, out, "--tuning", os.path.join("tunings", name + ".json"),
            "--chain", settings["chain"], "--wind", "on" if settings["wind"] else "off",
            "--calibration", "on" if settings["calibration"] else "off"]
    if settings["ns_level"] is not None and settings["chain"] == "standard":
        args += ["--ns-level", str(settings["ns_level"])]
    return " ".join(shlex.quote(a) for a in args)


def _cls(m, delta):
    if not _finite(delta) or m.better == 0 or abs(delta) <= m.threshold:
        return ""
    return "better" if delta * m.better > 0 else "worse"


def write_report(out, table, texts, settings, thumbs, top, run):
    """Writes figures/, thumbs/ and report.html into out."""
    from .evaluation import summary_table
    names = [n for n, _ in texts]
    os.makedirs(os.path.join(out, "figures"), exist_ok=True)
    os.makedirs(os.path.join(out, "thumbs"), exist_ok=True)
    for path, png in thumbs.items():
        with open(os.path.join(out, _thumb_name(path)), "wb") as f:
            f.write(png)
    _plot_distributions(os.path.join(out, "figures", "distributions.png"), table, names)
    p = []
    w = p.append
    w("<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'>")
    w(f"<title>tavrorec evaluate: {_e(' vs '.join(names))}</title><style>{_STYLE}</style></head><body>")
    w(f"<h1>Tuning evaluation: {_e(' vs '.join(names))}</h1>")
    w(f"<p>{run['files']} recordings, {len(names)} tunings ({_e(', '.join(names))}; A = {_e(names[0])}); chain "
      f"{_e(settings['chain'])}, wind {'on' if settings['wind'] else 'off'}, calibration "
      f"{'on' if settings['calibration'] else 'off'}, noise-suppression level "
      f"{_e(settings['ns_level'] if settings['ns_level'] is not None else 'from each tuning')}. "
      f"{run['tasks_run']} tasks run, {run['tasks_resumed']} resumed, {run['failed_rows']} failed rows, "
      f"{run['seconds']:.1f} s on {run['workers']} worker(s). Tables: "
      "<a href='results.csv'>results.csv</a> (<a href='results.json'>json</a>), "
      "<a href='ab.csv'>ab.csv</a> (<a href='ab.json'>json</a>), "
      "<a href='summary.csv'>summary.csv</a> (<a href='summary.json'>json</a>); tunings in "
      "<a href='tunings/'>tunings/</a>.</p>")
    ab = _ab(table, names) if len(names) > 1 else None
    if ab is not None:
        summary = summary_table(table, names)
        ok_ab = ab[ab["error"].isna()]
        for b in names[1:]:
            part = ok_ab[ok_ab["B"] == b]
            slug = hashlib.sha1(b.encode()).hexdigest()[:8]
            w(f"<h2>{_e(b)} against {_e(names[0])}</h2>")
            w("<table class='sortable summary'><thead><tr><th>metric</th><th>unit</th><th>files</th>"
              "<th>median change</th><th>threshold</th><th>better</th><th>worse</th><th>higher</th><th>lower</th>"
              "<th>what</th></tr></thead><tbody>")
            for _, r in summary[summary["B"] == b].iterrows():
                def pct(v):
                    return f"<td data-v='{v if _finite(v) else 'NaN'}'>" + (f"{100 * v:.0f} %" if _finite(v) else "-") \
                        + "</td>"
                w(f"<tr><td class='t'>{_e(r['metric'])}</td><td>{_e(r['unit'])}</td><td>{r['files']}</td>"
                  f"<td data-v='{r['median_change'] if _finite(r['median_change']) else 'NaN'}'>"
                  f"{_num(r['median_change'])}</td><td>{r['threshold']:g}</td>{pct(r['share_better'])}"
                  f"{pct(r['share_worse'])}{pct(r['share_higher'])}{pct(r['share_lower'])}"
                  f"<td class='t'>{_e(r['what'])}</td></tr>")
            w("</tbody></table>")
            hurt = _hurt(part, top)
            w(f"<h3>The recordings {_e(b)} hurt most</h3>")
            if hurt.empty:
                w("<p>No recording got worse beyond a threshold in any metric with a better side.</p>")
            else:
                w("<p>Score: the sum over the metrics with a better side of how far the file got worse, in "
                  "thresholds.</p><table class='sortable hurt'><thead><tr><th>file</th><th>score</th>"
                  "<th>metrics worse</th><th>spectrograms</th><th>reproduce</th></tr></thead><tbody>")
                for _, r in hurt.iterrows():
                    w(_file_row(out, r["file"], [f"<td data-v='{r['score']}'>{r['score']:.1f}</td>",
                                                  f"<td>{r['metrics_worse']}</td>"], thumbs, b, settings))
                w("</tbody></table>")
            delta_png = f"figures/delta-{slug}.png"
            _plot_deltas(os.path.join(out, delta_png), part, names[0], b)
            w(f"<h3>{_e(b)} minus {_e(names[0])} per file</h3><img class='fig' src='{delta_png}' "
              f"alt='{_e(b)} minus {_e(names[0])} per file'>")
            w(f"<h3>Per metric: the files where {_e(b)} differs most</h3>")
            for m in METRICS:
                if f"{m.name}_delta" not in part:
                    continue
                ranked = _ranked(part, m, top)
                if ranked.empty:
                    continue
                order = "worst first" if m.better else "largest change"
                w(f"<h4>{_e(m.name)} ({_e(m.unit)}): {_e(m.text)}, {order}</h4>")
                w(f"<table class='sortable metric'><thead><tr><th>file</th><th>{_e(names[0])}</th><th>{_e(b)}</th>"
                  "<th>change</th><th>spectrograms</th><th>reproduce</th></tr></thead><tbody>")
                for _, r in ranked.iterrows():
                    d = r[f"{m.name}_delta"]
                    cells = [f"<td data-v='{r[m.name + '_A']}'>{_num(r[m.name + '_A'])}</td>",
                             f"<td data-v='{r[m.name + '_B']}'>{_num(r[m.name + '_B'])}</td>",
                             f"<td class='{_cls(m, d)}' data-v='{d}'>{_num(d)}</td>"]
                    w(_file_row(out, r["file"], cells, thumbs, b, settings))
                w("</tbody></table>")
    w("<h2>Distributions</h2><img class='fig' src='figures/distributions.png' alt='distribution of each metric'>")
    failed = table[table["error"].notna()].drop_duplicates("file")
    w(f"<h2>Failed files ({len(failed)})</h2>")
    if len(failed):
        w("<table class='sortable failed'><thead><tr><th>file</th><th>error</th></tr></thead><tbody>")
        for _, r in failed.iterrows():
            w(f"<tr><td class='t'>{_e(r['file'])}</td><td class='t'>{_e(r['error'])}</td></tr>")
        w("</tbody></table>")
    else:
        w("<p>None.</p>")
    w(f"<script>{_SCRIPT}</script></body></html>\n")
    tmp = os.path.join(out, ".report.html.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(p))
    os.replace(tmp, os.path.join(out, "report.html"))


def _file_row(out, path, cells, thumbs, b, settings):
    img = (f"<img src='{_thumb_name(path)}' alt='spectrograms' height='128'>" if path in thumbs
           else "<span>-</span>")
    return (f"<tr><td class='t'>{_e(path)}</td>{''.join(cells)}<td>{img}</td>"
            f"<td class='t'><code>{_e(_command(path, b, settings))}</code></td></tr>")
