"""networkx's distance measures from per-source summaries: no row is ever stored.

Each search folds its row into four numbers in the workers (nodes reached,
sum of lengths, largest length, sum of reciprocals); each function here
rebuilds networkx's own answer from them, errors and value types included.
Only harmonic centrality over a subset of sources, or on a graph with
zero-length edges, reads rows, as dense blocks of numbers summed in numpy.
"""

from __future__ import annotations

import math
from collections.abc import Hashable
from typing import Any, Literal, NamedTuple

import numpy as np
from numpy.typing import NDArray

from corvane_graph import _ahead

from . import _native
from .graph import EXACT_INT, Arrays, Declined, networkx_own, to_arrays, unwrap
from .served import AVERAGE_METHODS

__all__ = [
    "average_shortest_path_length",
    "barycenter",
    "center",
    "centroid",
    "closeness_centrality",
    "diameter",
    "eccentricity",
    "harmonic_centrality",
    "periphery",
    "radius",
    "wiener_index",
]

BLOCK_BYTES = 64 * 2**20  # the dense blocks of harmonic centrality over chosen sources
# Float lengths and their sums stay below this, far enough from overflow that
# no order of adding reaches inf: networkx counts a node reached at a length
# that overflowed, the native summaries do not.
LARGEST_SUM = 2.0**1000
# How the summaries are computed: "auto" sweeps a contraction hierarchy where
# it is exact (whole weights summing below 2**53: the same bits as a search's)
# and pays; a test sets "hierarchy" to have one on any graph.
SUMMARY_METHOD: Literal["auto", "dijkstra", "hierarchy"] = "auto"


class Summaries(NamedTuple):
    reached: NDArray[np.uint64]  # nodes reached, the source included
    total: NDArray[np.float64]  # sum of the lengths
    farthest: NDArray[np.float64]  # largest length
    harmonic: NDArray[np.float64]  # sum of 1/length over the other reached nodes


def _arrays(G: Any, weight: Any, *, unweighted: bool, sums: bool = False) -> Arrays:
    """The graph's arrays for a measure; `sums`: per-source sums of int lengths must be exact.

    Every decline of a measure is raised here, before any argument (an iterator
    of nodes, say) is read: networkx's own code then gets the arguments untouched.
    """
    arrays = to_arrays(G, weight, unweighted=unweighted)
    if arrays.has_inf:
        raise Declined("a weight is infinite")
    if not arrays.int_lengths and not arrays.largest_length * arrays.order**2 < LARGEST_SUM:
        raise Declined("float lengths or their sums could overflow to inf")
    if sums and arrays.int_lengths and arrays.largest_length * max(arrays.order - 1, 0) >= EXACT_INT:
        raise Declined("int sums of lengths could exceed 2**53")
    return arrays


def _summaries(arrays: Arrays, sources: NDArray[np.uint32], *, structure: bool = False) -> Summaries:
    k = len(sources)
    found = Summaries(np.zeros(k, dtype=np.uint64), np.zeros(k), np.zeros(k), np.zeros(k))
    if k and (structure or arrays.weights is None or not arrays.int_lengths):
        graph = arrays.structure_graph() if structure else arrays.graph()
        _native.summaries(graph, sources, None, found.reached, found.total, found.farthest, found.harmonic)
    elif k:
        # Whole lengths: corvane_graph's own rule of when a hierarchy is exact and pays decides,
        # and every method gives networkx's bits (the sums are exact). Float lengths keep the
        # searches above, over the arcs in networkx's order.
        measured = arrays.whole_graph().summaries(sources, method=SUMMARY_METHOD)
        found = Summaries(measured["reached"], measured["total"], measured["farthest"], measured["harmonic"])
    return found


def _connected(arrays: Arrays) -> bool:
    """networkx's is_connected (is_strongly_connected when directed): every edge counts, whatever its weight."""
    first = np.zeros(1, dtype=np.uint32)
    if _summaries(arrays, first, structure=True).reached[0] != arrays.order:
        return False
    return not arrays.directed or _summaries(arrays.reversed(), first, structure=True).reached[0] == arrays.order


