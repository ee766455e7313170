"""How many rows a block of lengths holds: sized by what the block will hold.

A dense row holds n lengths; a sparse row holds the nodes its source reaches,
which under a cutoff can be a tiny part of n: sized as dense rows, sparse
blocks would be so small that each block's fixed cost outweighs its searches.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import NDArray

from corvane_graph import _native

if TYPE_CHECKING:
    from corvane_graph._graph import Graph

BLOCK_BYTES = 64 * 2**20
"""The size of a block that iter_distances aims at when `rows` is None."""

PROBES = 32
"""Sources searched to estimate the reach under a cutoff."""

# A sparse entry: an int32 column and a float64 length; a row adds its int64 offset.
_SPARSE_ENTRY_BYTES = 12
_SPARSE_ROW_BYTES = 8


def mean_reach(graph: Graph, ids: NDArray[np.uint32], cutoff: float | None, *, measure: bool = False) -> float:
    """Nodes a source of `ids` (node ids) reaches, on average: n without a cutoff, else measured on a few sources.

    Without a cutoff, n is the most a source can reach (blocks sized by it are
    safe on any graph); `measure` searches the few sources whole instead (the
    size of an output of a disconnected graph).
    """
    n = graph.num_nodes
    if len(ids) == 0 or (cutoff is None and not measure):
        return float(max(n, 1))
    # At random: evenly spaced ids can fall on one border of a grid.
    probes = np.random.default_rng(0).choice(ids, min(len(ids), PROBES), replace=False)
    return max(1.0, float(np.mean(graph.summaries(probes, cutoff=cutoff)["reached"])))


def rows_per_block(graph: Graph, ids: NDArray[np.uint32], cutoff: float | None, sparse: bool,
                   per_node: int = 8) -> int:
    """The default rows of a block of iter_distances over the sources `ids`: about BLOCK_BYTES of
    dense rows (`per_node` bytes per node), or of sparse rows at the estimated reach; at least one
    per worker thread."""
    if sparse:
        row_bytes = _SPARSE_ROW_BYTES + _SPARSE_ENTRY_BYTES * mean_reach(graph, ids, cutoff)
    else:
        row_bytes = per_node * graph.num_nodes
    least = _native.thread_count() if len(ids) else 1
    return max(int(BLOCK_BYTES // max(row_bytes, 1)), least, 1)
