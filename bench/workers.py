"""The default worker count against one worker, and against the machine's bound.

    python bench/workers.py [--graphs rome,gnm,grid] [--rounds 7] [--build NAME=DIR ...]

Each call runs in a fresh process (one warm-up call on the same graph first),
the configurations taken in turns, round after round; medians are reported.
A configuration is a build (the installed module, or the module found in DIR
when given as NAME=DIR) with the default worker count or CORVANE_NUM_THREADS=1.
`bound` is the CPU time of a one-worker call (its searches and its conversion)
divided by the cores: the time the call would take if the work were spread
over every core without loss.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

from graphs import GRAPHS


def gnm(n: int = 2000, m: int = 8000, seed: int = 42) -> list[tuple[int, int, float]]:
    """networkx's gnm_random_graph(n, m) with weights uniform in [1, 100)."""
    import networkx as nx

    rng = random.Random(seed)
    return [(u, v, rng.uniform(1.0, 100.0)) for u, v in nx.gnm_random_graph(n, m, seed=seed).edges()]


SOURCES = {"gnm": gnm, **GRAPHS}


def child(graph: str) -> dict:
    import corvane

    edges = SOURCES[graph]()
    corvane.all_pairs_dijkstra_path_length(edges)
    wall, cpu, caller = time.perf_counter(), time.process_time(), time.thread_time()
    result = corvane.all_pairs_dijkstra_path_length(edges)
    wall, cpu, caller = time.perf_counter() - wall, time.process_time() - cpu, time.thread_time() - caller
    return {"wall": wall, "cpu": cpu, "caller": caller, "entries": sum(map(len, result.values()))}


def run(graph: str, directory: str, threads: str | None) -> dict:
    env = dict(os.environ)
    env.pop("CORVANE_NUM_THREADS", None)
    if threads:
        env["CORVANE_NUM_THREADS"] = threads
    if directory:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [directory, env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, __file__, "--child", graph], env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graphs", default="rome,gnm,grid")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--build", action="append", default=[], metavar="NAME=DIR",
                        help="a build to time (default: the installed module only)")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(args.child)))
        return 0
    builds = [tuple(b.split("=", 1)) for b in args.build] or [("installed", "")]
    configs = [(name, directory, threads) for name, directory in builds for threads in (None, "1")]
    graphs = args.graphs.split(",")
    times: dict = {}
    for _ in range(args.rounds):
        for graph in graphs:
            for name, directory, threads in configs:
                m = run(graph, directory, threads)
                times.setdefault((graph, name, threads), []).append(m)
    cores = os.cpu_count() or 1
    print(f"{args.rounds} rounds, {cores} cores; medians in seconds")
    print(f"{'graph':6}{'build':>10}{'default':>9}{'1 worker':>10}{'cpu(1)':>8}{'bound':>7}"
          f"{'def/bound':>10}{'def/1w':>8}")
    for graph in graphs:
        for name, _ in builds:
            default = statistics.median(m["wall"] for m in times[(graph, name, None)])
            one = statistics.median(m["wall"] for m in times[(graph, name, "1")])
            cpu = statistics.median(m["cpu"] for m in times[(graph, name, "1")])
            bound = cpu / cores
            print(f"{graph:6}{name:>10}{default:>9.3f}{one:>10.3f}{cpu:>8.3f}{bound:>7.3f}"
                  f"{default / bound:>10.2f}{default / one:>8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
