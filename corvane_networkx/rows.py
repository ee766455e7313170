"""networkx's all-pairs generators of lengths and of paths, block by block on the native searches.

The call decides whether the graph is served (a decline then leaves networkx
its own generator); like networkx's, the generator reads the graph on its
first next(), so that a change in between shows.

Rows come in the graph's node order, each a dict in the order networkx's own
search finishes its nodes (of paths: in the order networkx's dict of paths
has). The searches of one block run on the worker pool (without the
interpreter lock) while the caller works on the rows of the block before: at
most one block is computed ahead, so memory stays at a few blocks whatever
the size of the graph.
"""

from __future__ import annotations

import functools
import math
from collections.abc import Callable, Hashable, Iterator
from typing import Any

import numpy as np

from . import _native
from .graph import Arrays, Declined, check_neighbour_keys, networkx_own, to_arrays, unwrap

# A block's labelled dicts take about this much (a dict entry and its value
# are about 72 bytes); the first blocks are smaller, so that the first rows
# come at once.
BLOCK_BYTES = 64 * 2**20
BYTES_PER_ENTRY = 72
# A path is a dict entry and a list (about 72 bytes each) and a pointer per node.
BYTES_PER_PATH = 144
BYTES_PER_PATH_ITEM = 8

Rows = Iterator[tuple[Hashable, dict]]


def all_pairs_dijkstra_path_length(G: Any, cutoff: Any = None, weight: Any = "weight") -> Rows:
    import networkx as nx

    def read() -> Arrays:
        return row_arrays(G, weight, unweighted=False)

    read()  # declines now, while networkx can still answer instead
    return _rows_on_first_next(
        read,
        lambda arrays: _dijkstra_rows(arrays, cutoff),
        lambda: networkx_own(nx.all_pairs_dijkstra_path_length)(unwrap(G), cutoff=cutoff, weight=weight),
    )


def all_pairs_shortest_path_length(G: Any, cutoff: Any = None) -> Rows:
    import networkx as nx

    def read() -> Arrays:
        return row_arrays(G, None, unweighted=True)

    check_neighbour_keys(G)  # declines now (breadth-first arrays decline nothing else)
    return _rows_on_first_next(
        read,
        lambda arrays: _breadth_first_rows(arrays, cutoff),
        lambda: networkx_own(nx.all_pairs_shortest_path_length)(unwrap(G), cutoff=cutoff),
    )


def row_arrays(G: Any, weight: Any, *, unweighted: bool) -> Arrays:
    """The arrays of `G` for rows, declined also when a row would show a neighbour's key differently."""
    arrays = to_arrays(G, weight, unweighted=unweighted)
    check_neighbour_keys(G)
    return arrays


def _rows_on_first_next(
    read: Callable[[], Arrays], rows: Callable[[Arrays], Rows], networkx_rows: Callable[[], Rows]
) -> Rows:
    """`rows` of the graph `read` on the first next(), when networkx's own generator reads it.

    A graph changed since the call into one the backend declines gets networkx's own rows.
    """
    try:
        arrays = read()
    except Declined:
        yield from networkx_rows()
        return
    yield from rows(arrays)


def _dijkstra_rows(arrays: Arrays, cutoff: Any) -> Rows:
    if cutoff is None or math.isnan(cutoff) or cutoff == math.inf:  # networkx never prunes at NaN
        return labelled_rows(arrays, None)
    if cutoff < 0:
        return own_rows(arrays)
    return labelled_rows(arrays, float(cutoff))


def _breadth_first_rows(arrays: Arrays, cutoff: Any) -> Rows:
    if cutoff is None or cutoff == math.inf:
        return labelled_rows(arrays, None)
    if not cutoff > 0:  # NaN included: networkx's search stops at level 0
        return own_rows(arrays)
    # networkx goes one level further while the cutoff exceeds the level reached
    levels = math.ceil(cutoff)
    return labelled_rows(arrays, None if levels >= arrays.order else float(levels))


def all_pairs_dijkstra_path(G: Any, cutoff: Any = None, weight: Any = "weight") -> Rows:
    import networkx as nx

    def read() -> Arrays:
        return row_arrays(G, weight, unweighted=False)

    read()  # declines now, while networkx can still answer instead
    return _rows_on_first_next(
        read,
        lambda arrays: _dijkstra_paths(arrays, cutoff, lengths=False),
        lambda: networkx_own(nx.all_pairs_dijkstra_path)(unwrap(G), cutoff=cutoff, weight=weight),
    )


def all_pairs_dijkstra(G: Any, cutoff: Any = None, weight: Any = "weight") -> Rows:
    import networkx as nx

    def read() -> Arrays:
        return row_arrays(G, weight, unweighted=False)

    read()  # declines now, while networkx can still answer instead
    return _rows_on_first_next(
        read,
        lambda arrays: _dijkstra_paths(arrays, cutoff, lengths=True),
        lambda: networkx_own(nx.all_pairs_dijkstra)(unwrap(G), cutoff=cutoff, weight=weight),
    )


def all_pairs_shortest_path(G: Any, cutoff: Any = None) -> Rows:
    import networkx as nx

    def read() -> Arrays:
        return row_arrays(G, None, unweighted=True)

    check_neighbour_keys(G)  # declines now (breadth-first arrays decline nothing else)
    return _rows_on_first_next(
        read,
        lambda arrays: _breadth_first_paths(arrays, cutoff),
        lambda: networkx_own(nx.all_pairs_shortest_path)(unwrap(G), cutoff=cutoff),
    )


