"""Origin-destination tables without a hierarchy: searches that stop once every target is settled,
against whole rows whose columns are then selected (the same answers, asserted). Weighted
searches (Dijkstra's) and unweighted ones (breadth first), dense and sparse answers.

    python -P bench/targets_without_hierarchy.py
"""

import subprocess
import time
from collections.abc import Callable

import numpy as np

from corvane_graph import Graph

SIDE = 316  # the grid of the hierarchy's figures: 3% of edges removed, weights 1..10
SOURCES = 150
REPEATS = 3


def grid(weighted: bool) -> Graph:
    rng = np.random.default_rng(1)
    nodes = np.arange(SIDE * SIDE).reshape(SIDE, SIDE)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    keep = rng.random(len(u)) > 0.03
    weights = rng.integers(1, 11, int(keep.sum())).astype(float) if weighted else None
    return Graph(u[keep], v[keep], weights, num_nodes=SIDE * SIDE)


def best_of(whole: Callable[[], object], stopping: Callable[[], object]) -> tuple[float, float]:
    """The best seconds of each, alternated; their answers asserted equal."""
    times = [np.inf, np.inf]
    for _ in range(REPEATS):
        answers = []
        for i, call in enumerate((whole, stopping)):
            start = time.perf_counter()
            answers.append(call())
            times[i] = min(times[i], time.perf_counter() - start)
        a, b = answers
        if hasattr(a, "toarray"):
            a, b = a.toarray(), b.toarray()
        assert np.array_equal(a, b)
    return times[0], times[1]


def main() -> None:
    print(subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip())
    rng = np.random.default_rng(2)
    sources = rng.choice(SIDE * SIDE, SOURCES, replace=False)
    cases = {"1,000 random targets": rng.choice(SIDE * SIDE, 1000, replace=False),
             "10 targets in one corner": np.arange(10)}
    for weighted in (True, False):
        graph = grid(weighted)
        kind = "weighted (Dijkstra)" if weighted else "unweighted (breadth first)"
        for sparse in (False, True):
            for label, targets in cases.items():
                whole, stopping = best_of(
                    lambda g=graph, s=sparse, t=targets: g.distances(sources, sparse=s, method="dijkstra")[:, t],
                    lambda g=graph, s=sparse, t=targets: g.distances(sources, sparse=s, targets=t, method="dijkstra"))
                print(f"{kind}, {'sparse' if sparse else 'dense'}, {label}: whole rows then columns "
                      f"{whole:.3f} s, targets= {stopping:.3f} s ({SOURCES} sources)")
    print(subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip())


if __name__ == "__main__":
    main()