def _length(value: float, ints: bool) -> float | int:
    """A length as networkx gives it: an int for int lengths, and the int 0 for nothing but the source."""
    return int(value) if ints or value == 0 else value


def _sum_of_row(total: float, reached: int, ints: bool) -> float | int:
    """sum() over a networkx row: an int unless some term is a float (the source's own 0 is an int)."""
    return int(total) if ints or reached == 1 else total


# eccentricity and the measures built on it


def _unreached_error(arrays: Arrays) -> Exception:
    import networkx as nx

    if arrays.directed:
        return nx.NetworkXError("Found infinite path length because the digraph is not strongly connected")
    return nx.NetworkXError("Found infinite path length because the graph is not connected")


def _eccentricities(G: Any, v: Any, weight: Any) -> dict:
    arrays = _arrays(G, weight, unweighted=weight is None)
    chosen = list(unwrap(G).nbunch_iter(v))  # networkx's order and its errors
    found = _summaries(arrays, arrays.indices(chosen))
    if (found.reached != arrays.order).any():
        raise _unreached_error(arrays)
    ints = arrays.int_lengths
    return {node: _length(value, ints) for node, value in zip(chosen, found.farthest.tolist())}


def eccentricity(G: Any, v: Any = None, sp: Any = None, weight: Any = None) -> Any:
    e = _eccentricities(G, v, weight)
    return e[v] if v in unwrap(G) else e


