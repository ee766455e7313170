"""The contraction hierarchy of corvane_graph against Dijkstra's searches and peers.

    python bench/hierarchy_compare.py [--repeat N] [--cases rome,table,summaries,auto]

rome:      Rome's dense all-pairs matrix from edge arrays, the Graph and its
           hierarchy built inside the timed call (method "auto"), against the
           same with method="dijkstra" and against scipy, NetworKit and igraph
           (each building its graph inside the timed call too).
table:     a 1,000 x 1,000 origin-destination table on a 316 x 316 grid (3% of
           edges removed, whole weights 1..10), the hierarchy built beforehand:
           distances(origins, targets=destinations) against
           distances(origins, method="dijkstra")[:, destinations]; then tables
           of several sizes on the grid and Rome by the restricted sweep, by
           buckets and by "auto" (the rule that picks one of the two).
summaries: summaries of 2,000 sources of the same grid, hierarchy against searches.
float:     Rome with its lengths in feet turned to metres (x 0.3048, float
           weights): the dense all-pairs matrix as in "rome", and from a graph
           whose hierarchy is built beforehand, "hierarchy" (exact sweeps,
           checked equal to Dijkstra's bits) against "dijkstra", in wall and
           processor time.
auto:      gnm(2000, 8000) with whole weights 1..100, all sources, a fresh graph
           per call: "auto" against "dijkstra", alternating (auto must not lose
           more than 5%).

Medians of N timed calls after one warm-up; `uptime` is printed first, since
the machine's load moves every figure.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from graph_compare import LIBS, make_graph

from corvane_graph import Graph


def median_seconds(call: Callable[[], object], repeat: int) -> float:
    call()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def road_grid(side: int = 316, removed: float = 0.03, seed: int = 3) -> tuple[np.ndarray, ...]:
    rng = np.random.default_rng(seed)
    nodes = np.arange(side * side).reshape(side, side)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    kept = rng.random(len(u)) >= removed
    return u[kept], v[kept], rng.integers(1, 11, int(kept.sum())).astype(float)


def rome(repeat: int) -> None:
    arrays = make_graph("rome")
    u, v, w, n = arrays["u"], arrays["v"], arrays["w"], int(arrays["n"])
    print(f"Rome: {n} nodes, {len(u)} edges, dense all-pairs matrix from edge arrays")
    figures = {
        "corvane_graph auto (hierarchy built in the call)":
            lambda: Graph(u, v, w, num_nodes=n).distances(),
        "corvane_graph dijkstra": lambda: Graph(u, v, w, num_nodes=n).distances(method="dijkstra"),
    }
    for lib in ("scipy", "networkit", "igraph"):
        try:
            build, query = LIBS[lib](u, v, w, n, False)
        except ImportError:
            print(f"  {lib}: not installed")
            continue
        figures[lib] = lambda build=build, query=query: query(build(), None)
    ours = Graph(u, v, w, num_nodes=n)
    print(f"  hierarchy: {ours.build_hierarchy()}")
    seconds = {name: median_seconds(call, repeat) for name, call in figures.items()}
    best_peer = min((s for name, s in seconds.items() if not name.startswith("corvane")), default=None)
    for name, s in seconds.items():
        ratio = f"   {best_peer / s:5.1f}x the best peer" if best_peer else ""
        print(f"  {name:50s} {s:8.3f} s{ratio}")


def median_processor_seconds(call: Callable[[], object], repeat: int) -> float:
    call()
    times = []
    for _ in range(repeat):
        start = time.process_time()
        call()
        times.append(time.process_time() - start)
    return statistics.median(times)


def float_rome(repeat: int) -> None:
    arrays = make_graph("rome")
    u, v, w, n = arrays["u"], arrays["v"], arrays["w"] * 0.3048, int(arrays["n"])
    print(f"Rome in metres (float weights): {n} nodes, {len(u)} edges, dense all-pairs matrix")
    figures = {
        "corvane_graph auto (hierarchy built in the call)": lambda: Graph(u, v, w, num_nodes=n).distances(),
        "corvane_graph dijkstra": lambda: Graph(u, v, w, num_nodes=n).distances(method="dijkstra"),
    }
    try:
        build, query = LIBS["scipy"](u, v, w, n, False)
        figures["scipy"] = lambda: query(build(), None)
    except ImportError:
        print("  scipy: not installed")
    for name, call in figures.items():
        print(f"  {name:50s} {median_seconds(call, repeat):8.3f} s")
    graph = Graph(u, v, w, num_nodes=n)
    print(f"  hierarchy: {graph.build_hierarchy()}")
    assert np.array_equal(graph.distances(method="hierarchy").view(np.uint64),
                          graph.distances(method="dijkstra").view(np.uint64))
    for method in ("hierarchy", "dijkstra"):
        wall = median_seconds(lambda method=method: graph.distances(method=method), repeat)
        processor = median_processor_seconds(lambda method=method: graph.distances(method=method), repeat)
        print(f"  built beforehand, {method:10s} {wall:8.3f} s (processor {processor:.3f} s)")


def table_ways(graph: Graph, origins: np.ndarray, destinations: np.ndarray, repeat: int) -> dict[str, float]:
    """Seconds of the table found by the restricted sweep, by buckets and by "auto" (the public call);
    whole weights only (elsewhere buckets refuse)."""
    from corvane_graph import _native

    capsule = graph._hierarchy_state.capsule
    s, t = origins.astype(np.uint32), destinations.astype(np.uint32)
    out = np.empty((len(s), len(t)))

    def way(name: str) -> Callable[[], object]:
        return lambda: _native.hierarchy_distances(capsule, s, t, None, out, None, name)

    way("sweep")()
    swept = out.copy()
    way("buckets")()
    assert np.array_equal(swept, out)
    return {"sweep": median_seconds(way("sweep"), repeat), "buckets": median_seconds(way("buckets"), repeat),
            "auto": median_seconds(lambda: graph.distances(origins, targets=destinations), repeat)}


TABLE_SIZES = ((10, 10), (100, 100), (100, 1000), (1000, 100), (1000, 1000), (5000, 5000))


def table(repeat: int) -> None:
    u, v, w = road_grid()
    graph = Graph(u, v, w)
    start = time.perf_counter()
    stats = graph.build_hierarchy()
    print(f"316 x 316 grid: {graph.num_nodes} nodes, {graph.num_edges} edges; "
          f"hierarchy built in {time.perf_counter() - start:.2f} s: {stats}")
    rng = np.random.default_rng(1)
    origins, destinations = rng.choice(graph.num_nodes, 1000), rng.choice(graph.num_nodes, 1000)
    swept = graph.distances(origins, targets=destinations)
    searched = graph.distances(origins, method="dijkstra")[:, destinations]
    assert np.array_equal(swept, searched)
    hierarchy = median_seconds(lambda: graph.distances(origins, targets=destinations), repeat)
    dijkstra = median_seconds(lambda: graph.distances(origins, method="dijkstra")[:, destinations], repeat)
    print(f"  1000 x 1000 table: hierarchy {hierarchy:.3f} s, dijkstra then columns {dijkstra:.3f} s: "
          f"{dijkstra / hierarchy:.1f}x")
    arrays = make_graph("rome")
    rome_graph = Graph(arrays["u"], arrays["v"], arrays["w"], num_nodes=int(arrays["n"]))
    rome_graph.build_hierarchy()
    print("  tables by way (restricted sweep, buckets, auto), seconds:")
    for name, g in (("grid", graph), ("Rome", rome_graph)):
        for k, m in TABLE_SIZES:
            if name == "Rome" and max(k, m) > g.num_nodes:
                continue
            o, d = rng.choice(g.num_nodes, k), rng.choice(g.num_nodes, m)
            times = table_ways(g, o, d, repeat if k * m < 10**7 else 1)
            print(f"    {name:4s} {k:5d} x {m:5d}: sweep {times['sweep']:8.4f}  buckets {times['buckets']:8.4f}  "
                  f"auto {times['auto']:8.4f}  (sweep/buckets {times['sweep'] / times['buckets']:5.2f})")


def summaries(repeat: int) -> None:
    u, v, w = road_grid()
    graph = Graph(u, v, w)
    graph.build_hierarchy()
    sources = np.random.default_rng(2).choice(graph.num_nodes, 2000, replace=False)
    a = graph.summaries(sources, method="hierarchy")
    b = graph.summaries(sources, method="dijkstra")
    assert all(np.array_equal(a[key], b[key]) for key in a)
    hierarchy = median_seconds(lambda: graph.summaries(sources, method="hierarchy"), repeat)
    dijkstra = median_seconds(lambda: graph.summaries(sources, method="dijkstra"), repeat)
    print(f"  summaries of 2000 sources: hierarchy {hierarchy:.3f} s, dijkstra {dijkstra:.3f} s: "
          f"{dijkstra / hierarchy:.1f}x")


def auto(repeat: int) -> None:
    import networkx as nx

    # The random graphs where a hierarchy does not pay: "auto" must cost no
    # more than its check, on whole and on float weights.
    for n, m in ((2000, 8000), (4000, 16000)):
        u, v = np.array(list(nx.gnm_random_graph(n, m, seed=1).edges())).T
        rng = np.random.default_rng(3)
        for kind, w in (("whole", rng.integers(1, 101, len(u)).astype(float)),
                        ("float", rng.uniform(1.0, 100.0, len(u)))):
            # Alternating, so that a change of the machine's load falls on both alike.
            times: dict[str, list[float]] = {"auto": [], "dijkstra": []}
            for _ in range(repeat + 1):
                for name, spent in times.items():
                    start = time.perf_counter()
                    Graph(u, v, w, num_nodes=n).distances(method=name)
                    spent.append(time.perf_counter() - start)
            chosen, dijkstra = (statistics.median(spent[1:]) for spent in times.values())
            print(f"gnm({n}, {m}), {kind} weights, all sources, fresh graph per call: "
                  f"auto {chosen:.3f} s, dijkstra {dijkstra:.3f} s: auto/dijkstra {chosen / dijkstra:.3f}")


CASES = {"rome": rome, "table": table, "summaries": summaries, "float": float_rome, "auto": auto}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cases", default=",".join(CASES))
    args = parser.parse_args()
    print(subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip())
    for name in args.cases.split(","):
        CASES[name](args.repeat)
    print(subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
