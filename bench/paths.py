"""Paths and the nearest of many sources: corvane_graph and the networkx backend against
scipy and networkx, every answer checked.

    python bench/paths.py [--only predecessors,nearest,networkx] [--repeat 5]

- predecessors: `distances(predecessors=True)` from every node of Rome against
  scipy's `dijkstra(..., return_predecessors=True)` (lengths equal; every
  predecessor of ours on a shortest path).
- nearest: `nearest` from 100 sources of the 316 x 316 grid (3% of its edges
  removed, random weights) against scipy's `dijkstra(..., min_only=True)` and
  against 100 rows of `distances` and their minimum.
- networkx: `dict(nx.all_pairs_dijkstra_path(G))` on Rome through the backend
  against networkx itself (the same dicts of lists), each in a fresh process,
  with the rise of the process's peak resident size over the call; with
  --no-gc, both again with the cyclic collector off (gc.disable()), which
  shows what its passes over the growing dict of lists cost each side.

Times are medians of --repeat calls after one warm-up (networkx: one call),
each with its process's cpu seconds (the worker threads included): on a
shared machine the wall ratios move with the load, the cpu ratios much less.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))


def timed(call: Callable[[], Any], repeat: int) -> tuple[Any, float, float]:
    """The last result, and the median wall and cpu seconds of `repeat` calls after a warm-up."""
    result = call()
    walls, cpus = [], []
    for _ in range(repeat):
        del result
        cpu, wall = time.process_time(), time.perf_counter()
        result = call()
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    return result, statistics.median(walls), statistics.median(cpus)


def line(what: str, wall: float, cpu: float) -> str:
    return f"{what:44} {wall:8.3f} s wall {cpu:8.3f} s cpu"


def scipy_matrix(graph: dict) -> Any:
    from scipy.sparse import csr_array

    u, v, w, n = graph["u"], graph["v"], graph["w"], int(graph["n"])
    return csr_array((np.r_[w, w], (np.r_[u, v], np.r_[v, u])), shape=(n, n))


def predecessors(repeat: int) -> None:
    from graph_compare import make_graph
    from scipy.sparse.csgraph import dijkstra

    from corvane_graph import Graph

    graph = make_graph("rome")
    g = Graph(graph["u"], graph["v"], graph["w"], num_nodes=int(graph["n"]))
    matrix = scipy_matrix(graph)
    (lengths, before), wall, cpu = timed(lambda: g.distances(predecessors=True), repeat)
    (expected, theirs), swall, scpu = timed(lambda: dijkstra(matrix, directed=True, return_predecessors=True),
                                            repeat)
    assert np.array_equal(lengths, expected) and np.array_equal(before < 0, theirs < 0)
    rows, cols = np.nonzero(before >= 0)
    tails = before[rows, cols]
    arcs = matrix[tails, cols]
    assert np.array_equal(lengths[rows, tails] + arcs, lengths[rows, cols]), "a predecessor off its path"
    print(f"Rome ({g.num_nodes} nodes), all sources, lengths and predecessors (checked)")
    print("  " + line("corvane_graph distances(predecessors=True)", wall, cpu))
    print("  " + line("scipy dijkstra(return_predecessors=True)", swall, scpu))
    print(f"  {swall / wall:.2f}x wall, {scpu / cpu:.2f}x cpu (aim 3x)")


def nearest(repeat: int) -> None:
    from graph_compare import make_graph
    from scipy.sparse.csgraph import dijkstra

    from corvane_graph import Graph

    graph = make_graph("grid")
    n = int(graph["n"])
    g = Graph(graph["u"], graph["v"], graph["w"], num_nodes=n)
    matrix = scipy_matrix(graph)
    sources = np.random.default_rng(100).choice(n, 100, replace=False)
    (lengths, origin), wall, cpu = timed(lambda: g.nearest(sources), repeat)
    expected, swall, scpu = timed(lambda: dijkstra(matrix, directed=True, indices=sources, min_only=True), repeat)
    least, rwall, rcpu = timed(lambda: g.distances(sources).min(axis=0), repeat)
    assert np.array_equal(lengths, expected) and np.array_equal(lengths, least)
    first = {int(s): i for i, s in reversed(list(enumerate(sources)))}
    rows, reached = g.distances(sources), np.flatnonzero(origin >= 0)
    assert np.array_equal(rows[[first[int(o)] for o in origin[reached]], reached], lengths[reached]), "an origin off"
    print(f"316 x 316 grid ({n} nodes, {g.num_edges} edges), the nearest of 100 sources (checked)")
    print("  " + line("corvane_graph nearest", wall, cpu))
    print("  " + line("scipy dijkstra(min_only=True)", swall, scpu))
    print("  " + line("corvane_graph distances(100 sources).min(0)", rwall, rcpu))
    print(f"  against scipy {swall / wall:.2f}x wall, {scpu / cpu:.2f}x cpu (aim 3x); "
          f"against 100 rows {rwall / wall:.2f}x wall, {rcpu / cpu:.2f}x cpu")


def networkx_child(backend: str, repeat: int, collector: bool) -> dict:
    """Run in a fresh process: all_pairs_dijkstra_path on Rome, timed, with the peak's rise."""
    import gc

    import networkx as nx

    if not collector:
        gc.disable()
    from graphs import rome

    G = nx.Graph()
    G.add_weighted_edges_from(rome())
    call = (lambda: dict(nx.all_pairs_dijkstra_path(G, backend=backend)))
    walls, cpus, rises = [], [], []
    result = None
    for _ in range(repeat):
        result = None
        Path("/proc/self/clear_refs").write_text("5")  # the peak (VmHWM) := the current size
        before = status_bytes("VmRSS")
        cpu, wall = time.process_time(), time.perf_counter()
        result = call()
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
        rises.append(status_bytes("VmHWM") - before)
    digest = hash(tuple((source, tuple((t, tuple(p)) for t, p in row.items())) for source, row in result.items()))
    paths = sum(len(p) for row in result.values() for p in row.values())
    return {"wall": statistics.median(walls), "cpu": statistics.median(cpus), "rise": max(rises),
            "digest": digest, "entries": paths, "nodes": len(result)}


