"""From a networkx graph to the compact arrays the native searches read.

Each node's arcs are laid out in the graph's own adjacency order, not sorted:
a search that breaks ties by push order then finishes nodes in the order
networkx's own search does, and the rows come out in networkx's order.

A graph whose answers would not be networkx's exactly is declined with the
reason (`Declined`, a NotImplementedError: networkx then runs its own code).
"""

from __future__ import annotations

import math
import operator
from collections.abc import Hashable, Iterator
from dataclasses import dataclass, field
from itertools import chain
from typing import Any

import numpy as np
from numpy.typing import NDArray

from corvane_graph import Graph

from . import _native

EXACT_INT = 2**53  # ints up to this survive a trip through a double


class Declined(NotImplementedError):
    """The backend cannot give networkx's exact answer; the message says why."""


class CorvaneGraph:
    """A networkx graph handed to the backend: nothing is converted before the call.

    It answers the few questions networkx's dispatcher asks of a backend graph.
    """

    __networkx_backend__ = "corvane"

    def __init__(self, graph: Any) -> None:
        self.graph = graph

    def is_directed(self) -> bool:
        return self.graph.is_directed()

    def is_multigraph(self) -> bool:
        return self.graph.is_multigraph()

    def number_of_nodes(self) -> int:
        return self.graph.number_of_nodes()

    def number_of_edges(self) -> int:
        return self.graph.number_of_edges()

    @property
    def edges(self) -> Any:
        return self.graph.edges

    def __iter__(self) -> Any:
        return iter(self.graph)

    def __contains__(self, node: object) -> bool:
        return node in self.graph

    def __len__(self) -> int:
        return len(self.graph)


def unwrap(graph: Any) -> Any:
    return graph.graph if isinstance(graph, CorvaneGraph) else graph


def forget_conversion(graph: Any) -> None:
    """Drops networkx's cached wrapper of `graph`: it saves nothing, and reusing it warns."""
    cache = getattr(unwrap(graph), "__networkx_cache__", None)
    if cache:
        cache.get("backends", {}).pop("corvane", None)


@dataclass(slots=True, eq=False)
class Arrays:
    """One graph as the native searches read it, with what the answers' types depend on."""

    nodes: list[Hashable]  # the graph's nodes in its own order: index i is nodes[i]
    offsets: NDArray[np.uint64]
    targets: NDArray[np.uint32]
    weights: NDArray[np.float64] | None  # None: every arc has length 1
    directed: bool
    int_lengths: bool  # every length is an int (int weights, or none at all)
    largest_length: float  # no length exceeds this
    has_zero: bool = False  # an arc of length 0: two nodes may be at length 0
    has_inf: bool = False  # an arc of infinite length
    # Every arc, also those left out for a None weight, which networkx's
    # connectivity checks still count: (offsets, targets), or None when none was left out.
    structure: tuple[NDArray[np.uint64], NDArray[np.uint32]] | None = None
    _index: dict[Hashable, int] | None = field(default=None, repr=False)
    _graph: _native.CompactGraph | None = field(default=None, repr=False)
    _structure_graph: _native.CompactGraph | None = field(default=None, repr=False)
    _whole_graph: Graph | None = field(default=None, repr=False)

    @property
    def order(self) -> int:
        return len(self.nodes)

    def graph(self) -> _native.CompactGraph:
        """The native graph every search of these arrays reads, made once, on first use."""
        if self._graph is None:
            self._graph = _native.CompactGraph(self.offsets, self.targets, self.weights)
        return self._graph

    def structure_graph(self) -> _native.CompactGraph:
        """The native graph of every arc (`structure`), each of length 1, made once, on first use."""
        if self._structure_graph is None:
            offsets, targets = self.structure or (self.offsets, self.targets)
            self._structure_graph = _native.CompactGraph(offsets, targets, None)
        return self._structure_graph

    def whole_graph(self) -> Graph:
        """The arcs as a corvane_graph Graph whose node i is node i here, each arc as it is, made once,
        on first use: its summaries take a contraction hierarchy where one pays."""
        if self._whole_graph is None:
            self._whole_graph = Graph.from_csr(self.offsets, self.targets, self.weights)
        return self._whole_graph

    def indices(self, chosen: list[Hashable]) -> NDArray[np.uint32]:
        """The node indices of `chosen` (nodes of the graph), in their order."""
        if self._index is None:
            self._index = dict(zip(self.nodes, range(len(self.nodes))))
        return np.fromiter(map(self._index.__getitem__, chosen), dtype=np.uint32, count=len(chosen))

    def all_sources(self) -> NDArray[np.uint32]:
        return np.arange(self.order, dtype=np.uint32)

    def reversed(self) -> Arrays:
        """The graph with every arc turned around (itself when undirected); arc order is not kept."""
        if not self.directed:
            return self
        offsets, targets, order = _reverse(self.offsets, self.targets, self.order)
        structure = None
        if self.structure is not None:
            all_offsets, all_targets, _ = _reverse(*self.structure, self.order)
            structure = (all_offsets, all_targets)
        return Arrays(
            self.nodes,
            offsets,
            targets,
            None if self.weights is None else self.weights[order],
            True,
            self.int_lengths,
            self.largest_length,
            self.has_zero,
            self.has_inf,
            structure,
            self._index,
        )


