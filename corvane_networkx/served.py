"""The one table of what the backend serves: per function, its cheap decline rules and their documentation.

networkx asks `can_run` with the caller's own arguments before anything is
converted: the rules here look only at the arguments and the graph's kind,
never at its edges. What only the edges can tell (NaN, negative or mixed
weights, ...) is found while the graph is turned into arrays, and the call
then raises NotImplementedError with the reason.

This module imports neither networkx nor numpy nor the extension: networkx
reads the documentation while it is itself being imported.
"""

from __future__ import annotations

import inspect
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

EXACT_INT = 2**53

ALWAYS = (
    "Graph, DiGraph, MultiGraph and MultiDiGraph are served. Declined (networkx then runs "
    "its own code): weights given as a function, weights that are not all ints or all "
    "floats (a missing weight is the int 1; numpy scalars, Fraction, Decimal and complex "
    "are declined), NaN or negative weights (networkx raises its own error), int weights "
    "whose lengths or sums could pass 2**53, and a None weight among parallel edges."
)


@dataclass(frozen=True)
class Served:
    module: str  # where the implementation lives in this package
    reason: Callable[..., str | None]  # the cheap rules, with networkx's signature
    docs: str  # what is served and declined beyond ALWAYS

    @property
    def signature(self) -> inspect.Signature:
        return inspect.signature(self.reason)


def _graph(G: Any) -> Any:
    return G.graph if getattr(G, "__networkx_backend__", None) == "corvane" else G


def _null(G: Any) -> str | None:
    return "the graph has no nodes: networkx answers the null graph itself" if len(_graph(G)) == 0 else None


def _weight(G: Any, weight: Any, *, read: bool = True) -> str | None:
    """`read`: networkx's own code reads the weight of an edge it meets (a weighted search)."""
    if callable(weight):
        return "the weight is given as a function"
    try:
        hash(weight)
    except TypeError:
        # Served where networkx's own code meets an edge: its TypeError is raised
        # (by networkx's dispatcher, converting the graph, or by reading the weight).
        if not read or _graph(G).number_of_edges() == 0:
            return f"the weight, a {type(weight).__name__}, is not hashable and networkx never reads it here"
    return None


def _cutoff(cutoff: Any, *, levels: bool = False) -> str | None:
    """`levels`: the cutoff is compared with breadth-first levels, where any int will do."""
    if cutoff is None or type(cutoff) is float:
        return None
    if type(cutoff) not in (int, bool):
        return f"the cutoff is a {type(cutoff).__name__}, not an int or a float"
    if not levels and abs(cutoff) > EXACT_INT:
        return "the cutoff is an int too large for a double"
    return None


def _first(*reasons: str | None) -> str | None:
    return next((reason for reason in reasons if reason is not None), None)


def _all_pairs_dijkstra(G: Any, cutoff: Any = None, weight: Any = "weight") -> str | None:
    return _first(_weight(G, weight), _cutoff(cutoff))


def _all_pairs_shortest(G: Any, cutoff: Any = None) -> str | None:
    return _cutoff(cutoff, levels=True)


def _eccentricity(G: Any, v: Any = None, sp: Any = None, weight: Any = None) -> str | None:
    return _first(_null(G), _weight(G, weight), "lengths are given in `sp`" if sp is not None else None)


def _extrema(G: Any, e: Any = None, usebounds: Any = False, weight: Any = None) -> str | None:
    bounds = usebounds is True and not _graph(G).is_directed()
    return _first(
        _null(G),
        _weight(G, weight),
        "eccentricities are given in `e`" if e is not None else None,
        "usebounds=True: networkx's extrema bounding searches from few nodes" if bounds and e is None else None,
    )


def _closeness(G: Any, u: Any = None, distance: Any = None, wf_improved: Any = True, *, sp: Any = None) -> str | None:
    missing = u is not None and u not in _graph(G)  # networkx's `in` is False for unhashable u
    return _first(
        _null(G),
        _weight(G, distance),
        "lengths are given in `sp`" if sp is not None else None,
        "u is not a node: networkx raises its own error" if missing else None,
    )


def _harmonic(G: Any, nbunch: Any = None, distance: Any = None, sources: Any = None) -> str | None:
    return _first(_null(G), _weight(G, distance))


AVERAGE_METHODS = ("unweighted", "dijkstra", "bellman-ford", "floyd-warshall", "floyd-warshall-numpy")  # networkx's


def _average(G: Any, weight: Any = None, method: Any = None) -> str | None:
    if method is not None and method not in AVERAGE_METHODS:
        return None  # networkx's own ValueError, raised before anything else
    unserved = method not in (None, "unweighted", "dijkstra")
    read = method == "dijkstra" or (method is None and weight is not None)
    return _first(_null(G), _weight(G, weight, read=read), f"method={method!r}" if unserved else None)


