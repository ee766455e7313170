"""The fixed cost of one call of corvane_graph: what a call takes beyond its searches.

Each call searches from one source with a small cutoff (a handful of nodes
reached), so nearly all of its time is what it costs whatever it asks:

    python -P bench/fixed_cost.py [--sizes 10000,100000,1000000] [--runs 21]

On square grids of about n nodes with random weights in [1, 2): the median
over `runs` calls of a one-source `summaries` and of a one-source sparse
`distances`, cutoff 3; the searches are the same at every size, so what
grows with n is fixed cost. Prints the machine's load average beside the
figures.
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import time
from collections.abc import Callable

import numpy as np

from corvane_graph import Graph

CUTOFF = 3.0


def grid(n: int, seed: int = 7) -> Graph:
    """A side x side grid (side = round(sqrt(n))), each node joined to its right and lower neighbours."""
    side = max(round(math.sqrt(n)), 2)
    index = np.arange(side * side, dtype=np.uint32).reshape(side, side)
    u = np.concatenate((index[:, :-1].ravel(), index[:-1, :].ravel()))
    v = np.concatenate((index[:, 1:].ravel(), index[1:, :].ravel()))
    weights = np.random.default_rng(seed).uniform(1.0, 2.0, len(u))
    return Graph(u, v, weights, num_nodes=side * side)


def median_ms(call: Callable[[], object], runs: int) -> float:
    call()  # the pool started, the first allocations made
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1000 * statistics.median(times)


def measure(graph: Graph, runs: int) -> str:
    """One line of the table: the two calls' medians on `graph`."""
    source = [graph.num_nodes // 2]
    reached = int(graph.summaries(source, cutoff=CUTOFF)["reached"][0])
    summary = median_ms(lambda: graph.summaries(source, cutoff=CUTOFF), runs)
    sparse = median_ms(lambda: graph.distances(source, cutoff=CUTOFF, sparse=True), runs)
    return f"{graph.num_nodes:>9} {summary:>13.3f} {sparse:>10.3f} {reached:>8}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{'nodes':>9} {'summaries ms':>13} {'sparse ms':>10} {'reached':>8}")
    for n in map(int, args.sizes.split(",")):
        print(measure(grid(n), args.runs), flush=True)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
