#!/usr/bin/python3
"""Draws parser_compare's results as docs/compare.svg: time per head for each
parser and head, with the allocations per head written on each bar.

    build/release/bench/parser_compare --benchmark_format=json > compare.json
    scripts/plot_compare.py compare.json [out.svg]

Takes the median of repeated runs when the JSON has them
(--benchmark_repetitions), and leaves out the scaling rows. Needs Debian's
python3-matplotlib, which it installs through scripts/setup.sh when missing.
"""
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SYSTEM_PYTHON = "/usr/bin/python3"


def import_pyplot():
    try:
        import matplotlib
    except ImportError:
        # Debian's package serves Debian's interpreter: install it, then run
        # again under that interpreter if this one is another.
        subprocess.run(["bash", "-c", 'source scripts/setup.sh; tarnwell_packages=(python3-matplotlib); tarnwell_setup'],
                       cwd=ROOT, check=True)
        if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON) and os.path.exists(SYSTEM_PYTHON):
            os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, __file__, *sys.argv[1:]])
        import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    return plt


# Row order on the picture; rows of other parsers follow in the order they came.
PARSERS = ["reused", "consume", "beast", "http_parser+map", "consume2", "floor"]
LABELS = {
    "reused": "tarnwell consume, reused object",
    "consume": "tarnwell consume, new object",
    "beast": "Boost.Beast request_parser",
    "http_parser+map": "http-parser + owned map",
    "consume2": "tarnwell consume2",
    "floor": "floor: owned fields only",
}


def rows(report):
    """{(parser, head): (nanoseconds, allocations)} from the JSON report."""
    runs = report["benchmarks"]
    medians = [r for r in runs if r.get("aggregate_name") == "median"]
    chosen = medians if medians else [r for r in runs if r.get("run_type", "iteration") == "iteration"]
    out = {}
    for r in chosen:
        name = r.get("run_name", r["name"])
        if name.count("/") != 1 or r.get("error_occurred"):
            continue  # scaling rows carry an argument; errors have no time
        parser, head = name.split("/")
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[r.get("time_unit", "ns")]
        out[(parser, head)] = (r["real_time"] * scale, r.get("allocs/parse", float("nan")))
    return out


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        data = rows(json.load(f))
    if not data:
        sys.exit("plot_compare: no parser/head rows in " + sys.argv[1])
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else ROOT / "docs" / "compare.svg"
    plt = import_pyplot()

    heads = list(dict.fromkeys(head for _, head in data))
    parsers = [p for p in PARSERS if any(k[0] == p for k in data)]
    parsers += [p for p in dict.fromkeys(k[0] for k in data) if p not in parsers]

    bar = 0.8 / len(parsers)
    fig, ax = plt.subplots(figsize=(10, 1.2 + 0.32 * len(heads) * len(parsers)))
    longest = max(t for t, _ in data.values())
    for i, parser in enumerate(parsers):
        ys, times, allocs = [], [], []
        for j, head in enumerate(heads):
            if (parser, head) in data:
                ys.append(j + i * bar)
                times.append(data[(parser, head)][0])
                allocs.append(data[(parser, head)][1])
        bars = ax.barh(ys, times, height=bar, label=LABELS.get(parser, parser))
        for rect, t, a in zip(bars, times, allocs):
            ax.text(rect.get_width() + longest * 0.005, rect.get_y() + rect.get_height() / 2,
                    "%.0f ns, %s alloc%s" % (t, "%g" % round(a, 2), "" if a == 1 else "s"),
                    va="center", fontsize=7)
    ax.set_yticks([j + bar * (len(parsers) - 1) / 2 for j in range(len(heads))])
    ax.set_yticklabels(heads)
    ax.invert_yaxis()
    ax.set_xlim(0, longest * 1.25)
    ax.set_xlabel("time per head (ns, median); allocations per head on each bar")
    ax.set_title("parser_compare: time per head, lower is better")
    ax.legend(loc="lower right", fontsize=8)
    fig.tight_layout()
    out.parent.mkdir(parents=True, exist_ok=True)
    # A fixed id salt and no date keep the file the same for the same figures.
    plt.rcParams["svg.hashsalt"] = "tarnwell"
    fig.savefig(out, format="svg", metadata={"Date": None})
    print("plot_compare: wrote", out)


if __name__ == "__main__":
    main()