def _wiener(G: Any, weight: Any = None) -> str | None:
    return _first(_null(G), _weight(G, weight))


def _barycenter(G: Any, weight: Any = None, attr: Any = None, sp: Any = None) -> str | None:
    return _first(_null(G), _weight(G, weight), "lengths are given in `sp`" if sp is not None else None)


_MEASURE = (
    "One summary per source node is folded in native code (nodes reached, sum of lengths, "
    "largest length, sum of reciprocals); no row is stored. Unweighted calls run breadth-first "
    "searches. Declined also for infinite weights, float weights whose lengths or sums of lengths "
    "could overflow to inf (networkx counts a node reached at inf), and the null graph."
)
_EXTREMA = "Declined when `e` is given, or with usebounds=True on an undirected graph. " + _MEASURE
_BARYCENTER = (
    "Declined when `sp` is given. Writes `attr` to the nodes only when asked to, as networkx "
    "does; the sums are networkx's to the bit. " + _MEASURE
)
_ROWS = (
    "A generator, like networkx's, which reads the graph on its first next(): rows are searched "
    "block by block on the worker pool, at most one block ahead of the caller, so memory stays "
    "at a few blocks; each row lists its nodes in the order networkx's search finishes them. "
    "Declined when a neighbour dict keys a node by an object that shows differently from the "
    "node's own key (True for 1, 1.0 for 1, a numpy int for an int: networkx's rows show the "
    "neighbour's key), and for cutoffs that are not int or float"
)

_PATHS = (
    "A generator, like networkx's, which reads the graph on its first next(): rows are searched "
    "block by block on the worker pool, at most one block ahead of the caller, each block sized "
    "by the paths of the rows before it (about 64 MiB of dicts and lists), so memory stays at a "
    "few blocks. Each path is a new list, the one networkx's own search finds (of paths of equal "
    "length, the first found), and each dict lists its nodes in networkx's order. Declined when "
    "a neighbour dict keys a node by an object that shows differently from the node's own key "
    "(networkx's paths show the neighbour's key), and for cutoffs that are not int or float"
)

SERVED: dict[str, Served] = {
    "all_pairs_dijkstra_path_length": Served(
        "rows", _all_pairs_dijkstra, _ROWS + ", and for int cutoffs beyond 2**53."
    ),
    "all_pairs_shortest_path_length": Served("rows", _all_pairs_shortest, _ROWS + "."),
    "all_pairs_dijkstra_path": Served(
        "rows", _all_pairs_dijkstra, _PATHS + ", and for int cutoffs beyond 2**53."
    ),
    "all_pairs_dijkstra": Served(
        "rows", _all_pairs_dijkstra, _PATHS + ", and for int cutoffs beyond 2**53. Yields "
        "(node, (lengths, paths)) as networkx does."
    ),
    "all_pairs_shortest_path": Served("rows", _all_pairs_shortest, _PATHS + "."),
    "eccentricity": Served(
        "measures", _eccentricity, "Declined when `sp` is given. With `v`, searches from those nodes only. " + _MEASURE
    ),
    "diameter": Served("measures", _extrema, _EXTREMA),
    "radius": Served("measures", _extrema, _EXTREMA),
    "center": Served("measures", _extrema, _EXTREMA),
    "periphery": Served("measures", _extrema, _EXTREMA),
    "closeness_centrality": Served(
        "measures",
        _closeness,
        "Declined when `sp` is given or `u` is not a node. Directed graphs use the lengths to "
        "each node, as networkx does; the sums are networkx's to the bit. " + _MEASURE,
    ),
    "harmonic_centrality": Served(
        "measures",
        _harmonic,
        "`nbunch` and `sources` are served: with every node as a source no row is stored, "
        "otherwise (or with zero-length edges) the rows of the smaller of the two sets are "
        "summed in dense blocks. Sums may differ from networkx's in the last bit. " + _MEASURE,
    ),
    "average_shortest_path_length": Served(
        "measures",
        _average,
        "Declined for method='bellman-ford' and the Floyd-Warshall methods; an unknown method "
        "raises networkx's ValueError. Sums of float "
        "lengths may differ from networkx's in the last bit. " + _MEASURE,
    ),
    "wiener_index": Served(
        "measures", _wiener, "Sums of float lengths may differ from networkx's in the last bit. " + _MEASURE
    ),
    "barycenter": Served("measures", _barycenter, _BARYCENTER),
    "centroid": Served("measures", _barycenter, _BARYCENTER),
}
