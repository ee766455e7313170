"""All-pairs shortest path lengths beyond one call: one corvane call per connected
component, mapped over a Dask cluster, reduced where the work runs.

    python examples/dask_components.py [GR_FILE] [--workers N] [--scheduler ADDRESS]

A single call returns a dict with an entry per reachable pair, so one call is
bounded by one machine's memory. Pairs in different connected components are
unreachable by definition, so a large graph splits into independent calls, one
per component (scipy.sparse.csgraph finds them), that a Dask cluster runs on
many processes or machines. Each task reduces its own result to a small
`Summary` (the farthest pair of its component), so only summaries travel back.

One large component is still bounded by one machine this way: for it,
`corvane_graph.dask` (`distances_to_parquet`, `summaries`) copies the graph to
every worker and splits the sources instead.

Without --scheduler it starts a LocalCluster of worker processes on loopback.
GR_FILE defaults to three copies of the Rome road network, relabelled apart.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Iterable, Sequence
from pathlib import Path
from typing import NamedTuple

import corvane

Edge = tuple[int, int, float]
ROME = Path(__file__).resolve().parent / "data" / "rome99.gr"


class Summary(NamedTuple):
    """What one component's all-pairs lengths reduce to."""

    nodes: int
    pairs: int  # reachable ordered pairs of distinct nodes
    farthest: tuple[float, int, int] | None  # (length, source, target), None for a single node


def split_components(edges: Sequence[Edge]) -> list[list[Edge]]:
    """The edge lists of the connected components of `edges`, largest first."""
    import numpy as np
    from scipy.sparse import coo_array
    from scipy.sparse.csgraph import connected_components

    if not edges:
        return []
    ends = np.array([(u, v) for u, v, _ in edges], dtype=np.int64)
    ids, index = np.unique(ends, return_inverse=True)
    index = index.reshape(ends.shape)
    adjacency = coo_array((np.ones(len(edges)), (index[:, 0], index[:, 1])), shape=(len(ids), len(ids)))
    _, label = connected_components(adjacency, directed=False)
    groups: dict[int, list[Edge]] = {}
    for edge, component in zip(edges, label[index[:, 0]].tolist()):
        groups.setdefault(component, []).append(edge)
    return sorted(groups.values(), key=len, reverse=True)


def summarise(lengths: dict[int, dict[int, float]]) -> Summary:
    """Reduce one all-pairs result: the farthest pair, ties broken by the smallest ids."""
    farthest = None
    for source, row in lengths.items():
        for target, length in row.items():
            if source != target and (farthest is None or (-length, source, target) < (-farthest[0], *farthest[1:])):
                farthest = (length, source, target)
    return Summary(len(lengths), sum(map(len, lengths.values())) - len(lengths), farthest)


def summarise_component(edges: list[Edge]) -> Summary:
    """The task each worker runs: one corvane call, reduced before it travels."""
    return summarise(corvane.all_pairs_dijkstra_path_length(edges))


def on_cluster(client, edge_lists: Iterable[list[Edge]]) -> list[Summary]:
    """Map `summarise_component` over the edge lists on the cluster, in their order."""
    import cloudpickle

    # Workers need not have this file on their path: ship the task by value.
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    futures = client.map(summarise_component, list(edge_lists), pure=False)
    return client.gather(futures)


def merge(summaries: Iterable[Summary]) -> Summary:
    """The whole graph's summary from its components' summaries."""
    summaries = list(summaries)
    found = [s.farthest for s in summaries if s.farthest is not None]
    farthest = min(found, key=lambda f: (-f[0], f[1], f[2])) if found else None
    return Summary(sum(s.nodes for s in summaries), sum(s.pairs for s in summaries), farthest)


def copies_of_rome(copies: int = 3) -> list[Edge]:
    """`copies` disjoint copies of the Rome network: a graph with that many components."""
    sys.path.insert(0, str(ROME.parent.parent))
    from dimacs import read_gr

    rome = read_gr(str(ROME))
    shift = 1 + max(max(u, v) for u, v, _ in rome)
    return [(u + k * shift, v + k * shift, w) for k in range(copies) for u, v, w in rome]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", help="DIMACS .gr file (default: three copies of Rome)")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler instead of a local cluster")
    args = parser.parse_args(argv)
    from dask.distributed import Client, LocalCluster

    if args.path:
        sys.path.insert(0, str(ROME.parent.parent))
        from dimacs import read_gr

        edges = read_gr(args.path)
    else:
        edges = copies_of_rome()
    components = split_components(edges)
    print(f"{len(edges):,} edges in {len(components):,} connected components")
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    with client:
        summaries = on_cluster(client, components)
    for i, summary in enumerate(summaries[:10]):
        print(f"component {i}: {summary.nodes:,} nodes, {summary.pairs:,} pairs, farthest {summary.farthest}")
    total = merge(summaries)
    print(f"whole graph: {total.nodes:,} nodes, {total.pairs:,} pairs, farthest {total.farthest}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
