"""The networkx backend "corvane" against networkx, nx-parallel and a direct call.

For each graph: `dict(nx.all_pairs_dijkstra_path_length(G, backend=...))` with
corvane, plain networkx and nx-parallel (n_jobs=2), all checked equal; for int
labels also `corvane.all_pairs_dijkstra_path_length` on the same edge list.
Prints the median wall time of each over --repeat runs and the ratios.

    python bench/networkx_backend.py [--repeat 3] [--skip-slow]
"""

from __future__ import annotations

import argparse
import random
import statistics
import time

import corvane
import networkx as nx
from graphs import rome


def random_graph(labels: str) -> nx.Graph:
    G = nx.gnm_random_graph(2000, 8000, seed=42)
    rng = random.Random(42)
    for _, _, data in G.edges(data=True):
        data["weight"] = rng.uniform(1.0, 100.0)
    return nx.relabel_nodes(G, lambda n: f"node-{n}") if labels == "string" else G


def rome_graph(labels: str) -> nx.Graph:
    G = nx.Graph()
    G.add_weighted_edges_from(rome())
    return nx.relabel_nodes(G, lambda n: f"rome-{n}") if labels == "string" else G


def timed(call, repeat: int):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--skip-slow", action="store_true", help="time networkx and nx-parallel once")
    args = parser.parse_args()
    try:
        import nx_parallel  # noqa: F401

        peers = ["networkx", "parallel"]
    except ImportError:
        print("nx-parallel is not installed: left out")
        peers = ["networkx"]
    nx.config.backends.parallel.n_jobs = 2 if "parallel" in peers else None
    slow_repeat = 1 if args.skip_slow else args.repeat
    for name, make in (("gnm(2000, 8000)", random_graph), ("rome99", rome_graph)):
        for labels in ("string", "int"):
            G = make(labels)
            print(f"{name}, {labels} labels: {len(G)} nodes, {G.number_of_edges()} edges")
            ours, expected = timed(
                lambda G=G: dict(nx.all_pairs_dijkstra_path_length(G, backend="corvane")), args.repeat
            )
            print(f"  corvane backend   {ours:8.3f} s")
            for peer in peers:
                seconds, result = timed(
                    lambda G=G, peer=peer: dict(nx.all_pairs_dijkstra_path_length(G, backend=peer)), slow_repeat
                )
                assert result == expected, f"{peer} disagrees"
                print(f"  {peer:17} {seconds:8.3f} s  ({seconds / ours:.1f}x the backend's time)")
            if labels == "int":
                edges = [(u, v, d["weight"]) for u, v, d in G.edges(data=True)]
                direct, result = timed(lambda edges=edges: corvane.all_pairs_dijkstra_path_length(edges), args.repeat)
                # equal apart from isolated nodes, which the edge list cannot name
                assert result == {s: row for s, row in expected.items() if len(row) > 1}
                print(f"  direct call       {direct:8.3f} s  (backend / direct = {ours / direct:.2f})")


if __name__ == "__main__":
    main()
