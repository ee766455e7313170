"""The arguments of the cluster functions, checked on the client before any work.

The rules are the graph's own (`corvane_graph._intake` and the graph's source
lookup), so that a call on the cluster accepts and refuses what the same call
on one machine does.
"""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike, NDArray

from corvane_graph import Graph, _intake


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


def source_ids(graph: Graph, sources: ArrayLike | None) -> NDArray[np.uint32]:
    """The source ids (None: every node) as a fresh uint32 array, every one a node of `graph`."""
    if sources is None:
        return np.array(graph.nodes, dtype=np.uint32)
    return np.array(graph.nodes[graph._sources(sources)], dtype=np.uint32)  # the graph's own rule
