"""The native searches behind corvane_graph.Graph, on corvane's worker pool.

Every argument is checked by the Python layer first: offsets (uint64, n + 1,
from 0, non-decreasing, ending at m), targets (uint32, m, each < n), weights
(float64, m, >= 0, not NaN) or None for length 1 everywhere, sources (uint32
node indices < n), cutoff (a float >= 0) or None. Each call releases the
interpreter lock while searching, polls for signals from the calling thread
and raises what a signal handler raised (KeyboardInterrupt) once the workers
have stopped.
"""

import numpy as np
from numpy.typing import NDArray

def distances(offsets: NDArray[np.uint64], targets: NDArray[np.uint32], weights: NDArray[np.float64] | None,
              sources: NDArray[np.uint32], cutoff: float | None, out: NDArray[np.float64], /) -> None:
    """Writes the lengths from sources[i] to every node into row i of `out` (k x n, inf = not reached)."""

def sparse_distances(offsets: NDArray[np.uint64], targets: NDArray[np.uint32],
                     weights: NDArray[np.float64] | None, sources: NDArray[np.uint32], cutoff: float | None,
                     /) -> tuple[bytearray, bytearray, bytearray]:
    """The reached entries as CSR buffers: int64 indptr, int32 (int64 past 2**31 - 1 nodes) indices, float64 data."""

def summaries(offsets: NDArray[np.uint64], targets: NDArray[np.uint32], weights: NDArray[np.float64] | None,
              sources: NDArray[np.uint32], cutoff: float | None, reached: NDArray[np.uint64],
              total: NDArray[np.float64], farthest: NDArray[np.float64], harmonic: NDArray[np.float64],
              /) -> None:
    """Writes per source: nodes reached, sum of lengths, largest length, sum of 1/length over the others."""

class _StopToken: ...

def stop_token() -> _StopToken:
    """A new stop token, not raised."""

def raise_stop(token: _StopToken, /) -> None:
    """Stops the calls that run under `token`, now and to come: they cancel their searches and raise RuntimeError."""

def run_under(token: _StopToken | None, /) -> None:
    """The calling thread's calls run under `token` from now on (None: under none, only signals stop them)."""

def thread_count() -> int:
    """The worker pool's thread count (starts the pool)."""

# networkx's rows: labelled dicts in the order an exact search finishes their nodes.

class _RowGraph: ...
class _RowsRun: ...

def row_graph(offsets: NDArray[np.uint64], targets: NDArray[np.uint32], weights: NDArray[np.float64] | None,
              labels: list[object], /) -> _RowGraph:
    """A copy of the graph with a label per node, for start_rows."""

def start_rows(graph: _RowGraph, sources: NDArray[np.uint32], cutoff: float | None, /) -> _RowsRun:
    """Starts the searches from the sources on the pool and returns at once (ties kept in push order)."""

def wait_rows(run: _RowsRun, /) -> None:
    """Waits for the searches of start_rows, answering signals."""

def labelled_rows(run: _RowsRun, int_lengths: bool, /) -> list[dict[object, float | int]]:
    """The rows as dicts of label -> length in finish order; the source's own entry the int 0."""
