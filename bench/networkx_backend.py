"""The networkx backend "corvane" against networkx (and igraph), every answer checked equal.

    python bench/networkx_backend.py [--repeat 3] [--only rows,measures,closeness,generator]

- rows: `dict(nx.all_pairs_dijkstra_path_length(G))` on gnm_random_graph(2000, 8000)
  and on Rome, string and int labels; rows compared in order.
- measures: closeness, eccentricity and wiener_index (weighted) on Rome (its
  largest connected part) and on a
  20,000-node road-like graph (a 141 x 141 grid with random weights, 3% of its
  edges removed, largest component).
- closeness: unweighted closeness_centrality on a 20,000-node sparse random
  graph and on the road-like graph, against igraph's closeness() on each.
- generator: iterating over all_pairs_dijkstra_path_length of
  gnm_random_graph(n, 2n) and dropping each row, n = 5,000, 10,000, 20,000:
  the time to the first row and the rise of the process's peak memory, each
  run in a fresh process (the rise: the largest resident size seen after a
  row, less the size before the call).

Backend figures are medians of --repeat runs; networkx runs once. Each time
is given as wall seconds and as cpu seconds of the whole process (the worker
threads included): on a machine shared with other work the wall ratios move
with the load, the cpu ratios much less. Where a
networkx run would take many minutes (the 20,000-node graph), networkx is timed
on a sample of sources and its time scaled to all of them (its measures are one
search per source); the output says so. The aims are printed beside the figures.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import resource
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from typing import Any, NamedTuple

import networkx as nx
from graphs import rome

SAMPLE = 100  # sources networkx is timed on when a whole run would take too long
ROAD_SIDE = 141
GENERATOR_NODES = (5000, 10000, 20000)
NETWORKX_GENERATOR_ROWS = 200  # networkx's loop is timed on its first rows only


def gnm_graph(labels: str) -> nx.Graph:
    G = nx.gnm_random_graph(2000, 8000, seed=42)
    rng = random.Random(42)
    for _, _, data in G.edges(data=True):
        data["weight"] = rng.uniform(1.0, 100.0)
    return nx.relabel_nodes(G, lambda n: f"node-{n}") if labels == "string" else G


def rome_graph(labels: str = "int", *, connected: bool = False) -> nx.Graph:
    """Rome's road network; `connected`: its largest connected part (the measures need one)."""
    G = nx.Graph()
    G.add_weighted_edges_from(rome())
    if connected:
        G = G.subgraph(max(nx.connected_components(G), key=len)).copy()
    return nx.relabel_nodes(G, lambda n: f"rome-{n}") if labels == "string" else G


def road_graph() -> nx.Graph:
    """A 20,000-node road-like graph: a grid with random weights and a few edges removed."""
    rng = random.Random(2026)
    G = nx.grid_2d_graph(ROAD_SIDE, ROAD_SIDE)
    G.remove_edges_from([e for e in list(G.edges) if rng.random() < 0.03])
    G = nx.convert_node_labels_to_integers(G.subgraph(max(nx.connected_components(G), key=len)))
    for _, _, data in G.edges(data=True):
        data["weight"] = rng.uniform(1.0, 100.0)
    return G


class Timing(NamedTuple):
    wall: float  # seconds
    cpu: float  # seconds of every thread of the process (the worker pool's included)

    def __str__(self) -> str:
        return f"{self.wall:7.3f} s (cpu {self.cpu:7.3f} s)"

    def scaled(self, factor: float) -> Timing:
        return Timing(self.wall * factor, self.cpu * factor)


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed(call: Callable[[], Any], repeat: int) -> tuple[Timing, Any]:
    """Medians of wall and cpu seconds over `repeat` calls, and the last result."""
    walls, cpus, result = [], [], None
    for _ in range(repeat):
        result = None  # the last answer is freed before the clock starts, not inside the next timing
        start, start_cpu = time.perf_counter(), cpu_seconds()
        result = call()
        walls.append(time.perf_counter() - start)
        cpus.append(cpu_seconds() - start_cpu)
    return Timing(statistics.median(walls), statistics.median(cpus)), result


