"""iter_distances's default block size against chosen ones, on sparse answers under a cutoff:

    python -P bench/block_size.py [--side 1000] [--cutoff 10] [--sources 100000] [--rows 1000,10000,100000]

On a side x side grid with random weights in [1, 2): sources per second of
``iter_distances(sources, cutoff=..., sparse=True)`` over the first
`sources` nodes, with the default block and with each of `rows`, every block
consumed (its entries counted): the median of `repeats` passes, after one
pass to warm up. Prints the machine's load average beside the figures.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

import numpy as np

from corvane_graph import Graph


def grid(side: int, seed: int = 7) -> Graph:
    index = np.arange(side * side, dtype=np.uint32).reshape(side, side)
    u = np.concatenate((index[:, :-1].ravel(), index[:-1, :].ravel()))
    v = np.concatenate((index[:, 1:].ravel(), index[1:, :].ravel()))
    weights = np.random.default_rng(seed).uniform(1.0, 2.0, len(u))
    return Graph(u, v, weights, num_nodes=side * side)


def rate(graph: Graph, sources: np.ndarray, cutoff: float, rows: int | None) -> tuple[float, int, int]:
    """Sources per second, blocks and entries of one pass."""
    start = time.perf_counter()
    blocks = entries = 0
    for _, block in graph.iter_distances(sources, cutoff=cutoff, rows=rows, sparse=True):
        blocks += 1
        entries += block.nnz
    return len(sources) / (time.perf_counter() - start), blocks, entries


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--cutoff", type=float, default=10.0)
    parser.add_argument("--sources", type=int, default=100000)
    parser.add_argument("--rows", default="1000,10000,100000")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    graph = grid(args.side)
    sources = np.arange(min(args.sources, graph.num_nodes), dtype=np.uint32)
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"{graph.num_nodes} nodes, {len(sources)} sources, cutoff {args.cutoff}")
    print(f"{'rows':>8} {'sources/s':>10} {'blocks':>7} {'entries':>10}")
    rate(graph, sources, args.cutoff, None)
    for rows in [None, *map(int, args.rows.split(","))]:
        passes = [rate(graph, sources, args.cutoff, rows) for _ in range(args.repeats)]
        per_second = statistics.median(p[0] for p in passes)
        _, blocks, entries = passes[0]
        print(f"{rows or 'default':>8} {per_second:>10.0f} {blocks:>7} {entries:>10}", flush=True)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
