"""The compact graph the native searches read: row offsets, arc targets, arc weights.

Row i's arcs are targets[offsets[i]:offsets[i + 1]], sorted by target, with
weights[j] the length of arc j (or no weights at all: every arc has length 1).
Each (tail, head) pair appears once: parallel arcs keep their smallest weight,
which is the only one a shortest path can use.
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np
from numpy.typing import NDArray

from corvane_graph import _native

_LOW32 = np.uint64(0xFFFFFFFF)
_SHIFT = np.uint64(32)


class Csr(NamedTuple):
    """A compact graph: n + 1 offsets, m targets and m weights (or None)."""

    offsets: NDArray[np.uint64]
    targets: NDArray[np.uint32]
    weights: NDArray[np.float64] | None


def from_arcs(tails: NDArray[np.uint32], heads: NDArray[np.uint32],
              weights: NDArray[np.float64] | None, n: int) -> Csr:
    """The compact graph of the arcs tails[i] -> heads[i] (node indices < n).

    Arcs are ordered by one 64-bit key (tail, head): one sort puts each row
    together with its targets in order and brings parallel arcs side by side,
    where np.minimum.reduceat keeps the smallest weight of each run.
    """
    keys = (tails.astype(np.uint64) << _SHIFT) | heads
    if weights is None:
        return _lay_out(sorted_distinct(keys), None, n)
    order = np.argsort(keys)
    keys = keys[order]
    weights = weights[order]
    del order
    if len(keys) == 0:
        return _lay_out(keys, weights, n)
    starts = np.flatnonzero(np.concatenate(([True], keys[1:] != keys[:-1])))
    if len(starts) == len(keys):  # no parallel arcs
        return _lay_out(keys, weights, n)
    return _lay_out(keys[starts], np.minimum.reduceat(weights, starts), n)


def sorted_distinct[T: np.generic](values: NDArray[T]) -> NDArray[T]:
    """The distinct values in increasing order (np.unique without its hash table,
    which is many times slower than a sort on arrays of millions)."""
    ordered = np.sort(values)
    if len(ordered) < 2:
        return ordered
    return ordered[np.concatenate(([True], ordered[1:] != ordered[:-1]))]


def indices_of(ids: NDArray[np.uint32], nodes: NDArray[np.uint32]) -> NDArray[np.uint32]:
    """The position of each id in `nodes` (sorted, distinct, holding every id)."""
    if len(nodes) and int(nodes[-1]) <= 4 * (len(ids) + len(nodes)):
        # Ids within a few times their count: a direct table, no binary search.
        table = np.zeros(int(nodes[-1]) + 1, dtype=np.uint32)
        table[nodes] = np.arange(len(nodes), dtype=np.uint32)
        return table[ids]
    return np.searchsorted(nodes, ids).astype(np.uint32)


def reversed_arcs(csr: Csr) -> Csr:
    """The same graph with every arc turned around."""
    n = len(csr.offsets) - 1
    tails = np.repeat(np.arange(n, dtype=np.uint64), np.diff(csr.offsets).astype(np.intp))
    keys = (csr.targets.astype(np.uint64) << _SHIFT) | tails
    del tails
    order = np.argsort(keys)
    weights = None if csr.weights is None else csr.weights[order]
    return _lay_out(keys[order], weights, n)


def edge_count(csr: Csr, directed: bool) -> int:
    """Distinct edges: (tail, head) pairs when directed, else unordered pairs.

    An undirected graph's rows come from `from_arcs`, distinct and holding each
    edge both ways but a self-loop once; a directed one's may repeat arcs
    (`Graph.from_csr`), which are counted once.
    """
    n = len(csr.offsets) - 1
    tails = np.repeat(np.arange(n, dtype=np.uint64), np.diff(csr.offsets).astype(np.intp))
    if not directed:
        loops = int(np.count_nonzero(tails == csr.targets))
        return (len(csr.targets) + loops) // 2
    keys = (tails << _SHIFT) | csr.targets
    if len(keys) < 2 or bool((keys[1:] > keys[:-1]).all()):
        return len(keys)
    return len(sorted_distinct(keys))


def _lay_out(keys: NDArray[np.uint64], weights: NDArray[np.float64] | None, n: int) -> Csr:
    """Offsets and targets from sorted distinct (tail, head) keys."""
    targets = (keys & _LOW32).astype(np.uint32)
    counts = np.bincount((keys >> _SHIFT).astype(np.intp), minlength=n)
    offsets = np.zeros(n + 1, dtype=np.uint64)
    np.cumsum(counts, out=offsets[1:])
    return sealed(Csr(offsets, targets, None if weights is None else np.ascontiguousarray(weights)))


def viewed(compact: _native.CompactGraph) -> Csr:
    """The arrays of a native graph as read-only numpy views of its own memory (no copy)."""
    weights = compact.weights
    return Csr(np.frombuffer(compact.offsets, dtype=np.uint64), np.frombuffer(compact.targets, dtype=np.uint32),
               None if weights is None else np.frombuffer(weights, dtype=np.float64))


def sealed(csr: Csr) -> Csr:
    """The same arrays, made read-only: a graph never changes once built."""
    for array in csr:
        if array is not None:
            array.flags.writeable = False
    return csr
