#!/usr/bin/python3
"""Draws parser_compare's results as docs/compare.svg: time per head for each
parser and head, and time per request for each body row when the JSON has
them, with the allocations written on each bar. Prints the ratios of
tarnwell's rows to the peers' of the same run.

    build/release/bench/parser_compare --benchmark_format=json > compare.json
    scripts/plot_compare.py compare.json [out.svg]

Takes the median of repeated runs when the JSON has them
(--benchmark_repetitions), and leaves out the scaling rows. The ratios are of
the medians, with the lowest and highest ratio of the single repetitions in
brackets when the JSON has them (leave out
--benchmark_report_aggregates_only). Needs Debian's python3-matplotlib,
which it installs through scripts/setup.sh when missing.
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
PARSERS = ["reused", "consume", "scan_floor", "pico", "llhttp", "llhttp+map", "beast",
           "http_parser+map", "http_parser", "consume2", "floor", "memcpy"]
LABELS = {
    "reused": "tarnwell consume, reused object",
    "consume": "tarnwell consume, new object",
    "scan_floor": "tarnwell's scanners, spans only",
    "pico": "picohttpparser (heads: spans only)",
    "llhttp": "llhttp (heads: span callbacks only)",
    "llhttp+map": "llhttp + owned map",
    "beast": "Boost.Beast request_parser",
    "http_parser+map": "http-parser + owned map",
    "http_parser": "http-parser",
    "consume2": "tarnwell consume2",
    "floor": "floor: owned fields only",
    "memcpy": "floor: memcpy of the payload",
}
BODY = "body_"
# Rows of the same shape that time something else than a parse.
NOT_PARSERS = {"frame"}
# The ratios the speed targets are stated in: (row, peer row) per head or body.
RATIOS = [("reused", "llhttp"), ("reused", "pico"), ("reused", "scan_floor"), ("consume", "llhttp+map")]


def rows(report):
    """{(parser, head): (nanoseconds, allocations)} from the JSON report, and
    {(parser, head): [nanoseconds of each repetition]}."""
    runs = report["benchmarks"]
    medians = [r for r in runs if r.get("aggregate_name") == "median"]
    singles = [r for r in runs if r.get("run_type", "iteration") == "iteration"]
    chosen = medians if medians else singles
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

    def key(r):
        name = r.get("run_name", r["name"])
        if name.count("/") != 1 or r.get("error_occurred"):
            return None  # scaling rows carry an argument; errors have no time
        parser, head = name.split("/")
        return None if parser in NOT_PARSERS else (parser, head)

    out, each, order = {}, {}, {}
    for r in chosen:
        k = key(r)
        if k:
            # Registration order: random interleaving shuffles the report's.
            order[k[1]] = min(order.get(k[1], r.get("family_index", 0)), r.get("family_index", 0))
            allocs = r.get("allocs/parse", r.get("allocs/body", float("nan")))
            out[k] = (r["real_time"] * scale[r.get("time_unit", "ns")], allocs)
    for r in singles:
        k = key(r)
        if k:
            each.setdefault(k, []).append(r["real_time"] * scale[r.get("time_unit", "ns")])
    return dict(sorted(out.items(), key=lambda kv: order[kv[0][1]])), each


def print_ratios(data, each):
    """Each tarnwell row's time over its peer's, per head or body."""
    heads = list(dict.fromkeys(head for _, head in data))
    for mine, peer in RATIOS:
        for head in heads:
            if (mine, head) not in data or (peer, head) not in data:
                continue
            line = "%-10s / %-10s %-40s %.2f" % (mine, peer, head, data[(mine, head)][0] / data[(peer, head)][0])
            a, b = each.get((mine, head), []), each.get((peer, head), [])
            if len(a) > 1 and len(a) == len(b):
                ratios = [x / y for x, y in zip(a, b)]
                line += "  (%.2f to %.2f over %d repetitions)" % (min(ratios), max(ratios), len(ratios))
            print(line)


def draw(ax, data, heads, unit, scale, what, colours):
    parsers = [p for p in PARSERS if any(k[0] == p and k[1] in heads for k in data)]
    parsers += [p for p in dict.fromkeys(k[0] for k in data if k[1] in heads) if p not in parsers]
    bar = 0.8 / len(parsers)
    longest = max(t for (p, h), (t, _) in data.items() if h in heads) / scale
    for i, parser in enumerate(parsers):
        ys, times, allocs = [], [], []
        for j, head in enumerate(heads):
            if (parser, head) in data:
                ys.append(j + i * bar)
                times.append(data[(parser, head)][0] / scale)
                allocs.append(data[(parser, head)][1])
        # One colour per parser, the same in both panels.
        at = PARSERS.index(parser) if parser in PARSERS else len(PARSERS) + i
        bars = ax.barh(ys, times, height=bar, label=LABELS.get(parser, parser), color=colours(at % 20))
        for rect, t, a in zip(bars, times, allocs):
            ax.text(rect.get_width() + longest * 0.005, rect.get_y() + rect.get_height() / 2,
                    "%s %s, %s alloc%s" % ("%.0f" % t if t >= 100 else "%.3g" % t, unit, "%g" % round(a, 2),
                                           "" if a == 1 else "s"),
                    va="center", fontsize=6)
    ax.set_yticks([j + bar * (len(parsers) - 1) / 2 for j in range(len(heads))])
    ax.set_yticklabels([h[len(BODY):] if h.startswith(BODY) else h for h in heads])
    ax.invert_yaxis()
    ax.set_xlim(0, longest * 1.3)
    ax.set_xlabel("time per %s (%s, median); allocations per %s on each bar" % (what, unit, what))
    ax.legend(loc="lower right", fontsize=7)
    return len(parsers)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    with open(sys.argv[1]) as f:
        data, each = rows(json.load(f))
    if not data:
        sys.exit("plot_compare: no parser/head rows in " + sys.argv[1])
    out = pathlib.Path(sys.argv[2]) if len(sys.argv) == 3 else ROOT / "docs" / "compare.svg"
    print_ratios(data, each)
    plt = import_pyplot()
    colours = plt.get_cmap("tab20")

    names = list(dict.fromkeys(head for _, head in data))
    heads = [h for h in names if not h.startswith(BODY)]
    bodies = [h for h in names if h.startswith(BODY)]
    panels = [p for p in (heads, bodies) if p]
    sizes = [len(p) * len({k[0] for k in data if k[1] in p}) for p in panels]
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 1.5 * len(panels) + 0.2 * sum(sizes)),
                             gridspec_kw={"height_ratios": sizes}, squeeze=False)
    for ax, panel in zip(axes[:, 0], panels):
        if panel is heads:
            draw(ax, data, heads, "ns", 1.0, "head", colours)
            ax.set_title("parser_compare: time per head, lower is better")
        else:
            draw(ax, data, bodies, "µs", 1e3, "request", colours)
            ax.set_title("parser_compare: time per request with its body, read 4096 bytes at a time")
    fig.tight_layout()
    out.parent.mkdir(parents=True, exist_ok=True)
    # A fixed id salt and no date keep the file the same for the same figures.
    plt.rcParams["svg.hashsalt"] = "tarnwell"
    fig.savefig(out, format="svg", metadata={"Date": None})
    print("plot_compare: wrote", out)


if __name__ == "__main__":
    main()
