"""A graph's contraction hierarchy: built once, kept on the graph, pickled with it,
and the rule of when "auto" answers from it."""

from __future__ import annotations

import time
from dataclasses import dataclass, field
from typing import Any, Literal, NamedTuple, TypedDict

import numpy as np
from numpy.typing import NDArray

from corvane_graph import _native

Method = Literal["auto", "dijkstra", "hierarchy"]
METHODS: tuple[str, ...] = ("auto", "dijkstra", "hierarchy")

EXACT_LIMIT = 2.0**53
"""Whole weights whose sum stays below this add up exactly in any order."""

FULL_WORK = 2000.0
"""Witness-search work per node and arc that an asked-for build may spend (about
the cost of as many Dijkstra searches) before it declines."""

AUTO_SOURCES = 1000
"""Sources a question needs before "auto" builds a hierarchy for it: a build
costs about as much as a few hundred to a thousand searches."""

AUTO_SWEEP_SOURCES = 16
"""Sources a question needs before "auto" sweeps an existing hierarchy (one sweep
serves 8 sources; below two sweeps the searches are about as cheap)."""

AUTO_MAX_DEGREE = 5.0
"""Arcs per node above which "auto" does not try a build: road networks have 2-4,
and denser graphs fill in as they are contracted (random graphs with 8 decline)."""


class HierarchyStats(TypedDict):
    """What ``Graph.build_hierarchy`` reports."""

    built: bool
    """Whether the graph has a hierarchy now."""
    declined: str | None
    """Why the build declined ("not worth it: ..."), or None."""
    exact: bool
    """Whole weights summing below 2**53: plain sweeps give Dijkstra's lengths to the bit.
    On other weights the sweeps add each path's own weights in order and check every
    length against the graph's arcs, repairing what fails: Dijkstra's bits too, at 1.3 to
    2.3 times a plain sweep's cost."""
    nodes: int
    arcs: int
    shortcuts: int
    levels: int
    mean_upward_search: float
    """Nodes an upward search settles, on average over a sample of sources."""
    seconds: float
    """Wall time of the build."""


@dataclass(frozen=True)
class State:
    """A build's outcome: the hierarchy (a native capsule) or why there is none."""

    capsule: Any
    declined: str
    stats: tuple[Any, ...]
    seconds: float
    work_per_element: float
    exact_arcs: list[tuple[Any, str]] = field(default_factory=list, compare=False, repr=False)
    """Once asked for (weights not whole): the exact sweeps' arcs, or None and why they could not be made."""

    @property
    def exact(self) -> bool:
        return bool(self.stats[6])

    def report(self) -> HierarchyStats:
        nodes, arcs, shortcuts, levels, upward, _work, exact = self.stats
        return HierarchyStats(built=self.capsule is not None, declined=self.declined or None,
                              exact=bool(exact), nodes=int(nodes), arcs=int(arcs), shortcuts=int(shortcuts),
                              levels=int(levels), mean_upward_search=float(upward), seconds=self.seconds)


class Sweep(NamedTuple):
    """What a sweep runs on: the hierarchy, and for weights that are not whole the arcs
    of exact sweeps (None: plain sweeps are exact)."""

    hierarchy: Any
    exact: Any


def sweep(state: State, compact: _native.CompactGraph) -> Sweep:
    """The sweep of a built hierarchy, its exact arcs made on first need (ValueError when
    they cannot be: a shortcut whose halves are not in the hierarchy)."""
    if state.exact:
        return Sweep(state.capsule, None)
    if not state.exact_arcs:
        try:
            state.exact_arcs.append((_native.hierarchy_exact_arcs(compact, state.capsule), ""))
        except ValueError as error:
            state.exact_arcs.append((None, str(error)))
    made, why = state.exact_arcs[0]
    if made is None:
        raise ValueError(f"this graph's hierarchy cannot give exact lengths ({why})")
    return Sweep(state.capsule, made)


def build(compact: _native.CompactGraph, work_per_element: float) -> State:
    start = time.perf_counter()
    capsule, declined, stats = _native.build_hierarchy(compact, float(work_per_element))
    return State(capsule, declined, stats, time.perf_counter() - start, work_per_element)


def whole_weights(weights: NDArray[np.float64] | None) -> bool:
    """Whether every finite weight is a whole number and their sum is below 2**53
    (the rule the native build applies; an unweighted graph qualifies)."""
    if weights is None:
        return True
    finite = weights[np.isfinite(weights)]
    return bool(np.all(finite == np.floor(finite))) and float(finite.sum()) < EXACT_LIMIT


def method(value: object) -> Method:
    """`method` checked: one of "auto", "dijkstra", "hierarchy"."""
    if not isinstance(value, str):
        raise TypeError(f"method must be a str, not {type(value).__name__}")
    if value not in METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, METHODS))}, not {value!r}")
    return value  # type: ignore[return-value]


def parts(state: State) -> tuple[Any, ...]:
    """The hierarchy as picklable arrays (None when there is none)."""
    if state.capsule is None:
        return (None, state.declined, state.stats, state.seconds, state.work_per_element)
    _whole, stats, order, *rows = _native.hierarchy_parts(state.capsule)
    types = (np.uint64, np.uint32, np.float64, np.uint32)
    arrays = [np.frombuffer(order, dtype=np.uint32)]
    arrays += [np.frombuffer(row, dtype=types[i % 4]) for i, row in enumerate(rows)]
    return (arrays, state.declined, stats, state.seconds, state.work_per_element)


def from_parts(node_count: int, saved: tuple[Any, ...]) -> State:
    """A pickled hierarchy back, checked by the native code before any sweep trusts it."""
    arrays, declined, stats, seconds, work = saved
    stats = tuple(stats)
    if arrays is None:
        return State(None, str(declined), stats, float(seconds), float(work))
    types = (np.uint32, np.uint64, np.uint32, np.float64, np.uint32, np.uint64, np.uint32, np.float64, np.uint32)
    copies = [np.array(a, dtype=t, copy=True) for a, t in zip(arrays, types, strict=True)]
    capsule = _native.hierarchy_from_parts(node_count, bool(stats[6]), stats, *copies)
    return State(capsule, str(declined), stats, float(seconds), float(work))
