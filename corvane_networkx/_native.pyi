"""The native searches behind the networkx backend, on corvane's worker pool.

Its CompactGraph is the same kind of object as corvane_graph._native's, made
from the arrays the backend lays out in networkx's adjacency order (a type of
this module: the searches here take only this module's graphs). Each call
releases the interpreter lock while searching and answers signals.
"""

from typing import final

import numpy as np
from numpy.typing import NDArray

@final
class CompactGraph:
    """A graph copied from rows of arcs and checked once (ValueError, TypeError for other dtypes); immutable."""

    def __new__(cls, offsets: NDArray[np.uint64], targets: NDArray[np.uint32],
                weights: NDArray[np.float64] | None, /) -> CompactGraph: ...
    @property
    def offsets(self) -> memoryview:
        """The n + 1 row offsets (uint64), a read-only view of the graph's own memory."""
    @property
    def targets(self) -> memoryview:
        """The arcs' targets (uint32), a read-only view of the graph's own memory."""
    @property
    def weights(self) -> memoryview | None:
        """The arcs' weights (float64), a read-only view, or None when every arc has length 1."""
    @property
    def node_count(self) -> int: ...
    @property
    def arc_count(self) -> int: ...

def distances(graph: CompactGraph, sources: NDArray[np.uint32], cutoff: float | None, out: NDArray[np.float64],
              /) -> None:
    """Writes the lengths from sources[i] to every node into row i of `out` (k x n, inf = not reached)."""

def summaries(graph: CompactGraph, sources: NDArray[np.uint32], cutoff: float | None, reached: NDArray[np.uint64],
              total: NDArray[np.float64], farthest: NDArray[np.float64], harmonic: NDArray[np.float64],
              /) -> None:
    """Writes per source: nodes reached, sum of lengths, largest length, sum of 1/length over the others."""

def thread_count() -> int:
    """The worker pool's thread count (starts the pool)."""

# networkx's rows: labelled dicts in the order an exact search finishes their nodes.

class _RowGraph: ...
class _RowsRun: ...

def row_graph(graph: CompactGraph, labels: list[object], /) -> _RowGraph:
    """The graph (shared, not copied) with a label per node, for start_rows."""

def start_rows(graph: _RowGraph, sources: NDArray[np.uint32], cutoff: float | None, paths: bool, /) -> _RowsRun:
    """Starts the searches from the sources on the pool and returns at once (ties kept in push order);
    with `paths`, each node's predecessor as networkx's search finds it."""

def wait_rows(run: _RowsRun, /) -> None:
    """Waits for the searches of start_rows, answering signals."""

def labelled_rows(run: _RowsRun, int_lengths: bool, /) -> list[dict[object, float | int]]:
    """The rows as dicts of label -> length in finish order; the source's own entry the int 0."""

def labelled_paths(run: _RowsRun, push_order: bool, int_lengths: bool | None,
                   /) -> list[dict[object, list[object]]] | list[tuple[dict[object, float | int], dict[object, list[object]]]]:
    """The paths of start_rows(..., paths=True) as dicts of label -> new list of labels, keyed in finish
    order or, with push_order, in the order first reached; (lengths, paths) pairs when int_lengths is a bool."""

def path_sizes(run: _RowsRun, /) -> tuple[int, int]:
    """(entries, items): the nodes the rows reached and the nodes in all their paths (0 without paths)."""