def _dijkstra_paths(arrays: Arrays, cutoff: Any, *, lengths: bool) -> Rows:
    if cutoff is None or math.isnan(cutoff) or cutoff == math.inf:  # networkx never prunes at NaN
        return labelled_paths(arrays, None, lengths=lengths)
    if cutoff < 0:
        return own_paths(arrays, lengths=lengths)
    return labelled_paths(arrays, float(cutoff), lengths=lengths)


def _breadth_first_paths(arrays: Arrays, cutoff: Any) -> Rows:
    if cutoff is None or cutoff == math.inf:
        return labelled_paths(arrays, None)
    if not cutoff > 0:  # NaN included: networkx's search stops at level 0
        return own_paths(arrays, lengths=False)
    levels = math.ceil(cutoff)  # as for the breadth-first rows
    return labelled_paths(arrays, None if levels >= arrays.order else float(levels))


def own_paths(arrays: Arrays, *, lengths: bool) -> Rows:
    """Paths to each node alone (a negative cutoff stops every search at its source), with its length 0."""
    if lengths:
        return ((node, ({node: 0}, {node: [node]})) for node in arrays.nodes)
    return ((node, {node: [node]}) for node in arrays.nodes)


def own_rows(arrays: Arrays) -> Rows:
    """Rows holding each node alone (a negative cutoff stops every search at its source)."""
    return ((node, {node: 0}) for node in arrays.nodes)


def block_bounds(order: int, threads: int) -> list[int]:
    """Where the blocks of rows start and end: small first blocks, then ones of BLOCK_BYTES."""
    largest = max(BLOCK_BYTES // max(BYTES_PER_ENTRY * order, 1), 1)
    bounds, size = [0], max(min(threads, largest), 1)
    while bounds[-1] < order:
        bounds.append(min(bounds[-1] + size, order))
        size = min(2 * size, largest)
    return bounds


def labelled_rows(arrays: Arrays, cutoff: float | None) -> Rows:
    """(node, row) for every node of the graph, in its order; the searches start with the first row asked for.

    Each block's searches are started on the pool before the block before it
    is turned into dicts and handed out, and no sooner.
    """
    nodes = arrays.nodes
    bounds = block_bounds(len(nodes), _native.thread_count())
    if len(bounds) == 1:
        return
    graph = _native.row_graph(arrays.graph(), nodes)

    def start(b: int) -> Any:
        return _native.start_rows(graph, np.arange(bounds[b], bounds[b + 1], dtype=np.uint32), cutoff, False)

    pending = start(0)
    for b in range(len(bounds) - 1):
        current = pending
        _native.wait_rows(current)
        pending = start(b + 1) if b + 2 < len(bounds) else None
        dicts = _native.labelled_rows(current, arrays.int_lengths)
        del current
        dicts.reverse()
        for node in nodes[bounds[b] : bounds[b + 1]]:
            yield node, dicts.pop()  # the caller's reference is then the only one


@functools.cache
def paths_keyed_in_push_order() -> bool:
    """Whether networkx's Dijkstra keys its dict of paths in the order nodes are first reached
    (releases up to 3.5) rather than in the order they are finished (later ones): asked of networkx."""
    import networkx as nx

    G = nx.DiGraph()
    G.add_edge(0, 1, weight=2)
    G.add_edge(0, 2, weight=1)
    return list(networkx_own(nx.single_source_dijkstra_path)(G, 0)) == [0, 1, 2]


def labelled_paths(arrays: Arrays, cutoff: float | None, *, lengths: bool = False) -> Iterator[tuple[Hashable, Any]]:
    """(node, paths) for every node of the graph, in its order, or (node, (lengths, paths)) with `lengths`.

    As labelled_rows, but the size of a block is not known before it is
    searched: each block after the first is sized by the rows before it, so
    that its dicts and lists take about BLOCK_BYTES, and at most twice as many
    rows as the block before.
    """
    nodes = arrays.nodes
    order = len(nodes)
    if order == 0:
        return
    push_order = arrays.weights is not None and paths_keyed_in_push_order()
    int_lengths = arrays.int_lengths if lengths else None
    per_entry = BYTES_PER_PATH + (BYTES_PER_ENTRY if lengths else 0)
    graph = _native.row_graph(arrays.graph(), nodes)

    def start(lo: int, hi: int) -> Any:
        return _native.start_rows(graph, np.arange(lo, hi, dtype=np.uint32), cutoff, True)

    lo, hi = 0, min(max(_native.thread_count(), 1), order)
    pending = start(lo, hi)
    while pending is not None:
        current, first, last = pending, lo, hi
        _native.wait_rows(current)
        entries, items = _native.path_sizes(current)
        per_row = (entries * per_entry + items * BYTES_PER_PATH_ITEM) / (last - first)
        size = max(min(int(BLOCK_BYTES // max(per_row, 1.0)), 2 * (last - first)), 1)
        lo, hi = last, min(last + size, order)
        pending = start(lo, hi) if lo < order else None
        dicts = _native.labelled_paths(current, push_order, int_lengths)
        del current
        dicts.reverse()
        for node in nodes[first:last]:
            yield node, dicts.pop()  # the caller's reference is then the only one
