"""Time corvane against other libraries on the benchmark graphs.

    python bench/compare.py [--graphs random,grid,rome] [--libs networkx,scipy,igraph,rustworkx,graph-tool]
                            [--repeat N] [--budget SECONDS] [--chart PNG]

Every library goes from the same (u, v, weight) edge list to the same
`{source: {target: length}}` dict of dicts, building its graph and converting
its answer inside the timed region. Each (library, graph) runs in a fresh
worker process (`compare.py --worker LIB GRAPH`, which prints JSON): one
warm-up call, whose time is reported as the first call, then up to N timed
calls (median reported), stopping early once they add up to --budget seconds.
The time for the caller to drop a result (`del result`) is timed too.
corvane always runs first and is the baseline; every other library's lengths
are checked against corvane's in its own worker, after its warm-up call
(graph-tool runs under the system Python, which cannot load corvane: its
lengths are checked against a fingerprint of corvane's instead).
--chart writes a bar chart of the medians (matplotlib) to the given PNG file.
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import time

from graphs import GRAPHS
from peers import PEER_PYTHON, PEERS, agreement, digest

BASELINE = "corvane"


def load_corvane():
    import corvane

    return corvane.all_pairs_dijkstra_path_length


LOADERS = {BASELINE: load_corvane, **PEERS}

LEGEND = """
median s: from the edge list to the dict of dicts, graph building and conversion included
first s:  the warm-up call, the first in a fresh process; drop s: `del result` (median)
lengths:  compared with corvane's, float for float ('close': within rel 1e-12 only)
{cores} cores: corvane, rustworkx and graph-tool search in parallel, networkx, scipy and igraph on one core"""


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    if args.worker:
        print(json.dumps(worker(*args.worker, args.repeat, args.budget, args.expect)))
        return 0
    print_row("graph", "library", "median s", "vs corvane", "runs", "first s", "drop s", "lengths")
    failed = False
    medians: dict[str, dict[str, float]] = {}
    for graph in args.graphs:
        baseline, expect = None, None
        for lib in [BASELINE, *args.libs]:
            report = spawn(lib, graph, args.repeat, args.budget, expect)
            if lib == BASELINE:
                baseline, expect = report.get("median"), report.get("digest")
            if "median" in report:
                medians.setdefault(graph, {})[lib] = report["median"]
            print_report(graph, lib, report, baseline)
            failed |= "error" in report or report.get("check", "").startswith("DIFFERENT")
    print(LEGEND.format(cores=os.cpu_count()))
    if args.chart:
        draw_chart(medians, args.chart)
        print(f"chart: {args.chart}")
    return 1 if failed else 0


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graphs", type=names_from(GRAPHS), default=list(GRAPHS))
    parser.add_argument("--libs", type=names_from(PEERS), default=list(PEERS),
                        help="libraries to compare with corvane")
    parser.add_argument("--repeat", type=int, default=5, help="timed calls after the warm-up (default 5)")
    parser.add_argument("--budget", type=float, default=60.0,
                        help="stop repeating a library once its timed calls add up to this (default 60 s)")
    parser.add_argument("--chart", help="write a bar chart of the medians to this PNG file")
    parser.add_argument("--expect", help=argparse.SUPPRESS)
    parser.add_argument("--worker", nargs=2, metavar=("LIB", "GRAPH"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    return args


def names_from(known):
    """An argparse type: a comma-separated list of names taken from `known`."""

    def parse(text: str) -> list[str]:
        chosen = [name for name in text.split(",") if name]
        unknown = sorted(set(chosen) - set(known))
        if unknown:
            raise argparse.ArgumentTypeError(f"unknown: {', '.join(unknown)}; choose from {', '.join(known)}")
        return chosen

    return parse


def spawn(lib: str, graph: str, repeat: int, budget: float, expect: str | None) -> dict:
    """Run one library on one graph in a fresh Python process and return its report."""
    python = PEER_PYTHON.get(lib, sys.executable)
    if not os.path.exists(python):
        return {"skipped": f"not installed ({python} missing)"}
    command = [python, os.path.abspath(__file__), "--worker", lib, graph,
               "--repeat", str(repeat), "--budget", str(budget)]
    if expect:
        command += ["--expect", expect]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]
        return {"error": last}
    return json.loads(done.stdout.strip().splitlines()[-1])


def worker(lib: str, graph: str, repeat: int, budget: float, expect: str | None) -> dict:
    edges = GRAPHS[graph]()
    try:
        lengths = LOADERS[lib]()
    except ImportError:
        return {"skipped": "not installed"}
    result, first = timed(lengths, edges)
    report = {"first": first}
    if lib == BASELINE:
        report["digest"] = digest(result)
    else:
        report["check"] = check_against_baseline(edges, result, expect)
    del result
    calls, drops = [], []
    while len(calls) < repeat and (not calls or sum(calls) < budget):
        result, seconds = timed(lengths, edges)
        calls.append(seconds)
        start = time.perf_counter()
        del result
        drops.append(time.perf_counter() - start)
    report.update(median=statistics.median(calls), runs=len(calls), drop=statistics.median(drops))
    return report


def check_against_baseline(edges, result, expect: str | None) -> str:
    try:
        expected = load_corvane()(edges)
    except ImportError:
        if expect is None:
            return "unchecked (no corvane)"
        if digest(result) == expect:
            return "exact (fingerprint)"
        return "DIFFERENT (fingerprint; some pairs or lengths differ)"
    return agreement(expected, result)


def draw_chart(medians: dict[str, dict[str, float]], path: str) -> None:
    """Grouped bars: one group per graph, one bar per library, seconds on a log scale."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    libs = [lib for lib in LOADERS if any(lib in row for row in medians.values())]
    graphs = list(medians)
    width = 0.8 / max(len(libs), 1)
    figure, axes = plt.subplots(figsize=(9, 4.8), dpi=110)
    for i, lib in enumerate(libs):
        xs = [g + (i - (len(libs) - 1) / 2) * width for g in range(len(graphs))]
        ys = [medians[graph].get(lib, 0.0) for graph in graphs]
        bars = axes.bar(xs, ys, width, label=lib)
        axes.bar_label(bars, labels=[f"{y:.1f}" if y else "" for y in ys], fontsize=7, padding=1)
    axes.set_yscale("log")
    axes.set_xticks(range(len(graphs)), [GRAPH_LABELS.get(g, g) for g in graphs])
    axes.set_ylabel("seconds, edge list to dict of dicts (median, log scale)")
    day = datetime.date.today().isoformat()
    axes.set_title(f"All-pairs shortest path lengths: {machine()}, {day}", fontsize=10)
    axes.legend(fontsize=8, ncols=3)
    figure.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    figure.savefig(path)


