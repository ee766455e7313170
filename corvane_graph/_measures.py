"""networkx's closeness, harmonic centrality and eccentricity, from `Graph.summaries`.

The formulas take the per-source summaries (nodes reached, sum of lengths,
largest length, sum of reciprocals), wherever they were computed: here on one
machine, or in blocks on a Dask cluster by `corvane_graph.dask`, which uses
the same functions. No row of lengths is stored, except to sum the
reciprocals of the few sources that reach another node at length 0.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from corvane_graph._graph import Graph


def _graph(graph: object, measure: str) -> Graph:
    """TypeError for anything but a Graph (a networkx graph would fail on a missing attribute)."""
    if not isinstance(graph, Graph):
        raise TypeError(f"{measure} takes a corvane_graph.Graph, not {type(graph).__name__}"
                        + (" (Graph.from_networkx(G) makes one)" if hasattr(graph, "is_directed") else ""))
    return graph


def inward(graph: Graph) -> Graph:
    """The graph whose searches from u give the lengths *to* u (networkx's closeness and harmonic)."""
    return graph.reversed() if graph.directed else graph


def closeness_of(reached: NDArray[Any], total: NDArray[np.float64], n: int, wf_improved: bool
                 ) -> NDArray[np.float64]:
    """networkx's closeness from the summaries of searches on `inward(graph)`.

    (r - 1) / total, with r the nodes reached (u included), times
    (r - 1) / (n - 1) when `wf_improved`; 0 when total is 0 (an isolated
    node, or one reached only at length 0) or n is 1.
    """
    others = np.asarray(reached, dtype=np.float64) - 1.0
    closeness = np.zeros(len(others))
    if n > 1:
        some = np.asarray(total) > 0.0
        closeness[some] = others[some] / total[some]
        if wf_improved:
            closeness[some] *= others[some] / (n - 1)
    return closeness


def harmonic_of(harmonic: NDArray[np.float64], graph: Graph, names: NDArray[Any], cutoff: float | None
                ) -> NDArray[np.float64]:
    """networkx 3.x's harmonic centrality from the summaries of searches on `graph` (= `inward(...)`).

    The summaries add 1/0 = inf for another node at length 0, where networkx
    skips that pair: the sources with an infinite sum (`names`, the nodes of
    the entries) have their reciprocals summed again from their rows, over
    the lengths that are neither 0 nor inf.
    """
    value = np.array(harmonic, dtype=np.float64, copy=True)
    again = np.flatnonzero(np.isinf(value))
    if len(again):
        sums = [np.sum(1.0 / row[(row > 0) & np.isfinite(row)])
                for _, block in graph.iter_distances(np.asarray(names)[again], cutoff=cutoff)
                for row in block]
        value[again] = sums
    return value


def eccentricity_of(reached: NDArray[Any], farthest: NDArray[np.float64], n: int) -> NDArray[np.float64]:
    """The largest length from each source, inf for a source that does not reach every node."""
    return np.where(np.asarray(reached) == n, farthest, np.inf)


def _names(graph: Graph, sources: object) -> NDArray[Any]:
    """The nodes of the answer's entries: every node, or `sources` as the graph names them."""
    if sources is None:
        return graph.nodes
    return graph.nodes[graph._sources(sources)]


def closeness_centrality(graph: Graph, *, wf_improved: bool = True, sources: ArrayLike | None = None,
                         cutoff: float | None = None) -> NDArray[np.float64]:
    """networkx's ``closeness_centrality`` of every node (or of ``sources``), as a float64 array.

    Entry i is the node ``graph.nodes[i]`` (or ``sources[i]``). From the
    lengths d(v, u) of the r - 1 other nodes v that reach u (on a directed
    graph, the lengths *to* u, as networkx takes them):
    C(u) = (r - 1) / sum d(v, u), times (r - 1) / (n - 1) when ``wf_improved``
    (Wasserman and Faust's scaling for graphs of several components). A node
    that nothing reaches, or that is reached only at length 0, gets 0. With
    ``cutoff``, only the nodes within it count (networkx has no cutoff here).
    An unweighted graph gives networkx's hop-count closeness (``distance=None``).
    An edge of infinite length reaches nothing here, where networkx would
    count its end at length inf (and give 0).
    """
    graph = _graph(graph, "closeness_centrality")
    table = inward(graph).summaries(sources, cutoff=cutoff)
    return closeness_of(table["reached"], table["total"], graph.num_nodes, wf_improved)


def harmonic_centrality(graph: Graph, *, sources: ArrayLike | None = None, cutoff: float | None = None
                        ) -> NDArray[np.float64]:
    """networkx 3.x's ``harmonic_centrality`` of every node (or of ``sources``), as a float64 array.

    H(u) = sum of 1 / d(v, u) over the other nodes v that reach u (within
    ``cutoff``); on a directed graph the lengths *to* u, as networkx takes
    them. A pair at length 0 (edges of length 0) is skipped, as networkx
    3.x does. ``sources`` chooses the nodes u whose centrality is computed:
    networkx's ``nbunch``, not its ``sources`` (every node v counts here).
    """
    graph = _graph(graph, "harmonic_centrality")
    reverse = inward(graph)
    names = _names(graph, sources)  # read once: an iterator of sources is used up after this
    table = reverse.summaries(None if sources is None else names, cutoff=cutoff)
    if not np.isinf(table["harmonic"]).any():
        return table["harmonic"]
    return harmonic_of(table["harmonic"], reverse, names, cutoff)


def eccentricity(graph: Graph, *, sources: ArrayLike | None = None, cutoff: float | None = None
                 ) -> NDArray[np.float64]:
    """networkx's ``eccentricity`` of every node (or of ``sources``), as a float64 array.

    The largest length from u to any node (on a directed graph, the lengths
    *from* u, as networkx takes them). A node that does not reach every node
    (within ``cutoff``) gets inf, where networkx raises.
    """
    graph = _graph(graph, "eccentricity")
    table = graph.summaries(sources, cutoff=cutoff)
    return eccentricity_of(table["reached"], table["farthest"], graph.num_nodes)
