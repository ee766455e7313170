"""From a networkx graph to the engine's edge list, or the reason it cannot be.

The engine takes `(u, v, weight)` with node ids in 0..2**32-1 and answers in
floats. A graph whose nodes are all such ints is passed as it is; any other is
numbered densely in its node order and the answers are mapped back.
"""

from __future__ import annotations

import math
from collections.abc import Hashable
from dataclasses import dataclass
from typing import Any

LARGEST_ID = 2**32 - 1
EXACT_INT = 2**53  # ints below this survive a trip through a double


class CorvaneGraph:
    """A networkx graph handed to the backend: nothing is converted before the call."""

    __networkx_backend__ = "corvane"

    def __init__(self, graph: Any) -> None:
        self.graph = graph

    def is_directed(self) -> bool:
        return self.graph.is_directed()

    def is_multigraph(self) -> bool:
        return self.graph.is_multigraph()

    def __len__(self) -> int:
        return len(self.graph)


def unwrap(graph: Any) -> Any:
    return graph.graph if isinstance(graph, CorvaneGraph) else graph


@dataclass(slots=True)
class EdgeList:
    nodes: list[Hashable]  # the graph's nodes in its own order
    labelled: bool  # False: node ids are the nodes themselves
    edges: list[tuple[int, int, Any]]
    int_lengths: bool  # every weight is an int: lengths are ints as well


def weight_reason(weight: Any) -> str | None:
    if weight is None or isinstance(weight, str):
        return None
    if callable(weight):
        return "the weight is given as a function"
    return f"the weight attribute name {weight!r} is not a string"


def cutoff_reason(cutoff: Any) -> str | None:
    if cutoff is None or type(cutoff) is float:
        return None
    if type(cutoff) in (int, bool):
        if -EXACT_INT <= cutoff <= EXACT_INT:
            return None
        return "the cutoff is an int too large for a double"
    return f"the cutoff is a {type(cutoff).__name__}"


def edge_list(graph: Any, weight: str | None) -> EdgeList | str:
    """The edges with their effective weights, or why the engine cannot serve the graph."""
    graph = unwrap(graph)
    if graph.is_directed():
        return "the graph is directed"
    if (reason := weight_reason(weight)) is not None:
        return reason
    nodes = list(graph)
    labelled = not all(type(n) is int and 0 <= n <= LARGEST_ID for n in nodes)
    index: dict[Hashable, int] | None = {n: i for i, n in enumerate(nodes)} if labelled else None
    multigraph = graph.is_multigraph()
    edges: list[tuple[int, int, Any]] = []
    append = edges.append
    seen_floats = seen_ints = False
    largest = 0
    done: set[Hashable] = set()
    for u, neighbours in graph._adj.items():
        iu = index[u] if index is not None else u
        for v, data in neighbours.items():
            if v in done:
                continue
            if weight is None:
                w: Any = 1
            elif multigraph:
                values = [d.get(weight, 1) for d in data.values()]
                if None in values:
                    return "a parallel edge has the weight None"
                for value in values:
                    if (reason := _value_reason(value)) is not None:
                        return reason
                w = min(values)
            else:
                w = data.get(weight, 1)
                if w is None:
                    continue  # networkx treats the edge as absent
                if (reason := _value_reason(w)) is not None:
                    return reason
            if type(w) is float:
                seen_floats = True
            else:
                seen_ints = True
                largest = max(largest, w)
            append((iu, index[v] if index is not None else v, w))
        done.add(u)
    if seen_floats and seen_ints:
        return "the weights mix ints and floats"
    if seen_ints and largest * max(len(nodes) - 1, 1) >= EXACT_INT:
        return "int lengths could exceed 2**53"
    return EdgeList(nodes, labelled, edges, not seen_floats)


def _value_reason(w: Any) -> str | None:
    kind = type(w)
    if kind is float:
        if math.isnan(w):
            return "a weight is NaN"
    elif kind is not int and kind is not bool:
        return f"a weight is a {kind.__name__}, not an int or a float"
    if w < 0:
        return "a weight is negative"
    return None
