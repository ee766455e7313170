"""The object networkx loads for the "corvane" backend.

networkx asks `can_run` first, with the caller's own arguments; a string
answer declines the call and networkx runs its own code. The graph is wrapped,
not converted, so that it is turned into arrays once, in the call itself.
"""

from __future__ import annotations

import functools
from collections.abc import Callable
from typing import Any

from . import measures, rows
from .graph import CorvaneGraph, forget_conversion, unwrap
from .served import SERVED

__all__ = [
    "all_pairs_dijkstra",
    "all_pairs_dijkstra_path",
    "all_pairs_dijkstra_path_length",
    "all_pairs_shortest_path",
    "all_pairs_shortest_path_length",
    "average_shortest_path_length",
    "barycenter",
    "can_run",
    "center",
    "centroid",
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

_SIGNATURES = {name: served.signature for name, served in SERVED.items()}


def _served(function: Callable) -> Callable:
    """The implementation as networkx calls it: first drops networkx's cached wrapper of the graph,
    which saves nothing (the graph is read in the call) and whose reuse warns."""

    @functools.wraps(function)
    def call(G: Any, *args: Any, **kwargs: Any) -> Any:
        forget_conversion(G)
        return function(G, *args, **kwargs)

    return call


# The functions served, each from the module SERVED names for it.
all_pairs_dijkstra_path_length = _served(rows.all_pairs_dijkstra_path_length)
all_pairs_shortest_path_length = _served(rows.all_pairs_shortest_path_length)
all_pairs_dijkstra_path = _served(rows.all_pairs_dijkstra_path)
all_pairs_dijkstra = _served(rows.all_pairs_dijkstra)
all_pairs_shortest_path = _served(rows.all_pairs_shortest_path)
eccentricity = _served(measures.eccentricity)
diameter = _served(measures.diameter)
radius = _served(measures.radius)
center = _served(measures.center)
periphery = _served(measures.periphery)
closeness_centrality = _served(measures.closeness_centrality)
harmonic_centrality = _served(measures.harmonic_centrality)
average_shortest_path_length = _served(measures.average_shortest_path_length)
wiener_index = _served(measures.wiener_index)
barycenter = _served(measures.barycenter)
centroid = _served(measures.centroid)


def convert_from_nx(graph: Any, *args: Any, **kwargs: Any) -> CorvaneGraph:
    return CorvaneGraph(graph)


def convert_to_nx(obj: Any, *, name: str | None = None) -> Any:
    return unwrap(obj)


def can_run(name: str, args: tuple, kwargs: dict) -> bool | str:
    served = SERVED.get(name)
    if served is None:
        return f"corvane does not serve {name}"
    try:
        bound = _SIGNATURES[name].bind(*args, **kwargs)
    except TypeError as error:
        return f"the arguments do not match: {error}"
    reason = served.reason(*bound.args, **bound.kwargs)
    return True if reason is None else reason


def should_run(name: str, args: tuple, kwargs: dict) -> bool:
    return True