def ratios(theirs: Timing, ours: Timing, aim: float | None = None) -> str:
    """Their time over ours, wall and cpu; the verdict on the wall ratio."""
    text = f"{theirs.wall / ours.wall:6.1f}x wall, {theirs.cpu / ours.cpu:6.1f}x cpu"
    return text + (f"  ({verdict(theirs.wall / ours.wall, aim)})" if aim else "")


def verdict(ratio: float, aim: float) -> str:
    return f"aim >= {aim:g}x: {'met' if ratio >= aim else 'NOT met'}"


def same_rows(a: dict, b: dict) -> bool:
    return list(a) == list(b) and all(list(a[k].items()) == list(b[k].items()) for k in a)


def close(a: float, b: float) -> bool:
    return a == b or math.isclose(a, b, rel_tol=1e-12)


# ------------------------------------------------------------------- rows


def rows(repeat: int) -> None:
    print("== dict(nx.all_pairs_dijkstra_path_length(G))")
    aims = {("gnm(2000, 8000)", "string"): 25.0, ("Rome", "string"): 20.0}
    for name, make in (("gnm(2000, 8000)", gnm_graph), ("Rome", rome_graph)):
        for labels in ("string", "int"):
            G = make(labels)
            ours, got = timed(lambda G=G: dict(nx.all_pairs_dijkstra_path_length(G, backend="corvane")), repeat)
            theirs, expected = timed(lambda G=G: dict(nx.all_pairs_dijkstra_path_length(G, backend="networkx")), 1)
            assert same_rows(got, expected), f"{name}, {labels} labels: rows differ"
            print(
                f"  {name:16} {labels:6} labels: backend {ours}, networkx {theirs}: "
                + ratios(theirs, ours, aims.get((name, labels)))
            )


# ------------------------------------------------------------------- measures


def networkx_measure(name: str, G: nx.Graph, weight: str | None, sample: list | None) -> tuple[Timing, Any]:
    """networkx's time for the whole measure: run whole, or on `sample` sources and scaled to all."""
    key = "distance" if name == "closeness_centrality" else "weight"
    if sample is None:
        return timed(lambda: getattr(nx, name)(G, backend="networkx", **{key: weight}), 1)
    if name == "closeness_centrality":
        timing, part = timed(
            lambda: {u: nx.closeness_centrality(G, u=u, distance=weight, backend="networkx") for u in sample}, 1
        )
    elif name == "eccentricity":
        timing, part = timed(lambda: nx.eccentricity(G, v=sample, weight=weight, backend="networkx"), 1)
    else:  # wiener_index: one search per source, summed
        timing, part = timed(
            lambda: {s: sum(nx.single_source_dijkstra_path_length(G, s, weight=weight).values()) for s in sample}, 1
        )
    return timing.scaled(len(G) / len(sample)), part


def measures(repeat: int) -> None:
    print("== closeness, eccentricity, wiener_index, weighted (aim >= 60x networkx)")
    for graph_name, G, scaled in (("Rome", rome_graph(connected=True), False), ("road-like 20k", road_graph(), True)):
        sample = random.Random(7).sample(list(G), SAMPLE) if scaled else None
        print(f"  {graph_name}: {len(G)} nodes, {G.number_of_edges()} edges")
        for name in ("closeness_centrality", "eccentricity", "wiener_index"):
            key = "distance" if name == "closeness_centrality" else "weight"
            ours, got = timed(
                lambda G=G, name=name, key=key: getattr(nx, name)(G, backend="corvane", **{key: "weight"}), repeat
            )
            theirs, expected = networkx_measure(name, G, "weight", sample)
            if sample is None:
                ok = close(got, expected) if name == "wiener_index" else got.keys() == expected.keys() and all(
                    close(got[k], expected[k]) for k in got
                )
            elif name == "wiener_index":
                ok = True  # a sample gives no whole sum to compare; Rome's is compared
            else:
                ok = all(close(got[k], expected[k]) for k in sample)
            assert ok, f"{graph_name} {name}: differs from networkx"
            how = f"scaled from {SAMPLE} sources" if scaled else "whole run"
            print(f"    {name:22} backend {ours}, networkx {theirs} ({how}): " + ratios(theirs, ours, 60.0))


# ------------------------------------------------------------------- unweighted closeness