def diameter(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> Any:
    return max(_eccentricities(G, None, weight).values())


def radius(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> Any:
    return min(_eccentricities(G, None, weight).values())


def center(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> list:
    e = _eccentricities(G, None, weight)
    least = min(e.values())
    return [v for v in e if e[v] == least]


def periphery(G: Any, e: Any = None, usebounds: bool = False, weight: Any = None) -> list:
    e = _eccentricities(G, None, weight)
    most = max(e.values())
    return [v for v in e if e[v] == most]


# sums of lengths


def wiener_index(G: Any, weight: Any = None) -> float | int:
    arrays = _arrays(G, weight, unweighted=weight is None, sums=True)
    if not _connected(arrays):
        return float("inf")
    total = _total(arrays)
    return total if arrays.directed else total / 2


def _total(arrays: Arrays) -> float | int:
    """The sum of every length, as networkx's sum over all rows gives it."""
    found = _summaries(arrays, arrays.all_sources())
    if arrays.int_lengths:
        return sum(map(int, found.total.tolist()))
    if arrays.order == 1:
        return 0
    return math.fsum(found.total.tolist())


def average_shortest_path_length(G: Any, weight: Any = None, method: Any = None) -> float | int:
    import networkx as nx

    if method is None:
        method = "unweighted" if weight is None else "dijkstra"
    if method not in AVERAGE_METHODS:
        raise ValueError(f"method not supported: {method}")
    n = len(unwrap(G))
    if n == 1:
        return 0
    arrays = _arrays(G, weight, unweighted=method == "unweighted", sums=True)
    if not _connected(arrays):
        raise nx.NetworkXError("Graph is not strongly connected." if arrays.directed else "Graph is not connected.")
    return _total(arrays) / (n * (n - 1))


def barycenter(G: Any, weight: Any = None, attr: Any = None, sp: Any = None) -> list:
    import networkx as nx

    graph = unwrap(G)
    arrays = _arrays(G, weight, unweighted=weight is None, sums=True)
    found = _summaries(arrays, arrays.all_sources())
    n, ints = arrays.order, arrays.int_lengths
    smallest: float | int = float("inf")
    chosen: list[Hashable] = []
    for v, reached, total in zip(arrays.nodes, found.reached.tolist(), found.total.tolist()):
        if reached < n:
            raise nx.NetworkXNoPath(
                f"Input graph {graph} is disconnected, so every induced subgraph has infinite barycentricity."
            )
        value = _sum_of_row(total, reached, ints)
        if attr is not None:
            graph.nodes[v][attr] = value
        if value < smallest:
            smallest = value
            chosen = [v]
        elif value == smallest:
            chosen.append(v)
    if attr is not None:
        nx._clear_cache(graph)
    return chosen


def centroid(G: Any, weight: Any = None, attr: Any = None, sp: Any = None) -> list:
    """barycenter under its newer name, which takes an unweighted tree's own shortcut."""
    import networkx as nx

    graph = unwrap(G)
    if weight is None and attr is None and not graph.is_directed() and networkx_own(nx.is_tree)(graph):
        return networkx_own(nx.tree.centroid)(graph)
    return barycenter(G, weight, attr)


# centralities


def closeness_centrality(
    G: Any, u: Any = None, distance: Any = None, wf_improved: Any = True, *, sp: Any = None
) -> Any:
    arrays = _arrays(G, distance, unweighted=distance is None, sums=True).reversed()
    nodes = arrays.nodes if u is None else [u]
    found = _summaries(arrays, arrays.all_sources() if u is None else arrays.indices(nodes))
    n = arrays.order
    others = found.reached.astype(np.float64) - 1.0
    total = found.total
    closeness = np.zeros(len(nodes))
    if n > 1:
        some = total > 0.0
        with np.errstate(over="ignore"):  # inf, silently, as Python's division gives it
            closeness[some] = others[some] / total[some]
        if wf_improved:
            closeness[some] *= others[some] / (n - 1)
    if u is not None:
        return float(closeness[0])
    return dict(zip(nodes, closeness.tolist()))


def harmonic_centrality(G: Any, nbunch: Any = None, distance: Any = None, sources: Any = None) -> dict:
    arrays = _arrays(G, distance, unweighted=distance is None)
    graph = unwrap(G)
    # networkx's own sets: their order is the order of the answer's keys
    targets = set(graph.nbunch_iter(nbunch) if nbunch is not None else graph.nodes)
    origins = set(graph.nbunch_iter(sources) if sources is not None else graph.nodes)
    centrality: dict = {u: 0 for u in targets}
    if not targets or not origins:
        return centrality
    asked = list(targets)
    if len(origins) == arrays.order and not arrays.has_zero:
        # from every source: each target's sum over the lengths to it
        found = _summaries(arrays.reversed(), arrays.indices(asked))
        sums, terms = found.harmonic.tolist(), (found.reached - 1).tolist()
    else:
        sums, terms = _harmonic_by_rows(arrays, asked, list(origins))
    for u, value, count in zip(asked, sums, terms):
        if count:
            centrality[u] = value
    return centrality


def _harmonic_by_rows(arrays: Arrays, asked: list, origins: list) -> tuple[list[float], list[int]]:
    """Per node u of `asked`: the sum of 1/d(v, u) over `origins` v with 0 < d(v, u) < inf, and the count of terms.

    Searches from the smaller of the two sets: from `asked` on the reversed
    graph (summing each row over the origins' columns), or from `origins`
    (summing each column of the asked nodes over the rows).
    """
    n = arrays.order
    from_asked = len(asked) <= len(origins)
    searched, searched_arrays = (asked, arrays.reversed()) if from_asked else (origins, arrays)
    other = arrays.indices(origins if from_asked else asked)
    sources = arrays.indices(searched)
    per_block = max(min(BLOCK_BYTES // max(8 * n, 1), len(sources)), 1)
    count = -(-len(sources) // per_block)
    graph = searched_arrays.graph()

    def block(b: int) -> NDArray[np.float64]:
        part = sources[b * per_block : (b + 1) * per_block]
        out = np.empty((len(part), n))
        _native.distances(graph, part, None, out)
        return out

    sums = np.zeros(len(asked))
    terms = np.zeros(len(asked), dtype=np.int64)
    start = 0
    for lengths in _ahead.one_ahead(block, count):
        lengths = lengths[:, other]
        counted = (lengths != 0) & np.isfinite(lengths)
        with np.errstate(divide="ignore", over="ignore"):
            inverse = np.where(counted, 1.0 / lengths, 0.0)
        if from_asked:
            sums[start : start + len(lengths)] = inverse.sum(axis=1)
            terms[start : start + len(lengths)] = counted.sum(axis=1)
        else:
            sums += inverse.sum(axis=0)
            terms += counted.sum(axis=0)
        start += len(lengths)
    return sums.tolist(), terms.tolist()
