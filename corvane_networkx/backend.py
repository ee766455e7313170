"""The object networkx loads for the "corvane" backend.

networkx asks `can_run` first, with the caller's own arguments; a string
answer declines the call and networkx runs its own code. The graph is wrapped,
not converted, so that all work happens in the call itself.
"""

from __future__ import annotations

import inspect
from collections.abc import Callable
from typing import Any

from .graph import CorvaneGraph, cutoff_reason, edge_list, unwrap
from .lengths import labelled_rows
from .measures import (
    REASONS,
    average_shortest_path_length,
    center,
    closeness_centrality,
    diameter,
    eccentricity,
    forget_conversion,
    harmonic_centrality,
    periphery,
    radius,
    wiener_index,
)

__all__ = [
    "all_pairs_dijkstra_path_length",
    "average_shortest_path_length",
    "can_run",
    "center",
    "closeness_centrality",
    "convert_from_nx",
    "convert_to_nx",
    "diameter",
    "eccentricity",
    "harmonic_centrality",
    "periphery",
    "radius",
    "should_run",
    "wiener_index",
]


def convert_from_nx(graph: Any, *args: Any, **kwargs: Any) -> CorvaneGraph:
    return CorvaneGraph(graph)


def convert_to_nx(obj: Any, *, name: str | None = None) -> Any:
    return unwrap(obj)


def all_pairs_dijkstra_path_length(G: Any, cutoff: Any = None, weight: Any = "weight"):
    edges = edge_list(G, weight)
    if isinstance(edges, str):
        raise NotImplementedError(edges)
    if (reason := cutoff_reason(cutoff)) is not None:
        raise NotImplementedError(reason)
    forget_conversion(G)
    return labelled_rows(edges, cutoff)


def _all_pairs_reason(G: Any, cutoff: Any = None, weight: Any = "weight") -> str | None:
    reason = cutoff_reason(cutoff)
    if reason is None:
        edges = edge_list(G, weight)
        reason = edges if isinstance(edges, str) else None
    return reason


_REASONS: dict[str, Callable[..., str | None]] = {
    "all_pairs_dijkstra_path_length": _all_pairs_reason,
    **REASONS,
}
_SIGNATURES = {name: inspect.signature(globals()[name]) for name in _REASONS}


def can_run(name: str, args: tuple, kwargs: dict) -> bool | str:
    reasons = _REASONS.get(name)
    if reasons is None:
        return f"corvane does not implement {name}"
    try:
        bound = _SIGNATURES[name].bind(*args, **kwargs)
    except TypeError as error:
        return f"the arguments do not match: {error}"
    reason = reasons(*bound.args, **bound.kwargs)
    return True if reason is None else reason


def should_run(name: str, args: tuple, kwargs: dict) -> bool:
    return True
