"""The object networkx loads for the "corvane" backend.

networkx asks `can_run` first, with the caller's own arguments; a string
answer declines the call and networkx runs its own code. The graph is wrapped,
not converted, so that it is turned into arrays once, in the call itself.
"""

from __future__ import annotations

import functools
from collections.abc import Callable
from importlib import import_module
from typing import Any

from .graph import CorvaneGraph, forget_conversion, unwrap
from .served import SERVED

__all__ = ["can_run", "convert_from_nx", "convert_to_nx", "should_run"]
__all__.extend(SERVED)

_SIGNATURES = {name: served.signature for name, served in SERVED.items()}



def _served(function: Callable) -> Callable:
    """The implementation as networkx calls it: first drops networkx's cached wrapper of the graph,
    which saves nothing (the graph is read in the call) and whose reuse warns."""

    @functools.wraps(function)
    def call(G: Any, *args: Any, **kwargs: Any) -> Any:
        forget_conversion(G)
        return function(G, *args, **kwargs)

    return call


for _name, _entry in SERVED.items():
    globals()[_name] = _served(getattr(import_module(f".{_entry.module}", __package__), _name))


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