def status_bytes(field: str) -> int:
    for text in Path("/proc/self/status").read_text().splitlines():
        if text.startswith(field + ":"):
            return int(text.split()[1]) * 1024
    raise KeyError(field)


def networkx(repeat: int, collector: bool = True) -> None:
    runs = {}
    for backend, times in (("corvane", repeat), ("networkx", 1)):
        flags = [] if collector else ["--no-gc"]
        done = subprocess.run([sys.executable, __file__, "--child", backend, "--repeat", str(times), *flags],
                              capture_output=True, text=True, check=True, env={**os.environ, "PYTHONHASHSEED": "0"})
        runs[backend] = json.loads(done.stdout.strip().splitlines()[-1])
    ours, theirs = runs["corvane"], runs["networkx"]
    same = ours["digest"] == theirs["digest"]
    print(f"Rome, dict(nx.all_pairs_dijkstra_path(G)){'' if collector else ', the collector off'}: {ours['nodes']} "
          f"rows, {ours['entries']:,} path entries, "
          f"{'the same dicts, in the same order' if same else 'DIFFERENT ANSWERS'}")
    for name, run in (("backend corvane", ours), ("networkx", theirs)):
        print(f"  {line(name, run['wall'], run['cpu'])}, peak rise {run['rise'] / 2**20:8.1f} MiB")
    print(f"  {theirs['wall'] / ours['wall']:.2f}x wall, {theirs['cpu'] / ours['cpu']:.2f}x cpu (aim 10x)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", default="predecessors,nearest,networkx")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-gc", action="store_true", help="networkx: also both with the collector off")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(networkx_child(args.child, args.repeat, not args.no_gc)))
        return 0
    print(f"load average {os.getloadavg()}, {resource.getpagesize()}-byte pages")
    for part in args.only.split(","):
        {"predecessors": predecessors, "nearest": nearest, "networkx": networkx}[part](args.repeat)
        if part == "networkx" and args.no_gc:
            networkx(args.repeat, collector=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
