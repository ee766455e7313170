"""The Graph: an immutable compact graph and the questions it answers."""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, Literal, NoReturn, TypedDict, cast, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from corvane_graph import _ahead, _csr, _intake, _memory, _native

if TYPE_CHECKING:
    from scipy.sparse import csr_array  # type: ignore[import-untyped, unused-ignore]

BLOCK_BYTES = 64 * 2**20
"""The size of a dense block that iter_distances aims at when `rows` is None."""


BUILD_BYTES_PER_NODE = 28
"""The most that building a graph holds at once per node: its offsets, the counts they
are summed from, and the tails and degrees that count an undirected graph's edges."""


class Summaries(TypedDict):
    """What `Graph.summaries` gives per source, one array entry each."""

    reached: NDArray[np.uint64]
    """Nodes reached (within the cutoff), the source included."""
    total: NDArray[np.float64]
    """Sum of the lengths to the reached nodes."""
    farthest: NDArray[np.float64]
    """Largest length to a reached node (0 for a source that reaches nothing else)."""
    harmonic: NDArray[np.float64]
    """Sum of 1/length over the other reached nodes (a length of 0 adds inf)."""


class Graph:
    """An immutable graph with int node ids, answering shortest-path lengths as numpy arrays.

    ``Graph(u, v, weight=None, *, directed=False, num_nodes=None)`` has one
    edge from ``u[i]`` to ``v[i]`` for each i, of length ``weight[i]``.
    ``u`` and ``v`` are integer node ids from 0 to 2**32 - 1 in any buffer,
    numpy array or sequence (a numpy array is read without a copy); ``weight``
    holds real numbers >= 0 (inf allowed), or is None for an unweighted graph:
    every edge has length 1 and the searches are breadth-first.

    Without ``num_nodes`` the graph's nodes are the ids that occur in ``u`` and
    ``v``; ``nodes`` lists them in increasing order, which is the order of the
    rows and columns of every answer. With ``num_nodes`` the nodes are
    0 .. num_nodes - 1, isolated ones included, and a node's index is its id.

    An undirected graph (the default) can be walked both ways along each edge.
    Parallel edges keep the smallest weight, which is the one every shortest
    path in the multigraph would use; self-loops are kept and never matter.

    The graph copies what it is given into its compact form (row offsets,
    targets and weights) and never changes afterwards: one graph can be used
    from many threads at once, and it pickles as those compact arrays.

    Raises ``TypeError`` for ids that are not integers or weights that are not
    real numbers, ``ValueError`` for sequences of different lengths, ids out
    of range or not below ``num_nodes``, and negative or NaN weights, naming
    the first offending edge; ``MemoryError`` before building when the nodes
    of ``num_nodes`` cannot be had (about 28 bytes each).
    """

    __slots__ = ("_arcs", "_directed", "_ids", "_node_cache", "_num_edges")

    _arcs: _csr.Csr
    _ids: NDArray[np.uint32] | None
    _directed: bool
    _num_edges: int
    _node_cache: NDArray[np.uint32] | None

    def __init__(self, u: ArrayLike, v: ArrayLike, weight: ArrayLike | None = None, *,
                 directed: bool = False, num_nodes: int | None = None) -> None:
        tails = _intake.node_ids(u, "u")
        heads = _intake.node_ids(v, "v")
        if len(tails) != len(heads):
            raise ValueError(f"u and v must have the same length, not {len(tails)} and {len(heads)}")
        weights = None if weight is None else _intake.edge_weights(weight, tails, heads)
        if num_nodes is None:
            ids = _csr.sorted_distinct(np.concatenate((tails, heads)))
            n = len(ids)
            tails, heads = _csr.indices_of(tails, ids), _csr.indices_of(heads, ids)
        else:
            n = _intake.node_count(num_nodes)
            _memory.require(BUILD_BYTES_PER_NODE * n, f"a graph of num_nodes={n} nodes")
            _refuse_ids_from(tails, heads, n)
            ids = None
        if not directed:
            tails, heads = np.concatenate((tails, heads)), np.concatenate((heads, tails))
            if weights is not None:
                weights = np.concatenate((weights, weights))
        csr = _csr.from_arcs(tails, heads, weights, n)
        self._set(csr, ids, bool(directed))

    @classmethod
    def from_edges(cls, edges: Iterable[tuple[int, int, float]] | Iterable[tuple[int, int]], *,
                   directed: bool = False, num_nodes: int | None = None) -> Graph:
        """The graph of ``(u, v, weight)`` tuples, as corvane takes them.

        ``(u, v)`` pairs (every edge a pair) give an unweighted graph. The
        rules of ``Graph(u, v, weight)`` apply to the ids and weights.
        """
        if isinstance(edges, (str, bytes)) or not isinstance(edges, Iterable):
            raise TypeError(f"edges must be an iterable of (u, v, weight) tuples, not {type(edges).__name__}")
        items: Sequence[Any] = edges if isinstance(edges, Sequence) else list(edges)
        width = None
        for i, edge in enumerate(items):
            try:
                size = len(edge)
            except TypeError:
                raise TypeError(f"edges[{i}] must be a (u, v, weight) tuple, not {type(edge).__name__}") from None
            if size not in (2, 3) or (width is not None and size != width):
                expected = "(u, v, weight) tuple" if width != 2 else "(u, v) pair like the edges before it"
                raise ValueError(f"edges[{i}] must be a {expected}, but has {size} items")
            width = size
        columns = list(zip(*items, strict=True)) if items else [(), ()]
        weight = columns[2] if len(columns) == 3 else None
        return cls(columns[0], columns[1], weight, directed=directed, num_nodes=num_nodes)

    @classmethod
    def _from_csr(cls, csr: _csr.Csr, ids: NDArray[np.uint32] | None, directed: bool) -> Graph:
        graph = cls.__new__(cls)
        graph._set(csr, ids, directed)
        return graph

    def _set(self, csr: _csr.Csr, ids: NDArray[np.uint32] | None, directed: bool) -> None:
        set_slot = object.__setattr__
        set_slot(self, "_arcs", csr)
        if ids is not None:
            ids.flags.writeable = False
        set_slot(self, "_ids", ids)
        set_slot(self, "_directed", directed)
        set_slot(self, "_node_cache", ids)
        arcs = len(csr.targets)
        if directed:
            set_slot(self, "_num_edges", arcs)
        else:
            tails = np.repeat(np.arange(self.num_nodes, dtype=np.uint32), np.diff(csr.offsets).astype(np.intp))
            loops = int(np.count_nonzero(tails == csr.targets))
            set_slot(self, "_num_edges", (arcs + loops) // 2)

    def __setattr__(self, name: str, value: object) -> NoReturn:
        raise AttributeError(f"Graph is immutable: cannot set {name!r}")

    def __delattr__(self, name: str) -> NoReturn:
        raise AttributeError(f"Graph is immutable: cannot delete {name!r}")

    def __reduce__(self) -> tuple[Any, ...]:
        return (_unpickle, (*self._arcs, self._ids, self._directed))

    def __repr__(self) -> str:
        return (f"<corvane_graph.Graph: {self.num_nodes} nodes, {self.num_edges} "
                f"{'directed' if self._directed else 'undirected'} {'weighted' if self.weighted else 'unweighted'} "
                f"edges>")

    @property
    def num_nodes(self) -> int:
        """The number of nodes n: the length of every row of lengths."""
        return len(self._arcs.offsets) - 1

    @property
    def num_edges(self) -> int:
        """Distinct edges after merging parallel ones: arcs if directed, else unordered pairs."""
        return self._num_edges

    @property
    def directed(self) -> bool:
        """Whether edges go from u to v only."""
        return self._directed

    @property
    def weighted(self) -> bool:
        """False when every edge has length 1 (searched breadth-first)."""
        return self._arcs.weights is not None

    @property
    def nodes(self) -> NDArray[np.uint32]:
        """The node ids in index order (read-only): row and column i of any answer is node nodes[i]."""
        cached = self._node_cache
        if cached is None:
            cached = np.arange(self.num_nodes, dtype=np.uint32)
            cached.flags.writeable = False
            object.__setattr__(self, "_node_cache", cached)
        return cached

    @overload
    def index_of(self, ids: int) -> int: ...
    @overload
    def index_of(self, ids: ArrayLike) -> NDArray[np.intp]: ...
    def index_of(self, ids: int | ArrayLike) -> int | NDArray[np.intp]:
        """The index (row and column) of each node id; ValueError for an id that is not a node."""
        if isinstance(ids, (int, np.integer)) and not isinstance(ids, (bool, np.bool_)):
            return int(self._indices(_intake.node_ids([ids], "ids"), "node", "ids")[0])
        return self._indices(_intake.node_ids(ids, "ids"), "node", "ids").astype(np.intp)

    def reversed(self) -> Graph:
        """The graph with every arc turned around: its rows are lengths *to* each source.

        An undirected graph is its own reverse and is returned as it is.
        """
        if not self._directed:
            return self
        return Graph._from_csr(_csr.reversed_arcs(self._arcs), self._ids, True)

    @overload
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: Literal[False] = False) -> NDArray[np.float64]: ...
    @overload
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: Literal[True]) -> csr_array: ...
    @overload
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: bool = False) -> NDArray[np.float64] | csr_array: ...
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: bool = False) -> NDArray[np.float64] | csr_array:
        """Lengths of the shortest paths from each source to every node.

        ``sources`` are node ids, in any order and with repeats (None: every
        node, in ``nodes`` order). Returns a new C-contiguous float64 array of
        shape (len(sources), num_nodes): row i holds the lengths from
        sources[i], column j is node nodes[j], and ``inf`` marks a node not
        reached. With ``cutoff``, lengths greater than it are ``inf`` too (a
        length equal to it stays).

        With ``sparse=True``, a ``scipy.sparse.csr_array`` of the same shape
        holding only the reached entries (the source's own 0 stored), columns
        sorted within each row; this needs scipy (``pip install corvane[sparse]``).

        Raises ``ValueError`` for an unknown source or a negative or NaN
        cutoff, ``MemoryError`` before any search when the dense answer
        cannot be had (a sparse answer's size is known only at the end: it
        raises ``MemoryError`` when its memory runs out). The searches run on the worker pool without the
        interpreter lock; Ctrl-C stops them and raises ``KeyboardInterrupt``.
        """
        indices = self._sources(sources)
        limit = _intake.cutoff(cutoff)
        if sparse:
            return self._sparse_rows(indices, limit, _csr_array_type())
        return self._dense_rows(indices, limit)

    @overload
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, sparse: Literal[False] = False
                       ) -> Iterator[tuple[NDArray[np.uint32], NDArray[np.float64]]]: ...
    @overload
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, sparse: Literal[True]
                       ) -> Iterator[tuple[NDArray[np.uint32], csr_array]]: ...
    @overload
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, sparse: bool = False
                       ) -> Iterator[tuple[NDArray[np.uint32], NDArray[np.float64] | csr_array]]: ...
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, sparse: bool = False
                       ) -> Iterator[tuple[NDArray[np.uint32], NDArray[np.float64] | csr_array]]:
        """The rows of ``distances`` in blocks, as ``(source_ids, block)`` pairs, in source order.

        Each block holds ``rows`` rows (the last may hold fewer); by default
        as many as fit in about 64 MiB of dense rows, at least one per worker
        thread. The next block is computed on a background thread while the
        caller works on the current one, and no further: memory stays at about
        two blocks plus what the caller keeps, whatever the number of sources.
        ``source_ids`` are the node ids of the block's rows.

        The arguments are checked when this is called (the same errors as
        ``distances``, and ``ValueError`` for ``rows`` < 1); the searches start
        with the first block asked for. When the caller stops early (break, an
        exception, Ctrl-C), the block being computed is stopped and dropped.
        """
        indices = self._sources(sources)
        limit = _intake.cutoff(cutoff)
        n = self.num_nodes
        if rows is None:
            per_block = max(BLOCK_BYTES // max(8 * n, 1), _native.thread_count() if len(indices) else 1)
        else:
            per_block = _intake.row_count(rows)
        per_block = max(min(per_block, len(indices)), 1)
        make_csr = _csr_array_type() if sparse else None

        def room() -> None:
            """The two dense blocks the iteration holds at once (sparse ones have no size to check)."""
            if not sparse:
                _memory.require(2 * per_block * n * 8, f"blocks of {per_block} rows of {n} lengths")

        room()
        ids = self.nodes[indices]
        count = -(-len(indices) // per_block)

        def block(b: int) -> tuple[NDArray[np.uint32], NDArray[np.float64] | csr_array]:
            part = indices[b * per_block:(b + 1) * per_block]
            rows_of = (self._dense_rows(part, limit) if make_csr is None
                       else self._sparse_rows(part, limit, make_csr))
            return ids[b * per_block:(b + 1) * per_block], rows_of

        # Checked again once the thread that computes ahead has reserved its stack and arena.
        return _ahead.one_ahead(block, count, held=lambda item: item[1], check=room)

    def summaries(self, sources: ArrayLike | None = None, *, cutoff: float | None = None) -> Summaries:
        """Per source, four numbers folded in the searches, with no row ever stored.

        Returns a dict of arrays of len(sources) entries: ``reached`` (uint64:
        nodes reached, the source included), ``total`` (sum of the lengths to
        them), ``farthest`` (the largest of those lengths: the eccentricity when
        every node is reached) and ``harmonic`` (sum of 1/length over the other
        reached nodes, a length of 0 counting as inf). Sums are compensated,
        so they match an exact sum of the row to within a few units in the
        last place. ``sources`` and ``cutoff`` as in ``distances``; closeness
        is (reached - 1) / total, harmonic centrality ``harmonic``.
        """
        indices = self._sources(sources)
        limit = _intake.cutoff(cutoff)
        k = len(indices)
        _memory.require(32 * k, f"summaries of {k} sources")
        result = Summaries(reached=np.zeros(k, dtype=np.uint64), total=np.zeros(k),
                           farthest=np.zeros(k), harmonic=np.zeros(k))
        if k:
            _native.summaries(*self._arcs, indices, limit, result["reached"], result["total"],
                              result["farthest"], result["harmonic"])
        return result

    def _dense_rows(self, indices: NDArray[np.uint32], limit: float | None) -> NDArray[np.float64]:
        k, n = len(indices), self.num_nodes
        out = _memory.empty((k, n), np.float64, f"lengths from {k} sources to {n} nodes")
        if out.size:
            _native.distances(*self._arcs, indices, limit, out)
        return out

    def _sparse_rows(self, indices: NDArray[np.uint32], limit: float | None, make: type[csr_array]) -> csr_array:
        k, n = len(indices), self.num_nodes
        if k == 0 or n == 0:
            return make((k, n), dtype=np.float64)
        indptr, columns, lengths = _native.sparse_distances(*self._arcs, indices, limit)
        return make((np.frombuffer(lengths, dtype=np.float64),
                     np.frombuffer(columns, dtype=np.int32 if n <= 2**31 - 1 else np.int64),
                     np.frombuffer(indptr, dtype=np.int64)), shape=(k, n))

    def _sources(self, sources: ArrayLike | None) -> NDArray[np.uint32]:
        """Source ids as a fresh array of node indices (the native code reads it unlocked)."""
        if sources is None:
            return np.arange(self.num_nodes, dtype=np.uint32)
        return np.array(self._indices(_intake.node_ids(sources, "sources"), "source", "sources"),
                        dtype=np.uint32)

    def _indices(self, ids: NDArray[np.uint32], what: str, name: str) -> NDArray[np.uint32]:
        n = self.num_nodes
        if self._ids is None:
            known = ids < n
            positions = ids
        else:
            positions = np.searchsorted(self._ids, ids).astype(np.uint32)
            known = positions < n
            known[known] = self._ids[positions[known]] == ids[known]
        if not known.all():
            first = int(np.argmin(known))
            raise ValueError(f"unknown {what} id {ids[first]} ({name}[{first}]): not a node of this graph")
        return positions


def _refuse_ids_from(tails: NDArray[np.uint32], heads: NDArray[np.uint32], n: int) -> None:
    """ValueError naming the first edge with an id >= n."""
    if len(tails) and max(int(tails.max()), int(heads.max())) >= n:
        first = int(np.argmax((tails >= n) | (heads >= n)))
        bad = tails[first] if tails[first] >= n else heads[first]
        raise ValueError(f"node id {bad} on edge ({tails[first]}, {heads[first]}) is not below num_nodes={n}")


def _csr_array_type() -> type[csr_array]:
    """scipy's csr_array, imported only for sparse answers."""
    try:
        from scipy.sparse import csr_array
    except ImportError as error:
        raise ImportError("sparse=True needs scipy: pip install corvane[sparse] "
                          f"(or pip install scipy); {error}") from error
    return cast("type[csr_array]", csr_array)


def _unpickle(offsets: NDArray[np.uint64], targets: NDArray[np.uint32], weights: NDArray[np.float64] | None,
              ids: NDArray[np.uint32] | None, directed: bool) -> Graph:
    """A pickled graph, checked again before any search trusts its arrays."""
    csr = _csr.Csr(np.array(offsets, copy=True), np.array(targets, copy=True),
                   None if weights is None else np.array(weights, copy=True))
    _csr.check(csr)
    if ids is not None:
        ids = np.array(ids, dtype=np.uint32, copy=True)
        if len(ids) != len(offsets) - 1 or np.any(ids[1:] <= ids[:-1]):
            raise ValueError("node ids must be increasing, one per node")
    return Graph._from_csr(_csr.sealed(csr), ids, bool(directed))
