"""Origin-destination tables without a hierarchy: Dijkstra's searches that stop once every target
is settled, against whole rows whose columns are then selected (the same answers, asserted).

    python -P bench/targets_without_hierarchy.py
"""

import time

import numpy as np

from corvane_graph import Graph

SIDE = 316  # the grid of the hierarchy's figures: 3% of edges removed, weights 1..10
SOURCES = 150
REPEATS = 3


def grid() -> Graph:
    rng = np.random.default_rng(1)
    nodes = np.arange(SIDE * SIDE).reshape(SIDE, SIDE)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    keep = rng.random(len(u)) > 0.03
    return Graph(u[keep], v[keep], rng.integers(1, 11, int(keep.sum())).astype(float), num_nodes=SIDE * SIDE)


def main() -> None:
    graph = grid()
    rng = np.random.default_rng(2)
    sources = rng.choice(SIDE * SIDE, SOURCES, replace=False)
    cases = {"1,000 random targets": rng.choice(SIDE * SIDE, 1000, replace=False),
             "10 targets in one corner": np.arange(10)}
    for label, targets in cases.items():
        whole, stopping = np.inf, np.inf
        for _ in range(REPEATS):  # alternated, the best of each kept
            start = time.perf_counter()
            selected = graph.distances(sources, method="dijkstra")[:, targets]
            whole = min(whole, time.perf_counter() - start)
            start = time.perf_counter()
            table = graph.distances(sources, targets=targets, method="dijkstra")
            stopping = min(stopping, time.perf_counter() - start)
            assert np.array_equal(selected, table)
        print(f"{label}: whole rows then columns {whole:.3f} s, targets= {stopping:.3f} s ({SOURCES} sources)")


if __name__ == "__main__":
    main()
