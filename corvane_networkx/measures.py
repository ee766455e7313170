"""Whole-graph distance measures computed from the engine's rows.

Each works on the engine's node-id rows directly, so no labelled dict is built
for lengths the caller never sees; each reproduces networkx's own function,
errors and value types included, on the graphs `edge_list` accepts.
"""

from __future__ import annotations

from typing import Any

from .graph import EdgeList, edge_list, unwrap
from .lengths import raw_rows

__all__ = [
    "average_shortest_path_length",
    "center",
    "closeness_centrality",
    "diameter",
    "eccentricity",
    "harmonic_centrality",
    "periphery",
    "radius",
    "wiener_index",
]


def forget_conversion(graph: Any) -> None:
    """Drops networkx's cached wrapper of `graph`: it saves nothing, and reusing it warns."""
    cache = getattr(unwrap(graph), "__networkx_cache__", None)
    if cache:
        cache.get("backends", {}).pop("corvane", None)


def _prepare(G: Any, weight: Any) -> EdgeList:
    edges = edge_list(G, weight)
    if isinstance(edges, str):
        raise NotImplementedError(edges)
    forget_conversion(G)
    return edges


def _graph_reason(G: Any, weight: Any, *, multigraph: bool = True) -> str | None:
    graph = unwrap(G)
    if len(graph) == 0:
        return "the graph is empty"
    if not multigraph and graph.is_multigraph():
        return "the graph is a multigraph"
    edges = edge_list(graph, weight)
    return edges if isinstance(edges, str) else None


def _reaches_all(row: dict[int, float] | None, order: int) -> bool:
    """Whether a row (None: the node names no edge) holds every node of the graph."""
    return (1 if row is None else len(row)) == order


def _row_sum(row: dict[int, float] | None, ints: bool) -> float | int:
    if row is None:
        return 0
    total = sum(row.values())
    return int(total) if ints else total


# eccentricity and the measures built on it


def _eccentricities(G: Any, weight: Any) -> dict:
    import networkx as nx

    edges = _prepare(G, weight)
    order = len(edges.nodes)
    found = {}
    for node, row in raw_rows(edges):
        if not _reaches_all(row, order):
            raise nx.NetworkXError("Found infinite path length because the graph is not connected")
        longest = max(row.values()) if row is not None else 0.0
        # networkx's row starts with the source's int 0, which max() keeps on a tie
        found[node] = (int(longest) if edges.int_lengths else longest) if longest > 0 else 0
    return found


def eccentricity(G: Any, v: Any = None, sp: Any = None, weight: Any = None) -> dict:
    return _eccentricities(G, weight)


def _eccentricity_reason(G: Any, v: Any = None, sp: Any = None, weight: Any = None) -> str | None:
    if v is not None:
        return "some nodes' eccentricities need only their own searches"
    if sp is not None:
        return "lengths are given in `sp`"
    return _graph_reason(G, weight)


def _extrema_reason(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> str | None:
    if e is not None:
        return "eccentricities are given in `e`"
    if usebounds is True:
        return "usebounds=True computes few eccentricities"
    return _graph_reason(G, weight)


def diameter(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> Any:
    return max(_eccentricities(G, weight).values())


def radius(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> Any:
    return min(_eccentricities(G, weight).values())


def center(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> list:
    e = _eccentricities(G, weight)
    least = min(e.values())
    return [v for v in e if e[v] == least]


def periphery(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> list:
    e = _eccentricities(G, weight)
    most = max(e.values())
    return [v for v in e if e[v] == most]


# sums of lengths


def wiener_index(G: Any, weight: Any = None) -> float:
    edges = _prepare(G, weight)
    order = len(edges.nodes)
    total: float | int = 0
    for _, row in raw_rows(edges):
        if not _reaches_all(row, order):
            return float("inf")
        total += _row_sum(row, edges.int_lengths)
    return total / 2


def _wiener_reason(G: Any, weight: Any = None) -> str | None:
    return _graph_reason(G, weight)


def average_shortest_path_length(G: Any, weight: Any = None, method: Any = None) -> float | int:
    import networkx as nx

    if method == "unweighted":
        weight = None
    edges = _prepare(G, weight)
    n = len(edges.nodes)
    if n == 1:
        return 0
    total: float | int = 0
    for _, row in raw_rows(edges):
        if not _reaches_all(row, n):
            raise nx.NetworkXError("Graph is not connected.")
        total += _row_sum(row, edges.int_lengths)
    return total / (n * (n - 1))


def _average_reason(G: Any, weight: Any = None, method: Any = None) -> str | None:
    if method not in (None, "unweighted", "dijkstra"):
        return f"method={method!r}"
    return _graph_reason(G, None if method == "unweighted" else weight, multigraph=False)


# centralities


def closeness_centrality(G: Any, u: Any = None, distance: Any = None, wf_improved: bool = True, **extra: Any) -> dict:
    edges = _prepare(G, distance)
    n = len(edges.nodes)
    closeness = {}
    for node, row in raw_rows(edges):
        total = _row_sum(row, edges.int_lengths)
        value = 0.0
        if total > 0.0 and n > 1:
            reached = len(row) - 1.0
            value = reached / total
            if wf_improved:
                value *= reached / (n - 1)
        closeness[node] = value
    return closeness


def _closeness_reason(
    G: Any, u: Any = None, distance: Any = None, wf_improved: bool = True, **extra: Any
) -> str | None:
    if u is not None:
        return "one node's closeness needs one search, which networkx does well"
    if any(value is not None for value in extra.values()):
        return f"unsupported arguments {sorted(extra)}"
    return _graph_reason(G, distance)


def harmonic_centrality(G: Any, nbunch: Any = None, distance: Any = None, sources: Any = None) -> dict:
    edges = _prepare(G, distance)
    centrality: dict = {u: 0 for u in set(unwrap(G).nodes)}
    for node, row in raw_rows(edges):
        if row is None:
            continue
        # lengths are symmetric: a node's sum over its own row is its sum over all sources
        for d in row.values():
            if d != 0:
                centrality[node] += 1 / d
    return centrality


def _harmonic_reason(G: Any, nbunch: Any = None, distance: Any = None, sources: Any = None) -> str | None:
    if nbunch is not None or sources is not None:
        return "only all nodes from all sources"
    return _graph_reason(G, distance)


REASONS = {
    "average_shortest_path_length": _average_reason,
    "center": _extrema_reason,
    "closeness_centrality": _closeness_reason,
    "diameter": _extrema_reason,
    "eccentricity": _eccentricity_reason,
    "harmonic_centrality": _harmonic_reason,
    "periphery": _extrema_reason,
    "radius": _extrema_reason,
    "wiener_index": _wiener_reason,
}
