"""Edge lists read from a scipy sparse matrix and from a networkx graph.

Each reader gives the ends as node indices and the weights as float64 (or
None); `Graph` builds itself from them. scipy and networkx are imported by
the caller's objects, never here.
"""

from __future__ import annotations

from collections.abc import Hashable
from operator import itemgetter
from typing import Any, NamedTuple

import numpy as np
from numpy.typing import NDArray

from corvane_graph import _intake, _nodes


class Read(NamedTuple):
    """Edges from tails[i] to heads[i] (indices < n) of length weights[i] (None: 1)."""

    tails: NDArray[np.uint32]
    heads: NDArray[np.uint32]
    weights: NDArray[np.float64] | None
    n: int
    names: _nodes.Names


def scipy_edges(matrix: object, directed: bool) -> Read:
    """The stored entries of a square scipy sparse matrix or array, as csgraph reads them.

    The steps of scipy.sparse.csgraph's own reading, so that duplicate
    entries come out as they do there: ``tocsr()`` (which sums the
    duplicates of a COO matrix) and ``astype(float64)`` (which sums those of
    a matrix of any other dtype); duplicates left after that (a float64 CSR
    or CSC matrix) are parallel edges, of which the searches take the
    smallest. A BSR matrix loses its explicit zeros; elsewhere a stored zero
    is an edge of length 0.
    """
    try:
        from scipy.sparse import issparse  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        issparse = None
    if issparse is None or not issparse(matrix):
        raise TypeError(f"from_scipy takes a scipy sparse array or matrix, not {type(matrix).__name__} "
                        "(a dense array: scipy.sparse.csr_array(a) keeps its nonzero entries as edges)")
    sparse: Any = matrix
    if sparse.ndim != 2 or sparse.shape[0] != sparse.shape[1]:
        raise ValueError(f"from_scipy takes a square matrix, not one of shape {sparse.shape}")
    if sparse.dtype.kind not in "biuf":
        raise TypeError(f"the matrix's entries must be real numbers, not {sparse.dtype}")
    if not directed and sparse.format == "csc":
        sparse = sparse.T  # as csgraph reads an undirected CSC matrix: the same edges
    csr = sparse.tocsr()
    if sparse.format == "bsr":
        csr.eliminate_zeros()
    csr = csr.astype(np.float64, copy=False)
    n = _intake.node_count(sparse.shape[0])
    tails = np.repeat(np.arange(n, dtype=np.uint32), np.diff(csr.indptr).astype(np.intp))
    heads = _intake.node_ids(csr.indices, "indices")
    weights = _intake.edge_weights(np.array(csr.data, dtype=np.float64, copy=True), tails, heads)
    return Read(tails, np.array(heads, dtype=np.uint32, copy=True), weights, n, None)


def networkx_edges(graph: Any, weight: str | None) -> Read:
    """A networkx graph's edges, its nodes in its own order; parallel edges all listed."""
    if not all(hasattr(graph, name) for name in ("is_directed", "edges", "nodes", "is_multigraph")):
        raise TypeError(f"from_networkx takes a networkx graph, not {type(graph).__name__}")
    if weight is not None and not isinstance(weight, str):
        raise TypeError(f"weight must be the name of an edge attribute or None, not {type(weight).__name__}")
    nodes: list[Hashable] = list(graph)
    index = dict(zip(nodes, range(len(nodes))))
    if weight is None:
        edges = list(graph.edges())
    else:
        edges = list(graph.edges(data=weight, default=1))
    m = len(edges)
    # map and itemgetter loop in C: several times faster than generators here
    find = index.__getitem__
    tails = np.fromiter(map(find, map(itemgetter(0), edges)), dtype=np.uint32, count=m)
    heads = np.fromiter(map(find, map(itemgetter(1), edges)), dtype=np.uint32, count=m)
    weights = None
    if weight is not None:
        values = list(map(itemgetter(2), edges))
        weights = _plain_floats(values)
        if weights is None or (np.isnan(weights) | (weights < 0)).any():
            # checked one by one, the first bad weight named by its edge's labels
            ends = np.fromiter(map(itemgetter(0), edges), dtype=object, count=m)
            other = np.fromiter(map(itemgetter(1), edges), dtype=object, count=m)
            weights = _intake.edge_weights(np.fromiter(values, dtype=object, count=m), ends, other)
    return Read(tails, heads, weights, len(nodes), _nodes.labelled(nodes))


def _plain_floats(values: list[Any]) -> NDArray[np.float64] | None:
    """`values` as float64 when each is a Python float or int (the common case, read at once), else None."""
    if not set(map(type, values)) <= {float, int}:
        return None
    try:
        return np.array(values, dtype=np.float64)
    except OverflowError:  # an int beyond float64: the slow path makes it inf
        return None