GRAPH_LABELS = {
    "random": "random\n4,000 nodes, 16,000 edges",
    "grid": "grid\n64 x 64",
    "rome": "Rome roads\n3,336 nodes",
}


def machine() -> str:
    """The processor's model name and core count, as /proc/cpuinfo tells them."""
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as info:
            model = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{model}, {os.cpu_count()} cores"


def timed(function, *args):
    start = time.perf_counter()
    result = function(*args)
    return result, time.perf_counter() - start


def print_report(graph: str, lib: str, report: dict, baseline: float | None) -> None:
    if "median" not in report:
        print_row(graph, lib, report.get("skipped") or f"error: {report['error']}")
        return
    ratio = f"{report['median'] / baseline:.2f}x" if baseline else "-"
    print_row(graph, lib, f"{report['median']:.4f}", ratio, report["runs"], f"{report['first']:.4f}",
              f"{report['drop']:.4f}", report.get("check", "baseline"))


def print_row(*cells) -> None:
    widths = (7, 10, 10, 11, 5, 9, 8)
    text = "".join(f"{cell!s:<{width}}" if i < 2 else f"{cell!s:>{width - 1}} "
                   for i, (cell, width) in enumerate(zip(cells, widths)))
    print((text + " " + " ".join(str(cell) for cell in cells[len(widths):])).rstrip(), flush=True)


if __name__ == "__main__":
    sys.exit(main())