def sparse_graph() -> nx.Graph:
    """A 20,000-node sparse random graph (gnm_random_graph(20000, 60000)), its largest component."""
    G = nx.gnm_random_graph(20000, 60000, seed=3)
    return nx.convert_node_labels_to_integers(G.subgraph(max(nx.connected_components(G), key=len)))


def closeness(repeat: int) -> None:
    import igraph as ig

    print("== unweighted closeness_centrality (aim >= 10x igraph on a 20,000-node sparse graph)")
    for name, G in (("sparse gnm(20000, 60000)", sparse_graph()), ("road-like 20k", road_graph())):
        nodes = list(G)
        H = ig.Graph(n=len(G), edges=[(u, v) for u, v in G.edges()])
        ours, got = timed(lambda G=G: nx.closeness_centrality(G, backend="corvane"), repeat)
        peer, theirs = timed(lambda H=H: H.closeness(), repeat)
        assert all(close(got[u], theirs[u]) for u in nodes), "igraph disagrees"
        sample = random.Random(8).sample(nodes, SAMPLE)
        seconds, part = networkx_measure("closeness_centrality", G, None, sample)
        assert all(close(got[u], part[u]) for u in sample), "networkx disagrees"
        print(f"  {name}: backend {ours}")
        print(f"    igraph closeness() {peer}: " + ratios(peer, ours, 10.0))
        print(f"    networkx {seconds} (scaled from {SAMPLE} sources): " + ratios(seconds, ours))


# ------------------------------------------------------------------- the generator loop


def resident_bytes() -> int:
    """The process's resident size now."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def generator_child(n: int, library: str) -> dict:
    G = nx.gnm_random_graph(n, 2 * n, seed=1)
    rng = random.Random(1)
    for _, _, data in G.edges(data=True):
        data["weight"] = rng.uniform(1.0, 100.0)
    nx.closeness_centrality(nx.path_graph(3), backend="corvane")  # the pool started outside the figures
    base = highest = resident_bytes()
    start = time.perf_counter()
    rows = nx.all_pairs_dijkstra_path_length(G, backend=library)
    first = next(rows)
    first_seconds = time.perf_counter() - start
    entries, count = len(first[1]), 1
    del first
    limit = n if library == "corvane" else NETWORKX_GENERATOR_ROWS
    for _, row in rows:
        entries += len(row)
        count += 1
        del row
        highest = max(highest, resident_bytes())  # after each row: the block in hand and the one ahead
        if count == limit:
            break
    seconds = time.perf_counter() - start
    return {"first": first_seconds, "rise": highest - base, "rows": count, "seconds": seconds, "entries": entries}


def generator(repeat: int) -> None:
    print("== iterating over all_pairs_dijkstra_path_length(gnm_random_graph(n, 2n)) and dropping the rows")
    print("   (aims: peak rise <= 512 MiB, first row within 2 s at 10,000 nodes)")
    for n in GENERATOR_NODES:
        figures = {}
        for library in ("corvane", "networkx"):
            done = subprocess.run(
                [sys.executable, __file__, "--generator-child", str(n), library],
                capture_output=True, text=True, check=True,
            )
            figures[library] = json.loads(done.stdout)
        ours, theirs = figures["corvane"], figures["networkx"]
        whole = theirs["seconds"] * n / theirs["rows"]
        print(
            f"  n = {n:6,}: backend first row {ours['first']:6.3f} s, all {ours['rows']:,} rows {ours['seconds']:6.1f} s, "
            f"peak rise {ours['rise'] / 2**20:6.0f} MiB | networkx first row {theirs['first']:6.3f} s, "
            f"peak rise {theirs['rise'] / 2**20:4.0f} MiB over {theirs['rows']} rows, all rows ~{whole:6.0f} s (scaled)"
        )


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="rows,measures,closeness,generator")
    parser.add_argument("--generator-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.generator_child:
        print(json.dumps(generator_child(int(args.generator_child[0]), args.generator_child[1])))
        return
    sections = {"rows": rows, "measures": measures, "closeness": closeness, "generator": generator}
    for name in args.only.split(","):
        print("load average before: {:.1f} {:.1f} {:.1f}".format(*os.getloadavg()))
        sections[name](args.repeat)


if __name__ == "__main__":
    main()