def _reverse(
    offsets: NDArray[np.uint64], targets: NDArray[np.uint32], n: int
) -> tuple[NDArray[np.uint64], NDArray[np.uint32], NDArray[np.intp]]:
    tails = np.repeat(np.arange(n, dtype=np.uint32), np.diff(offsets).astype(np.intp))
    order = np.argsort(targets, kind="stable")
    counts = np.bincount(targets, minlength=n)
    reversed_offsets = np.zeros(n + 1, dtype=np.uint64)
    np.cumsum(counts, out=reversed_offsets[1:])
    return reversed_offsets, tails[order], order


def to_arrays(G: Any, weight: Any, *, unweighted: bool) -> Arrays:
    """The arrays of `G` with the edge lengths networkx's searches would use.

    `unweighted`: every edge has length 1 (networkx's breadth-first search).
    Otherwise an edge's length is its attribute `weight` (any key, None
    included), 1 when missing; the least over parallel edges of a multigraph;
    an edge whose length is None is left out, as networkx's Dijkstra leaves it.
    Raises Declined when the lengths would not be networkx's exactly.
    """
    graph = unwrap(G)
    adj = graph._adj  # a directed graph's successors
    nodes = list(adj)
    n = len(nodes)
    rows = neighbour_rows(adj)
    offsets = np.zeros(n + 1, dtype=np.uint64)
    np.cumsum(np.fromiter(map(len, rows), dtype=np.uint64, count=n), out=offsets[1:])
    arcs = int(offsets[-1])
    heads: Iterator[Any] = chain.from_iterable(rows)
    if not all(type(node) is int for node in nodes) or nodes != list(range(n)):
        heads = map(dict(zip(nodes, range(n))).__getitem__, heads)
    targets = np.fromiter(heads, dtype=np.uint32, count=arcs)
    directed = graph.is_directed()
    if unweighted:
        return Arrays(nodes, offsets, targets, None, directed, True, float(max(n - 1, 0)))

    if graph.is_multigraph():
        values = [_least(parallel, weight) for nbrs in rows for parallel in nbrs.values()]
    else:
        values = [data.get(weight, 1) for nbrs in rows for data in nbrs.values()]
    kinds = set(map(type, values))
    structure = None
    if type(None) in kinds:
        kinds.discard(type(None))
        keep = np.fromiter((value is not None for value in values), dtype=bool, count=arcs)
        structure = (offsets, targets)
        kept = np.zeros(arcs + 1, dtype=np.uint64)
        np.cumsum(keep, out=kept[1:])
        offsets, targets = kept[offsets], targets[keep]
        values = [value for value in values if value is not None]
    if kinds <= {int, bool}:
        return _int_arrays(nodes, offsets, targets, directed, values, structure)
    if kinds == {float}:
        return _float_arrays(nodes, offsets, targets, directed, values, structure)
    if float in kinds and kinds & {int, bool}:
        raise Declined("the weights mix ints and floats (a missing weight is the int 1)")
    odd = next(kind for kind in kinds if kind not in (int, bool, float))
    raise Declined(f"a weight is a {odd.__name__}, not an int or a float")


def neighbour_rows(adj: Any) -> list:
    """Each node's neighbours as a mapping whose len() is what its iteration yields.

    A filtered view's rows (an edge subgraph of a multigraph, a restricted view
    hiding every parallel edge between two nodes) count in len() neighbours
    their iteration leaves out: those are copied into dicts.
    """
    return [row if isinstance(row, dict) else dict(row) for row in adj.values()]


