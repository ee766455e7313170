"""Other libraries' all-pairs shortest path lengths, in corvane's result shape.

Each `load_LIB()` imports its library (ImportError if it is not installed) and
returns a function `edges -> {source: {target: length}}`: the graph is built
from the same (u, v, weight) list (undirected, a repeated pair keeps its last
weight), and the library's answer is turned into a dict of dicts of floats
that leaves out unreachable pairs and maps every node to itself at 0.0.
"""

from __future__ import annotations

import math
import sys
from collections.abc import Callable

Lengths = dict[int, dict[int, float]]
INF = math.inf


def load_networkx() -> Callable:
    import networkx as nx

    def lengths(edges) -> Lengths:
        graph = nx.Graph()
        graph.add_weighted_edges_from(edges)
        return dict(nx.all_pairs_dijkstra_path_length(graph))

    return lengths


def load_scipy() -> Callable:
    import numpy as np
    from scipy.sparse import coo_array
    from scipy.sparse.csgraph import dijkstra

    def lengths(edges) -> Lengths:
        ids, pairs, weights = indexed(edges)
        rows, cols = zip(*pairs) if pairs else ((), ())
        # A stored zero is an edge of length 0 for csgraph, so zero weights are
        # kept as they are (never call eliminate_zeros here); the matrix has
        # one entry per pair, as `indexed` already merged repeated pairs.
        matrix = coo_array((np.array(weights, dtype=float), (rows, cols)), shape=(len(ids), len(ids))).tocsr()
        return rows_to_dicts(ids, (row.tolist() for row in dijkstra(matrix, directed=False)))

    return lengths


def load_igraph() -> Callable:
    import igraph

    def lengths(edges) -> Lengths:
        ids, pairs, weights = indexed(edges)
        graph = igraph.Graph(n=len(ids), edges=pairs)
        return rows_to_dicts(ids, graph.distances(weights=weights))

    return lengths


def load_rustworkx() -> Callable:
    import rustworkx as rx

    def lengths(edges) -> Lengths:
        ids, pairs, weights = indexed(edges)
        graph = rx.PyGraph(multigraph=False)
        graph.add_nodes_from(ids)
        graph.add_edges_from([(u, v, w) for (u, v), w in zip(pairs, weights)])
        result = {}
        for source, targets in rx.all_pairs_dijkstra_path_lengths(graph, float).items():
            row = dict(zip([ids[t] for t in targets], targets.values()))
            row[ids[source]] = 0.0  # rustworkx leaves the source itself out
            result[ids[source]] = row
        return result

    return lengths


def load_graph_tool() -> Callable:
    from graph_tool import Graph
    from graph_tool.topology import shortest_distance

    def lengths(edges) -> Lengths:
        ids, pairs, weights = indexed(edges)
        graph = Graph(directed=False)
        graph.add_vertex(len(ids))
        weight = graph.new_edge_property("double")
        graph.add_edge_list([(u, v, w) for (u, v), w in zip(pairs, weights)], eprops=[weight])
        distances = shortest_distance(graph, weights=weight)
        return rows_to_dicts(ids, (unreachable_as_inf(distances[vertex].a) for vertex in graph.vertices()))

    return lengths


PEERS = {
    "networkx": load_networkx,
    "scipy": load_scipy,
    "igraph": load_igraph,
    "rustworkx": load_rustworkx,
    "graph-tool": load_graph_tool,
}

# Peers that run under another interpreter than the benchmark's own: graph-tool
# comes as a Debian package for the system Python.
PEER_PYTHON = {"graph-tool": "/usr/bin/python3"}


def indexed(edges) -> tuple[list[int], list[tuple[int, int]], list[float]]:
    """Number the nodes 0..n-1 and merge repeated pairs, keeping the last weight.

    Returns the node ids by index, then the pairs of indices and their weights;
    self-loops are dropped (they never shorten a path), their nodes are kept.
    """
    last = {}
    for u, v, w in edges:
        last[(u, v) if u <= v else (v, u)] = w
    ids = sorted({node for pair in last for node in pair})
    index = {node: i for i, node in enumerate(ids)}
    kept = [(pair, w) for pair, w in last.items() if pair[0] != pair[1]]
    return ids, [(index[u], index[v]) for (u, v), _ in kept], [float(w) for _, w in kept]


def rows_to_dicts(ids: list[int], rows) -> Lengths:
    """Turn rows of a dense distance matrix (lists, inf = unreachable) into a dict of dicts."""
    result = {}
    for node, row in zip(ids, rows):
        if INF in row:
            result[node] = {ids[j]: d for j, d in enumerate(row) if d != INF}
        else:
            result[node] = dict(zip(ids, row))
    return result


def unreachable_as_inf(row) -> list[float]:
    """graph-tool marks an unreachable node with the largest double: make it inf."""
    row = row.copy()
    row[row == sys.float_info.max] = INF
    return row.tolist()


def digest(lengths: Lengths) -> str:
    """An order-free fingerprint of every (source, target, length), equal across
    processes and Python versions (numbers and tuples hash without a seed)."""
    total = 0
    for source, row in lengths.items():
        for target, length in row.items():
            total = (total + hash((source, target, length))) % 2**64
    return f"{sum(map(len, lengths.values()))}:{total:016x}"


def agreement(expected: Lengths, got: Lengths) -> str:
    """'exact', 'close (...)' when some lengths differ in their last bits, else 'DIFFERENT (...)'."""
    if got == expected:
        return "exact"
    if got.keys() != expected.keys() or any(got[s].keys() != expected[s].keys() for s in expected):
        return "DIFFERENT (not the same pairs)"
    differ = [(s, t) for s, row in expected.items() for t, d in row.items() if got[s][t] != d]
    far = [(s, t) for s, t in differ if not math.isclose(got[s][t], expected[s][t], rel_tol=1e-12)]
    if far:
        s, t = far[0]
        return f"DIFFERENT ({len(far)} lengths, e.g. {s}->{t}: {got[s][t]!r} vs {expected[s][t]!r})"
    return f"close ({len(differ)} lengths differ in the last bits, all within rel 1e-12)"
