"""The native searches behind the networkx backend, on corvane's worker pool.

Its CompactGraph is the same kind of object as corvane_graph._native's, made
from the arrays the backend lays out in networkx's adjacency order (a type of
this module: the searches here take only this module's graphs); distances,
summaries and thread_count are the same functions as there. Each call releases
the interpreter lock while searching and answers signals.
"""

import numpy as np
from numpy.typing import NDArray

# The searches both graph modules offer, stubbed once. At run time each module
# has a CompactGraph type of its own, and its searches take only its own graphs.
from corvane_graph._native import CompactGraph as CompactGraph
from corvane_graph._native import distances as distances
from corvane_graph._native import summaries as summaries
from corvane_graph._native import thread_count as thread_count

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
