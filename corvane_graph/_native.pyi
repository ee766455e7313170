"""The native searches behind corvane_graph.Graph, on corvane's worker pool.

A CompactGraph is made once per graph from its compact arrays, which it
copies and checks: offsets (uint64, n + 1, from 0, non-decreasing, ending at
m), targets (uint32, m, each < n), weights (float64, m, >= 0, not NaN) or
None for length 1 everywhere. Every search takes it as it is. The other
arguments are checked by the Python layer first: sources (uint32 node
indices < n), cutoff (a float >= 0) or None. Each call releases the
interpreter lock while searching, polls for signals from the calling thread
and raises what a signal handler raised (KeyboardInterrupt) once the workers
have stopped. corvane_networkx._native offers the same CompactGraph (a type
of its own), distances, summaries and thread_count; its stub takes them from here.
"""

from typing import Literal, final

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
              targets: NDArray[np.uint32] | None = None, /) -> None:
    """Writes the lengths from sources[i] to every node (or to each target, each search stopping once
    every target is settled) into row i of `out` (k x n or k x len(targets), inf = not reached)."""

def distances_with_predecessors(graph: CompactGraph, sources: NDArray[np.uint32], cutoff: float | None,
                                out: NDArray[np.float64], predecessors: NDArray[np.int64], /) -> None:
    """`distances`, and into row i of `predecessors` (k x n) the node before each node on a shortest path
    from sources[i] (the first found of equal ones), -1 for the source and every node at inf."""

def nearest(graph: CompactGraph, sources: NDArray[np.uint32], cutoff: float | None, lengths: NDArray[np.float64],
            origins: NDArray[np.int64], /) -> None:
    """One search from all sources at once: per node the least length from any source and that
    source's node index (-1 where the length is inf); of sources at equal length the first listed."""

def sparse_distances(graph: CompactGraph, sources: NDArray[np.uint32], cutoff: float | None,
                     targets: NDArray[np.uint32] | None = None, /) -> tuple[bytearray, bytearray, bytearray]:
    """The reached entries as CSR buffers: int64 indptr, int32 (int64 past 2**31 - 1 columns) indices, float64 data.

    With ``targets``, the columns are those nodes in that order, and each search stops once all are settled."""

def summaries(graph: CompactGraph, sources: NDArray[np.uint32], cutoff: float | None, reached: NDArray[np.uint64],
              total: NDArray[np.float64], farthest: NDArray[np.float64], harmonic: NDArray[np.float64],
              /) -> None:
    """Writes per source: nodes reached, sum of lengths, largest length, sum of 1/length over the others."""

# Contraction hierarchies: built from a CompactGraph, held as capsules, swept
# from 16 sources at once.

class _Hierarchy: ...

type HierarchyStatsTuple = tuple[int, int, int, int, float, int, bool]
"""(nodes, arcs, shortcuts, levels, mean upward search, witness work, whole weights)"""

def build_hierarchy(graph: CompactGraph, work_per_element: float, /
                    ) -> tuple[_Hierarchy | None, str, HierarchyStatsTuple]:
    """The hierarchy, or None and why the build declined ("not worth it: ...", "cancelled")."""

def hierarchy_parts(hierarchy: _Hierarchy, /) -> tuple[object, ...]:
    """(whole weights, stats, node order, up offsets, ends, weights, middles, down ...) as bytearrays."""

def hierarchy_from_parts(node_count: int, whole: bool, stats: HierarchyStatsTuple, order: NDArray[np.uint32],
                         up_offsets: NDArray[np.uint64], up_ends: NDArray[np.uint32],
                         up_weights: NDArray[np.float64], up_middles: NDArray[np.uint32],
                         down_offsets: NDArray[np.uint64], down_ends: NDArray[np.uint32],
                         down_weights: NDArray[np.float64], down_middles: NDArray[np.uint32], /) -> _Hierarchy:
    """The parts of hierarchy_parts back, checked (ValueError when they form no hierarchy)."""

class _ExactArcs: ...

def hierarchy_exact_arcs(graph: CompactGraph, hierarchy: _Hierarchy, /) -> _ExactArcs:
    """What exact sweeps of the graph through its hierarchy need (ValueError when a shortcut's halves are missing).
    Given as `exact` to the sweeps below, they give Dijkstra's lengths to the bit on any weights."""

def hierarchy_distances(hierarchy: _Hierarchy, sources: NDArray[np.uint32], targets: NDArray[np.uint32] | None,
                        cutoff: float | None, out: NDArray[np.float64], exact: _ExactArcs | None,
                        table: Literal["auto", "sweep", "buckets"], /) -> None:
    """Writes the lengths from sources[i] to every node (or to each target) into row i of `out`.

    ``table`` says how a table toward targets is found: a sweep restricted to what the
    targets need, buckets filled by the targets' upward searches, or (``"auto"``) the
    one a measured rule expects to be faster. Buckets add two lengths, which is exact
    on whole weights only: on other weights "buckets" raises ValueError and "auto"
    sweeps (exactly, every node, when ``exact`` is given)."""

def hierarchy_sparse_distances(hierarchy: _Hierarchy, sources: NDArray[np.uint32],
                               targets: NDArray[np.uint32] | None, cutoff: float | None, exact: _ExactArcs | None,
                               table: Literal["auto", "sweep", "buckets"],
                               /) -> tuple[bytearray, bytearray, bytearray]:
    """The reached entries as CSR buffers, as sparse_distances gives them."""

def hierarchy_summaries(hierarchy: _Hierarchy, sources: NDArray[np.uint32], cutoff: float | None,
                        reached: NDArray[np.uint64], total: NDArray[np.float64], farthest: NDArray[np.float64],
                        harmonic: NDArray[np.float64], exact: _ExactArcs | None, /) -> None:
    """The four numbers of summaries, folded in the sweeps."""
class _StopToken: ...

def stop_token() -> _StopToken:
    """A new stop token, not raised."""

def raise_stop(token: _StopToken, /) -> None:
    """Stops the calls that run under `token`, now and to come: they cancel their searches and raise RuntimeError."""

def run_under(token: _StopToken | None, /) -> None:
    """The calling thread's calls run under `token` from now on (None: under none, only signals stop them)."""

def thread_count() -> int:
    """The worker pool's thread count (starts the pool)."""