def check_neighbour_keys(G: Any) -> None:
    """Declines when a neighbour is keyed by an object that shows differently from the node's own key.

    networkx's rows take their keys from the neighbour dicts (after
    `G.add_node(1); G.add_edge(True, 2)` the row of 2 is `{2: 0, True: 1}`);
    the native rows label every node with the graph's own key. The common
    graphs are cleared by passes in C over the keys' types: equal objects
    of the types in _PLAIN are of one type, and show the same.
    """
    adj = unwrap(G)._adj
    nodes = list(adj)
    rows = neighbour_rows(adj)
    kinds, head_kinds = set(map(type, nodes)), set(map(type, chain.from_iterable(rows)))
    if kinds | head_kinds <= _PLAIN:
        return
    if kinds | head_kinds == {tuple} and (
        set(map(type, chain.from_iterable(nodes))) | set(map(type, chain.from_iterable(chain.from_iterable(rows))))
        <= _PLAIN
    ):
        return  # equal tuples hold equal elements, each of a type in _PLAIN
    heads = list(chain.from_iterable(rows))
    owners = list(map(dict(zip(nodes, nodes)).__getitem__, heads))  # each head's node, by its own key
    if all(map(operator.is_, heads, owners)):
        return
    for head, node in zip(heads, owners):
        if not _alike(head, node):
            raise Declined(f"a neighbour is keyed {head!r} where the node's own key is {node!r}")


_PLAIN = frozenset((int, str, bytes))  # two equal objects of one of these types show the same


def _alike(a: Any, b: Any) -> bool:
    """Whether two equal keys show the same (identity aside); False when unsure."""
    if a is b:
        return True
    kind = type(a)
    if kind is not type(b):
        return False
    if kind in _PLAIN:
        return True
    if kind is float:
        return math.copysign(1.0, a) == math.copysign(1.0, b)  # 0.0 == -0.0
    if kind is tuple:
        return len(a) == len(b) and all(map(_alike, a, b))
    return False


def networkx_own(function: Any) -> Any:
    """networkx's own code of a dispatchable function, which never goes back to a backend."""
    return getattr(function, "orig_func", function)


def _least(parallel: dict, weight: Any) -> Any:
    """The length networkx's Dijkstra gives a multigraph's parallel edges: the least one."""
    values = [data.get(weight, 1) for data in parallel.values()]
    if len(values) == 1:
        return values[0]
    for value in values:
        if type(value) not in (int, bool, float) or math.isnan(value):
            # networkx's min() would raise, or pick by position around a NaN
            raise Declined(f"a parallel edge has the weight {value!r}")
    return min(values)


def _int_arrays(
    nodes: list[Hashable],
    offsets: NDArray[np.uint64],
    targets: NDArray[np.uint32],
    directed: bool,
    values: list[int],
    structure: tuple[NDArray[np.uint64], NDArray[np.uint32]] | None,
) -> Arrays:
    largest = max(values, default=0)
    if min(values, default=0) < 0:
        raise Declined("a weight is negative")
    bound = min(largest * max(len(nodes) - 1, 0), sum(values))
    if bound >= EXACT_INT:
        raise Declined("int lengths could exceed 2**53")
    weights = np.array(values, dtype=np.float64)
    return Arrays(nodes, offsets, targets, weights, directed, True, float(bound), 0 in values, False, structure)


def _float_arrays(
    nodes: list[Hashable],
    offsets: NDArray[np.uint64],
    targets: NDArray[np.uint32],
    directed: bool,
    values: list[float],
    structure: tuple[NDArray[np.uint64], NDArray[np.uint32]] | None,
) -> Arrays:
    weights = np.array(values, dtype=np.float64)
    if np.isnan(weights).any():
        raise Declined("a weight is NaN")
    if (weights < 0).any():
        raise Declined("a weight is negative")
    largest = float(weights.max(initial=0.0))
    has_inf = math.isinf(largest)
    bound = largest * max(len(nodes) - 1, 0) if not has_inf else math.inf
    return Arrays(
        nodes, offsets, targets, weights, directed, False, bound, bool((weights == 0).any()), has_inf, structure
    )
