#!/usr/bin/python3
"""Prints parser_compare's figures against the speed targets of the storage
rework: each ratio of a tarnwell row to a peer's row of the same run, the
target beside it, and the allocations per head.

    taskset -c 5 build/release/bench/parser_compare --benchmark_repetitions=10 \\
        --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \\
        --benchmark_filter="$(scripts/compare_targets.py --filter)" \\
        --benchmark_out=run.json --benchmark_out_format=json
    scripts/compare_targets.py run.json [--real]

Ratios are of the medians of CPU time (wall time with --real: on a loaded
machine a pinned row is still preempted, which CPU time leaves out), with the
lowest and highest ratio of the repetitions paired in order when the JSON has
them (leave out --benchmark_report_aggregates_only).
"""
import json
import statistics
import sys

HEADS = ["minimal", "browser", "browser_2_chops", "browser_mid_line", "keep_alive_mix", "client_mix"]
RESPONSES = ["small", "large", "large_2_chops"]
# (row, peer row, heads, target): the row's time is to stay at or under
# target x the peer's.
TARGETS = [
    ("reused", "pico", HEADS, 1.5),
    ("reused", "llhttp", HEADS, 0.5),
    ("reused+frame+host", "llhttp", HEADS, 0.6),
    ("reused+frame+host", "llhttp+frame+host", HEADS, None),
    ("reused", "consume", ["client_mix"], 0.8),
    ("reused", "beast", ["client_mix"], 0.5),
    ("reused+headers", "beast+headers", ["browser"], 0.4),
    ("reused+headers", "beast+headers", ["client_mix"], 0.7),
    ("reused+headers", "beast", ["browser", "client_mix"], None),
    ("reused+fields", "beast+headers", ["browser", "client_mix"], None),
    ("reused+fields", "llhttp", ["browser", "client_mix"], None),
    ("response_reused", "response_beast", RESPONSES, 0.35),
]
ROWS = sorted({r for t in TARGETS for r in t[:2]})


def regex_filter():
    escape = lambda s: s.replace("+", "\\+")
    return "^(%s)/(%s)$" % ("|".join(escape(r) for r in ROWS), "|".join(HEADS + RESPONSES))


def load(path, clock):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    singles, allocs = {}, {}
    for r in runs:
        if r.get("run_type", "iteration") != "iteration" or r.get("error_occurred"):
            continue
        name = r.get("run_name", r["name"])
        singles.setdefault(name, []).append(r[clock])
        allocs[name] = r.get("allocs/parse", float("nan"))
    return singles, allocs


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--filter" in sys.argv:
        print(regex_filter())
        return
    if len(args) != 1:
        sys.exit(__doc__)
    clock = "real_time" if "--real" in sys.argv else "cpu_time"
    singles, allocs = load(args[0], clock)
    median = {k: statistics.median(v) for k, v in singles.items()}
    print("%-44s %-18s %8s %8s %6s  %s" % ("row / peer", "head", "row ns", "peer ns", "ratio", "target, spread, allocs/head"))
    for row, peer, heads, target in TARGETS:
        for head in heads:
            a, b = row + "/" + head, peer + "/" + head
            if a not in median or b not in median:
                continue
            ratio = median[a] / median[b]
            line = "%-44s %-18s %8.1f %8.1f %6.2f" % (row + " / " + peer, head, median[a], median[b], ratio)
            if target is not None:
                line += "  <= %.2f %s" % (target, "met" if ratio <= target else "MISSED")
            if len(singles[a]) > 1 and len(singles[a]) == len(singles[b]):
                paired = [x / y for x, y in zip(singles[a], singles[b])]
                line += "  (%.2f to %.2f)" % (min(paired), max(paired))
            line += "  allocs %g vs %g" % (round(allocs[a], 3), round(allocs[b], 3))
            print(line)


if __name__ == "__main__":
    main()
