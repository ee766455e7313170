"""The arguments of the cluster functions, checked on the client before any work.

The rules are the graph's own (`corvane_graph._intake` and the graph's source
lookup), so that a call on the cluster accepts and refuses what the same call
on one machine does.
"""

from __future__ import annotations

from typing import Any

import numpy as np
from numpy.typing import NDArray

from corvane_graph import Graph, _hierarchy, _intake
from corvane_graph._hierarchy import Method


def graph(value: object) -> Graph:
    if not isinstance(value, Graph):
        raise TypeError(f"graph must be a corvane_graph.Graph, not {type(value).__name__}")
    return value


def cutoff(value: object) -> float | None:
    """None or a real number >= 0; an infinite cutoff is None."""
    return _intake.cutoff(value)


def rows(value: object, name: str = "rows", optional: bool = True) -> int | None:
    """An integer >= 1, or None when `optional`."""
    if value is None:
        if optional:
            return None
        raise TypeError(f"{name} must be an integer, not None")
    try:
        return _intake.row_count(value)
    except (TypeError, ValueError) as error:
        raise type(error)(str(error).replace("rows", name, 1)) from None


def source_ids(graph: Graph, sources: object) -> NDArray[Any]:
    """The sources (None: every node) as the graph names them, in a fresh array: uint32 ids, or the
    labels of a graph of labels; every one a node of `graph`, by the graph's own rule."""
    if sources is None:
        return np.array(graph.nodes, copy=True)
    return graph.nodes[graph._sources(sources)]


def int_ids(graph: Graph, what: str) -> None:
    """TypeError for a graph of labels where only int ids can be written (a Parquet column of uint32)."""
    if graph.nodes.dtype != np.uint32:
        raise TypeError(f"{what} writes uint32 node ids: this graph's nodes are labels "
                        "(build it from int ids, e.g. pandas.factorize of the labels)")


def method(value: object) -> Method:
    """"auto", "dijkstra" or "hierarchy", by the graph's own rule."""
    return _hierarchy.method(value)


def target_ids(graph: Graph, targets: object) -> NDArray[Any] | None:
    """The targets as the graph names them (a fresh array), or None for every node."""
    if targets is None:
        return None
    return graph.nodes[graph._targets(targets)]


def ahead(graph: Graph, method: Method, sources: int, cutoff: float | None) -> Method:
    """The method the workers are told, after building here what the whole question asks for.

    The hierarchy is built on the client, where the whole question is known
    ("hierarchy", or "auto" for enough sources), and is scattered with the
    graph: a worker sees only its block of sources and must never build one
    (each would, at the cost of hundreds of searches). A graph left without
    one is searched with Dijkstra's on the workers, as "auto" would choose.
    """
    graph._hierarchy_for(method, sources, cutoff)  # ValueError for "hierarchy" when the build declines
    return method if graph.has_hierarchy else "dijkstra"
