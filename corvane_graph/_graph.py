"""The Graph: an immutable compact graph and the questions it answers."""

from __future__ import annotations

from collections.abc import Hashable, Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, Literal, NoReturn, TypedDict, cast, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

from corvane_graph import _ahead, _blocks, _csr, _hierarchy, _intake, _memory, _native, _nodes, _readers
from corvane_graph._hierarchy import HierarchyStats, Method

if TYPE_CHECKING:
    from scipy.sparse import csr_array  # type: ignore[import-untyped, unused-ignore]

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
    """An immutable graph of int ids or labelled nodes, answering shortest-path lengths as numpy arrays.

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

    ``u`` and ``v`` may instead hold labels: strings or other hashable
    objects (lists, object or string arrays, pandas Series, categoricals).
    ``nodes`` then holds the labels (an object array): sorted when all are
    strings (or all bytes), else in the order the edges first name them
    (u[0], v[0], u[1], ...), as networkx adds an edge list's nodes. Every
    argument naming nodes (``sources``, ``index_of``) takes the labels. A
    graph's nodes are all int ids or all labels: an int, a float, a bool or
    a missing value (None, NaN, pandas' NA) among labels is refused, and so
    is ``num_nodes``. The labels stay on the Python side; the searches see
    node indices. ``from_pandas``, ``from_networkx`` and ``from_scipy`` read
    edges from where they already are.

    An undirected graph (the default) can be walked both ways along each edge.
    Parallel edges keep the smallest weight, which is the one every shortest
    path in the multigraph would use; self-loops are kept and never matter.

    The graph copies what it is given into its compact form (row offsets,
    targets and weights) and never changes afterwards: one graph can be used
    from many threads at once, and it pickles as those compact arrays.

    Raises ``TypeError`` for ids that are not integers (or labels mixed with
    ids) or weights that are not real numbers, ``ValueError`` for sequences
    of different lengths, ids out of range or not below ``num_nodes``, and
    negative or NaN weights, naming the first offending edge; ``MemoryError``
    before building when the nodes of ``num_nodes`` cannot be had (about 28
    bytes each).
    """

    __slots__ = ("_arcs", "_compact", "_directed", "_hierarchy_state", "_ids", "_node_cache", "_num_edges",
                 "_reach_bounds", "_reverse")

    _compact: _native.CompactGraph  # the one native graph every search reads
    _arcs: _csr.Csr  # read-only views of its arrays
    _ids: _nodes.Names
    _directed: bool
    _num_edges: int | None  # counted on first need
    _node_cache: NDArray[Any] | None
    _hierarchy_state: _hierarchy.State | None  # a contraction hierarchy built, or declined
    # What the immutable graph answers the same every time, kept (never pickled).
    _reverse: Graph | None  # the graph with every arc turned around, once asked for
    _reach_bounds: tuple[float | None, float | None]  # see _reach_pays

    def __init__(self, u: ArrayLike, v: ArrayLike, weight: ArrayLike | None = None, *,
                 directed: bool = False, num_nodes: int | None = None) -> None:
        if num_nodes is not None:
            n = _intake.node_count(num_nodes)
            _memory.require(BUILD_BYTES_PER_NODE * n, f"a graph of num_nodes={n} nodes")
        tails, heads, ids, n, named = _nodes.edge_ends(u, v, num_nodes)
        weights = None if weight is None else _intake.edge_weights(weight, *named)
        if not directed:
            tails, heads = np.concatenate((tails, heads)), np.concatenate((heads, tails))
            if weights is not None:
                weights = np.concatenate((weights, weights))
        csr = _csr.from_arcs(tails, heads, weights, n)
        del tails, heads, weights
        compact = _native.CompactGraph(*csr)
        del csr  # the native graph holds its own copy, which is all that stays
        self._set(compact, ids, bool(directed))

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
    def from_scipy(cls, a: Any, *, directed: bool = True) -> Graph:
        """The graph of a square scipy sparse array or matrix, read as ``scipy.sparse.csgraph`` reads it.

        Nodes are 0 .. n - 1 (isolated ones included), and each stored entry
        ``a[i, j]`` is an edge from i to j of that length: an explicit zero is
        an edge of length 0, an entry not stored is no edge. Duplicate
        entries come out as csgraph's reading leaves them: ``tocsr()`` sums
        those of a COO matrix and ``astype(float64)`` those of a matrix of
        another dtype (int, bool, float32); duplicates left in a float64 CSR
        or CSC matrix are parallel edges, of which the smallest counts. A BSR
        matrix's explicit zeros are dropped, as there. ``directed=False``
        walks each entry both ways, as csgraph's ``directed=False`` does.

        Raises ``TypeError`` for anything but a scipy sparse array or matrix
        (or complex entries), ``ValueError`` for a matrix that is not square
        or an entry that is negative or NaN.
        """
        read = _readers.scipy_edges(a, bool(directed))
        return cls._from_read(read, bool(directed))

    @classmethod
    def from_networkx(cls, G: Any, weight: str | None = "weight") -> Graph:
        """The graph of a networkx graph: directed when ``G`` is, its nodes in ``G``'s order.

        ``nodes`` holds ``G``'s nodes (int ids when they are increasing ints
        from 0 to 2**32 - 1, else labels), so that ``sources`` and the other
        arguments naming nodes take them. An edge's length is its ``weight``
        attribute, 1 where the edge has none; ``weight=None`` gives an
        unweighted graph. Of parallel edges in a multigraph the smallest
        counts, as in networkx's shortest paths.

        Raises ``TypeError`` for a weight that is not a real number and
        ``ValueError`` for a negative or NaN one, naming its edge.
        """
        read = _readers.networkx_edges(G, weight)
        return cls._from_read(read, bool(G.is_directed()))

    @classmethod
    def from_pandas(cls, df: Any, source: Hashable, target: Hashable, weight: Hashable | None = None, *,
                    directed: bool = False) -> Graph:
        """The graph of a pandas DataFrame's edge list: ``Graph(df[source], df[target], df[weight])``.

        Columns of ints give int ids; columns of strings or other labels give
        a graph of labels (see ``Graph``). ``weight=None`` gives an
        unweighted graph.
        """
        return cls(df[source], df[target], None if weight is None else df[weight], directed=directed)

    @classmethod
    def from_csr(cls, offsets: ArrayLike, targets: ArrayLike, weights: ArrayLike | None = None) -> Graph:
        """The directed graph of compact rows, taken as they are: node i's arcs go to
        ``targets[offsets[i]:offsets[i + 1]]``, of lengths ``weights`` at the same places.

        Nodes are 0 .. len(offsets) - 2, isolated ones included. ``offsets``
        start at 0, never decrease and end at the number of arcs; ``targets``
        are node ids below the node count; ``weights`` as in ``Graph``, or None
        for an unweighted graph. The arrays are copied once into the native
        graph in the order given, neither sorted nor merged: rows in any order
        and parallel arcs are taken (every search takes the shortest of
        these, and ``num_edges`` counts distinct pairs). An undirected graph
        is given with each edge listed both ways: the lengths are the same.

        Raises ``TypeError`` for arrays that are not integers (offsets,
        targets) or real numbers (weights), ``ValueError`` for arrays that
        hold no such graph (a negative or NaN weight among them), naming what
        is wrong.
        """
        starts = _intake.vector(offsets, "offsets")
        if len(starts) and starts.dtype.kind not in "iu":
            raise TypeError(f"offsets must be integers, not {starts.dtype}")
        if len(starts) and starts.min() < 0:
            raise ValueError("offsets must run from 0 to the number of arcs")
        heads = _intake.node_ids(targets, "targets")
        lengths = None
        if weights is not None:
            lengths = _intake.vector(weights, "weights")
            if lengths.dtype.kind not in "iuf":
                raise TypeError(f"weights must be real numbers, not {lengths.dtype}")
            lengths = lengths.astype(np.float64, copy=False)
        # The native graph checks the rows (ValueError naming the first fault).
        compact = _native.CompactGraph(starts.astype(np.uint64, copy=False), heads, lengths)
        return cls._from_compact(compact, _nodes.restored(None, compact.node_count), True)

    @classmethod
    def _from_read(cls, read: _readers.Read, directed: bool) -> Graph:
        graph = cls(read.tails, read.heads, read.weights, directed=directed, num_nodes=read.n)
        return graph if read.names is None else cls._from_compact(graph._compact, read.names, directed)

    @classmethod
    def _from_compact(cls, compact: _native.CompactGraph, ids: _nodes.Names, directed: bool) -> Graph:
        graph = cls.__new__(cls)
        graph._set(compact, ids, directed)
        return graph

    def _set(self, compact: _native.CompactGraph, ids: _nodes.Names, directed: bool) -> None:
        set_slot = object.__setattr__
        csr = _csr.viewed(compact)
        set_slot(self, "_compact", compact)
        set_slot(self, "_arcs", csr)
        if isinstance(ids, np.ndarray):
            ids.flags.writeable = False
        set_slot(self, "_ids", ids)
        set_slot(self, "_directed", directed)
        set_slot(self, "_node_cache", _nodes.node_array(ids))
        set_slot(self, "_hierarchy_state", None)
        set_slot(self, "_reverse", None)
        set_slot(self, "_reach_bounds", (None, None))
        set_slot(self, "_num_edges", None)

    def __setattr__(self, name: str, value: object) -> NoReturn:
        raise AttributeError(f"Graph is immutable: cannot set {name!r}")

    def __delattr__(self, name: str) -> NoReturn:
        raise AttributeError(f"Graph is immutable: cannot delete {name!r}")

    def __reduce__(self) -> tuple[Any, ...]:
        state = self._hierarchy_state
        ids = _nodes.node_array(self._ids)
        if state is None:
            return (_unpickle, (*self._arcs, ids, self._directed))
        return (_unpickle, (*self._arcs, ids, self._directed, _hierarchy.parts(state)))

    def __repr__(self) -> str:
        return (f"<corvane_graph.Graph: {self.num_nodes} nodes, {self.num_edges} "
                f"{'directed' if self._directed else 'undirected'} {'weighted' if self.weighted else 'unweighted'} "
                f"edges>")

    @property
    def num_nodes(self) -> int:
        """The number of nodes n: the length of every row of lengths."""
        return self._compact.node_count

    @property
    def num_edges(self) -> int:
        """Distinct edges after merging parallel ones: arcs if directed, else unordered pairs."""
        count = self._num_edges
        if count is None:
            count = _csr.edge_count(self._arcs, self._directed)
            object.__setattr__(self, "_num_edges", count)
        return count

    @property
    def directed(self) -> bool:
        """Whether edges go from u to v only."""
        return self._directed

    @property
    def weighted(self) -> bool:
        """False when every edge has length 1 (searched breadth-first)."""
        return self._arcs.weights is not None

    @property
    def nodes(self) -> NDArray[Any]:
        """The node ids (uint32) or labels (object) in index order, read-only: row and
        column i of any answer is node nodes[i]."""
        cached = self._node_cache
        if cached is None:
            cached = np.arange(self.num_nodes, dtype=np.uint32)
            cached.flags.writeable = False
            object.__setattr__(self, "_node_cache", cached)
        return cached

    @overload
    def index_of(self, ids: int | str) -> int: ...  # type: ignore[overload-overlap]
    @overload
    def index_of(self, ids: ArrayLike | Sequence[Hashable]) -> NDArray[np.intp]: ...
    def index_of(self, ids: Hashable | ArrayLike) -> int | NDArray[np.intp]:
        """The index (row and column) of a node, or of each node in a sequence;
        ValueError for an id or label that is not a node."""
        if _nodes.names_one(self._ids, ids):
            return int(self._indices([ids], "node", "ids")[0])
        return self._indices(ids, "node", "ids").astype(np.intp)

    def reversed(self) -> Graph:
        """The graph with every arc turned around: its rows are lengths *to* each source.

        An undirected graph is its own reverse and is returned as it is; a
        directed graph's reverse is made on the first call and kept (it is
        not pickled).
        """
        if not self._directed:
            return self
        reverse = self._reverse
        if reverse is None:
            reverse = Graph._from_compact(_native.CompactGraph(*_csr.reversed_arcs(self._arcs)), self._ids, True)
            object.__setattr__(self, "_reverse", reverse)
        return reverse

    @property
    def has_hierarchy(self) -> bool:
        """Whether the graph holds a contraction hierarchy (see ``build_hierarchy``)."""
        state = self._hierarchy_state
        return state is not None and state.capsule is not None

    def build_hierarchy(self) -> HierarchyStats:
        """Builds the graph's contraction hierarchy now, if it has none, and reports on it.

        The hierarchy is kept on the graph (and pickled with it) and answers
        ``method="hierarchy"`` (and ``"auto"``, where it pays) without a search
        per source. Building costs about as much as a few hundred to a thousand
        Dijkstra searches on road-like graphs; on graphs whose contraction fills
        in (random graphs, say) the build stops and declines, and the report
        says why (``built`` False, ``declined`` the reason). Returns a dict:
        built, declined, exact (whole weights summing below 2**53, so plain
        sweeps give Dijkstra's bits; on other weights the sweeps are exact
        ones, 1.3 to 2.3 times the cost), nodes, arcs, shortcuts, levels,
        mean_upward_search, seconds. Runs on the worker pool without the
        interpreter lock; Ctrl-C stops it and raises ``KeyboardInterrupt``.
        """
        state = self._hierarchy_state
        if state is None or (state.capsule is None and state.work_per_element < _hierarchy.FULL_WORK):
            state = self._build(_hierarchy.FULL_WORK)
        return state.report()

    def _build(self, work_per_element: float) -> _hierarchy.State:
        state = _hierarchy.build(self._compact, work_per_element)
        object.__setattr__(self, "_hierarchy_state", state)
        return state

    def _hierarchy_for(self, method: Method, sources: int, limit: float | None, *,
                       summaries: bool = False, table: bool = False) -> _hierarchy.Sweep | None:
        """The hierarchy to sweep, or None for Dijkstra's searches.

        "hierarchy" builds it on first need (ValueError when the build
        declines). "auto" takes it only where it pays: weighted graphs
        (unweighted ones keep their breadth-first searches), enough sources
        (or, for a ``table`` toward targets on whole weights, any number once
        a hierarchy is built: a table's searches up the hierarchy settle a few
        hundred nodes where Dijkstra's settle most of the graph before the
        last target), and with a cutoff a reach of at least an eighth of the
        nodes; it builds one only for a large question on a sparse graph, with
        a work budget that the question repays. On weights that are not whole
        the sweeps are exact ones (1.3 to 2.3 times a plain sweep, still far
        cheaper than searches; a table's too sweep every node), and "auto"
        keeps the searches for summaries (the sweep sorts each row of such
        lengths, which costs about a search).
        """
        if method == "dijkstra" or sources == 0 or self.num_nodes == 0:
            return None
        state = self._hierarchy_state
        if method == "hierarchy":
            if state is None or (state.capsule is None and state.work_per_element < _hierarchy.FULL_WORK):
                state = self._build(_hierarchy.FULL_WORK)
            if state.capsule is None:
                raise ValueError(f"this graph has no contraction hierarchy ({state.declined}); "
                                 "use method='dijkstra' or 'auto'")
            return _hierarchy.sweep(state, self._compact)
        built = state is not None and state.capsule is not None and state.exact
        if not self.weighted or (sources < _hierarchy.AUTO_SWEEP_SOURCES and not (table and built)):
            return None
        if state is not None and state.capsule is None:
            return None
        whole = state.exact if state is not None else _hierarchy.whole_weights(self._arcs.weights)
        if summaries and not whole:
            return None
        if limit is not None and not self._reach_pays(limit):
            return None
        if state is None:
            n = self.num_nodes
            if sources < _hierarchy.AUTO_SOURCES or len(self._arcs.targets) > _hierarchy.AUTO_MAX_DEGREE * n:
                return None
            state = self._build(min(_hierarchy.FULL_WORK, sources / 2))
            if state.capsule is None:
                return None
        try:
            return _hierarchy.sweep(state, self._compact)
        except ValueError:
            return None

    def _reach_pays(self, limit: float) -> bool:
        """Whether searches with this cutoff reach an eighth of the nodes (a sweep visits them all).

        Judged by the reach of a fixed sample of sources, which never shrinks as
        the cutoff grows: the graph keeps the largest cutoff found not to pay
        and the smallest found to pay, and probes only a cutoff between them.
        """
        short, long = self._reach_bounds
        if short is not None and limit <= short:
            return False
        if long is not None and limit >= long:
            return True
        n = self.num_nodes
        sample = np.linspace(0, n - 1, num=min(n, 8), dtype=np.uint32)
        reached = np.zeros(len(sample), dtype=np.uint64)
        rest = np.zeros(len(sample))
        _native.summaries(self._compact, sample, limit, reached, rest, rest.copy(), rest.copy())
        pays = float(reached.mean()) * 8 >= n
        short, long = self._reach_bounds  # another thread may have probed meanwhile
        if pays:
            long = limit if long is None else min(long, limit)
        else:
            short = limit if short is None else max(short, limit)
        object.__setattr__(self, "_reach_bounds", (short, long))
        return pays

    @overload
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: Literal[False] = False, predecessors: Literal[False] = False,
                  targets: ArrayLike | None = None, method: Method = "auto") -> NDArray[np.float64]: ...
    @overload
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: Literal[True], predecessors: Literal[False] = False,
                  targets: ArrayLike | None = None, method: Method = "auto") -> csr_array: ...
    @overload
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: Literal[False] = False, predecessors: Literal[True],
                  targets: ArrayLike | None = None, method: Method = "auto"
                  ) -> tuple[NDArray[np.float64], NDArray[np.int64]]: ...
    @overload
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: bool = False, predecessors: bool = False,
                  targets: ArrayLike | None = None, method: Method = "auto"
                  ) -> NDArray[np.float64] | csr_array | tuple[NDArray[np.float64], NDArray[np.int64]]: ...
    def distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  sparse: bool = False, predecessors: bool = False,
                  targets: ArrayLike | None = None, method: Method = "auto"
                  ) -> NDArray[np.float64] | csr_array | tuple[NDArray[np.float64], NDArray[np.int64]]:
        """Lengths of the shortest paths from each source to every node.

        ``sources`` are node ids (or labels), in any order and with repeats
        (None: every node, in ``nodes`` order). Returns a new C-contiguous float64 array of
        shape (len(sources), num_nodes): row i holds the lengths from
        sources[i], column j is node nodes[j], and ``inf`` marks a node not
        reached. With ``cutoff``, lengths greater than it are ``inf`` too (a
        length equal to it stays).

        With ``sparse=True``, a ``scipy.sparse.csr_array`` of the same shape
        holding only the reached entries (the source's own 0 stored), columns
        sorted within each row; this needs scipy (``pip install corvane[sparse]``).

        With ``targets`` (node ids, any order, repeats allowed, checked as
        ``sources`` are), the columns are those targets in that order: an
        origin-destination table. Searches (Dijkstra's and breadth-first ones,
        dense or sparse) then stop once every target is settled, and only the
        targets' columns are written. From a hierarchy on whole weights, a
        table is swept over what leads down to the targets, or found by
        buckets (a search up from each target, then one from each source),
        whichever a measured rule expects to be faster (since the sweep's
        rework, the sweep on every table measured); "auto" takes a built
        hierarchy on whole weights for a table of any number of sources. On
        other weights the buckets' sums would not be Dijkstra's bits, so a
        table is the targets' columns of exact sweeps of every node.

        ``method``: "dijkstra" searches from each source; "hierarchy" sweeps
        the graph's contraction hierarchy (``build_hierarchy``; built here on
        first need), equal to Dijkstra's lengths bit for bit on any weights
        (on float weights each path's weights are added in order and every
        length is checked against the graph's arcs); "auto" (the default)
        takes the hierarchy only where it pays (see ``build_hierarchy``).

        With ``predecessors=True``, ``(lengths, predecessors)``: ``predecessors``
        an int64 array of the same shape holding at [i, j] the index (into
        ``nodes``) of the node before node j on a shortest path from
        sources[i], and -1 for the source itself and every node at ``inf``
        (scipy.sparse.csgraph's ``return_predecessors``, with -1). Of paths of
        equal length, the one the search finds first: a node's predecessor
        changes only on a strictly shorter path (breadth first: the first
        node in the queue with an edge to it). Dense rows only; these rows
        always come from Dijkstra's searches, whatever ``method`` says.

        Raises ``ValueError`` for an unknown source or target, an unknown
        method or a negative or NaN cutoff, ``MemoryError`` before any search when the dense answer
        cannot be had (a sparse answer's size is known only at the end: it
        raises ``MemoryError`` when its memory runs out). The searches run on the worker pool without the
        interpreter lock; Ctrl-C stops them and raises ``KeyboardInterrupt``.
        """
        indices = self._sources(sources)
        limit = _intake.cutoff(cutoff)
        chosen = _hierarchy.method(method)
        columns = None if targets is None else self._targets(targets)
        if predecessors:
            if sparse:
                raise ValueError("predecessors=True gives dense rows only: drop sparse=True")
            lengths, before = self._rows_with_predecessors(indices, limit)
            if columns is None:
                return lengths, before
            return np.ascontiguousarray(lengths[:, columns]), np.ascontiguousarray(before[:, columns])
        make_csr = _csr_array_type() if sparse else None
        capsule = self._hierarchy_for(chosen, len(indices), limit, table=columns is not None)
        if capsule is not None:
            if make_csr is not None:
                return self._swept_sparse_rows(capsule, indices, columns, limit, make_csr)
            return self._swept_dense_rows(capsule, indices, columns, limit)
        if make_csr is not None:
            return self._sparse_rows(indices, limit, make_csr, columns)
        return self._dense_rows(indices, limit, columns)

    @overload
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, targets: ArrayLike | None = None, sparse: Literal[False] = False,
                       predecessors: Literal[False] = False, method: Method = "auto"
                       ) -> Iterator[tuple[NDArray[Any], NDArray[np.float64]]]: ...
    @overload
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, targets: ArrayLike | None = None, sparse: Literal[True],
                       predecessors: Literal[False] = False, method: Method = "auto"
                       ) -> Iterator[tuple[NDArray[Any], csr_array]]: ...
    @overload
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, targets: ArrayLike | None = None, sparse: Literal[False] = False,
                       predecessors: Literal[True], method: Method = "auto"
                       ) -> Iterator[tuple[NDArray[Any], NDArray[np.float64], NDArray[np.int64]]]: ...
    @overload
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, targets: ArrayLike | None = None, sparse: bool = False,
                       predecessors: bool = False, method: Method = "auto") -> Iterator[tuple[Any, ...]]: ...
    def iter_distances(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                       rows: int | None = None, targets: ArrayLike | None = None, sparse: bool = False,
                       predecessors: bool = False, method: Method = "auto") -> Iterator[tuple[Any, ...]]:
        """The rows of ``distances`` in blocks, as ``(source_ids, block)`` pairs, in source order.

        Each block holds ``rows`` rows (the last may hold fewer); by default
        as many as fit in about 64 MiB, at least one per worker thread: of
        dense rows, or with ``sparse=True`` of sparse rows as long as the
        reach under the cutoff (estimated from a few sources' searches when
        the first block is asked for). The next block is computed on a background thread while the
        caller works on the current one, and no further: memory stays at about
        two blocks plus what the caller keeps, whatever the number of sources.
        ``source_ids`` are the node ids (or labels) of the block's rows. With
        ``predecessors=True`` each item is ``(source_ids, lengths,
        predecessors)``, as ``distances(..., predecessors=True)`` gives them
        (a default block then holds half as many rows).

        The arguments are checked when this is called (the same errors as
        ``distances``, and ``ValueError`` for ``rows`` < 1); the searches start
        with the first block asked for. When the caller stops early (break, an
        exception, Ctrl-C), the block being computed is stopped and dropped.
        ``method`` as in ``distances``, chosen once for all the blocks (a
        hierarchy is built, where one is, on the first block). ``targets`` as in
        ``distances``: each block's columns are those targets in that order.
        """
        indices = self._sources(sources)
        limit = _intake.cutoff(cutoff)
        chosen = _hierarchy.method(method)
        columns = None if targets is None else self._targets(targets)
        if predecessors and sparse:
            raise ValueError("predecessors=True gives dense rows only: drop sparse=True")
        n = self.num_nodes if columns is None else len(columns)  # a row's width
        ids = self.nodes[indices]
        per_block: int | None = None  # sparse by default: sized when the first block is asked for
        per_node = 16 if predecessors else 8  # a dense row's bytes per node
        if rows is not None:
            per_block = _intake.row_count(rows)
        elif not sparse:
            per_block = _blocks.rows_per_block(self, ids, limit, sparse=False, per_node=per_node, width=n)
        make_csr = _csr_array_type() if sparse else None
        dense_rows = 0
        if not sparse:
            assert per_block is not None
            per_block = dense_rows = max(min(per_block, len(indices)), 1)
        what = "lengths and predecessors" if predecessors else "lengths"

        def room() -> None:
            """The two dense blocks the iteration holds at once (sparse ones have no size to check)."""
            if dense_rows:
                _memory.require(2 * dense_rows * n * per_node, f"blocks of {dense_rows} rows of {n} {what}")

        room()

        capsule: list[Any] = []

        def blocks(size: int | None) -> Iterator[tuple[Any, ...]]:
            capsule.append(None if predecessors else self._hierarchy_for(
                chosen, len(indices), limit, table=columns is not None))
            if size is None:
                size = _blocks.rows_per_block(self, ids, limit, sparse=True)
            size = max(min(size, len(indices)), 1)

            def block(b: int) -> tuple[Any, ...]:
                part = indices[b * size:(b + 1) * size]
                block_ids = ids[b * size:(b + 1) * size]
                if predecessors:
                    lengths, before = self._rows_with_predecessors(part, limit)
                    if columns is not None:
                        lengths, before = (np.ascontiguousarray(lengths[:, columns]),
                                           np.ascontiguousarray(before[:, columns]))
                    return block_ids, lengths, before
                rows_of: NDArray[np.float64] | csr_array
                if capsule[0] is not None:
                    rows_of = (self._swept_dense_rows(capsule[0], part, columns, limit) if make_csr is None
                               else self._swept_sparse_rows(capsule[0], part, columns, limit, make_csr))
                elif make_csr is None:
                    rows_of = self._dense_rows(part, limit, columns)
                else:
                    rows_of = self._sparse_rows(part, limit, make_csr, columns)
                return block_ids, rows_of

            # Checked again once the thread that computes ahead has reserved its stack and arena.
            yield from _ahead.one_ahead(block, -(-len(indices) // size), held=lambda item: item[1], check=room)

        return blocks(per_block)

    def path(self, source: Hashable, target: Hashable, *, cutoff: float | None = None) -> NDArray[Any]:
        """The node ids (or labels) of a shortest path from ``source`` to ``target``, both included.

        The path is the one ``distances(predecessors=True)`` records (of
        paths of equal length, the first found). An empty array when
        ``target`` is not reached (within ``cutoff``, if given); ``[source]``
        when they are the same node. Raises ``ValueError`` for an id or label
        that is not a node, or a negative or NaN cutoff.
        """
        start = self.index_of(source)
        end = self.index_of(target)
        limit = _intake.cutoff(cutoff)
        _, before = self._rows_with_predecessors(np.array([start], dtype=np.uint32), limit)
        links = before[0]
        if end != start and links[end] < 0:
            return self.nodes[:0].copy()
        steps = [end]
        while steps[-1] != start:
            steps.append(int(links[steps[-1]]))
        return self.nodes[np.array(steps[::-1], dtype=np.intp)]

    def nearest(self, sources: ArrayLike | Sequence[Hashable], *, cutoff: float | None = None
                ) -> tuple[NDArray[np.float64], NDArray[np.int64]]:
        """The length from the nearest of ``sources`` to each node, and which source that is.

        One search started at all sources at once (scipy's ``min_only=True``).
        Returns ``(lengths, origin)``, both of shape (num_nodes,):
        ``lengths[j]`` the least length from any source to node nodes[j]
        (``inf`` when none reaches it, within ``cutoff`` if given), and
        ``origin[j]`` the index (into ``nodes``) of that source, -1 where the
        length is ``inf``. Of sources at the same least length, the one
        earliest in ``sources``. On a directed graph these are lengths *from*
        the sources; ``g.reversed().nearest(...)`` gives lengths to them.

        Raises ``ValueError`` for an unknown source or a negative or NaN
        cutoff, ``MemoryError`` before the search when the answer cannot be
        had. Ctrl-C stops the search and raises ``KeyboardInterrupt``.
        """
        if sources is None:
            raise TypeError("sources must be node ids, not None")
        indices = self._sources(sources)
        limit = _intake.cutoff(cutoff)
        n = self.num_nodes
        _memory.require(16 * n, f"lengths and origins of {n} nodes")
        lengths = np.full(n, np.inf)
        origin = np.full(n, -1, dtype=np.int64)
        if n and len(indices):
            _native.nearest(self._compact, indices, limit, lengths, origin)
        return lengths, origin

    def summaries(self, sources: ArrayLike | None = None, *, cutoff: float | None = None,
                  method: Method = "auto") -> Summaries:
        """Per source, four numbers folded in the searches, with no row ever stored.

        Returns a dict of arrays of len(sources) entries: ``reached`` (uint64:
        nodes reached, the source included), ``total`` (sum of the lengths to
        them), ``farthest`` (the largest of those lengths: the eccentricity when
        every node is reached) and ``harmonic`` (sum of 1/length over the other
        reached nodes, a length of 0 counting as inf). Sums are compensated,
        so they match an exact sum of the row to within a few units in the
        last place. ``sources`` and ``cutoff`` as in ``distances``; closeness
        is (reached - 1) / total, harmonic centrality ``harmonic``. ``method``
        as in ``distances``: from the hierarchy, the lengths are added in the
        same order (nondecreasing), so the four numbers are the same to the
        bit.
        """
        indices = self._sources(sources)
        limit = _intake.cutoff(cutoff)
        chosen = _hierarchy.method(method)
        k = len(indices)
        _memory.require(32 * k, f"summaries of {k} sources")
        result = Summaries(reached=np.zeros(k, dtype=np.uint64), total=np.zeros(k),
                           farthest=np.zeros(k), harmonic=np.zeros(k))
        if k:
            capsule = self._hierarchy_for(chosen, k, limit, summaries=True)
            if capsule is not None:
                _native.hierarchy_summaries(capsule.hierarchy, indices, limit, result["reached"], result["total"],
                                            result["farthest"], result["harmonic"], capsule.exact)
            else:
                _native.summaries(self._compact, indices, limit, result["reached"], result["total"],
                                  result["farthest"], result["harmonic"])
        return result

    def _dense_rows(self, indices: NDArray[np.uint32], limit: float | None,
                    columns: NDArray[np.uint32] | None = None) -> NDArray[np.float64]:
        """Dijkstra's rows, to every node or to `columns` only (each search stopping once they are settled)."""
        k, n = len(indices), self.num_nodes if columns is None else len(columns)
        out = _memory.empty((k, n), np.float64, f"lengths from {k} sources to {n} nodes")
        if out.size:
            _native.distances(self._compact, indices, limit, out, columns)
        return out

    def _rows_with_predecessors(self, indices: NDArray[np.uint32], limit: float | None
                                ) -> tuple[NDArray[np.float64], NDArray[np.int64]]:
        k, n = len(indices), self.num_nodes
        what = f"lengths and predecessors from {k} sources to {n} nodes"
        _memory.require(16 * k * n, what)
        out = _memory.empty((k, n), np.float64, what)
        before = _memory.empty((k, n), np.int64, what)
        if out.size:
            _native.distances_with_predecessors(self._compact, indices, limit, out, before)
        return out, before

    def _sparse_rows(self, indices: NDArray[np.uint32], limit: float | None, make: type[csr_array],
                     targets: NDArray[np.uint32] | None = None) -> csr_array:
        k, n = len(indices), self.num_nodes if targets is None else len(targets)
        if k == 0 or n == 0:
            return make((k, n), dtype=np.float64)
        indptr, columns, lengths = _native.sparse_distances(self._compact, indices, limit, targets)
        return make((np.frombuffer(lengths, dtype=np.float64),
                     np.frombuffer(columns, dtype=np.int32 if n <= 2**31 - 1 else np.int64),
                     np.frombuffer(indptr, dtype=np.int64)), shape=(k, n))

    def _swept_dense_rows(self, capsule: _hierarchy.Sweep, indices: NDArray[np.uint32], columns: NDArray[np.uint32] | None,
                          limit: float | None) -> NDArray[np.float64]:
        k, width = len(indices), self.num_nodes if columns is None else len(columns)
        out = _memory.empty((k, width), np.float64, f"lengths from {k} sources to {width} nodes")
        if out.size:
            _native.hierarchy_distances(capsule.hierarchy, indices, columns, limit, out, capsule.exact, "auto")
        return out

    def _swept_sparse_rows(self, capsule: _hierarchy.Sweep, indices: NDArray[np.uint32], columns: NDArray[np.uint32] | None,
                           limit: float | None, make: type[csr_array]) -> csr_array:
        k, width = len(indices), self.num_nodes if columns is None else len(columns)
        if k == 0 or width == 0:
            return make((k, width), dtype=np.float64)
        indptr, cols, lengths = _native.hierarchy_sparse_distances(capsule.hierarchy, indices, columns, limit,
                                                                   capsule.exact, "auto")
        return make((np.frombuffer(lengths, dtype=np.float64),
                     np.frombuffer(cols, dtype=np.int32 if width <= 2**31 - 1 else np.int64),
                     np.frombuffer(indptr, dtype=np.int64)), shape=(k, width))

    def _targets(self, targets: object) -> NDArray[np.uint32]:
        """Target ids or labels as a fresh array of node indices, checked as sources are."""
        return self._indices(targets, "target", "targets")

    def _sources(self, sources: object) -> NDArray[np.uint32]:
        """Source ids or labels as a fresh array of node indices (the native code reads it unlocked)."""
        if sources is None:
            return np.arange(self.num_nodes, dtype=np.uint32)
        return self._indices(sources, "source", "sources")

    def _indices(self, names: object, what: str, arg: str) -> NDArray[np.uint32]:
        """The index of each node named in `names` (ids or labels), as a new array; see _nodes.indices."""
        return _nodes.indices(self._ids, self.num_nodes, names, what, arg)


def _csr_array_type() -> type[csr_array]:
    """scipy's csr_array, imported only for sparse answers."""
    try:
        from scipy.sparse import csr_array
    except ImportError as error:
        raise ImportError("sparse=True needs scipy: pip install corvane[sparse] "
                          f"(or pip install scipy); {error}") from error
    return cast("type[csr_array]", csr_array)


def _unpickle(offsets: NDArray[np.uint64], targets: NDArray[np.uint32], weights: NDArray[np.float64] | None,
              ids: NDArray[Any] | None, directed: bool, hierarchy: tuple[Any, ...] | None = None) -> Graph:
    """A pickled graph, copied and checked by the native graph before any search trusts its arrays;
    its hierarchy, if it had one, checked by the native code as well."""
    compact = _native.CompactGraph(offsets, targets, weights)
    graph = Graph._from_compact(compact, _nodes.restored(ids, len(offsets) - 1), bool(directed))
    if hierarchy is not None:
        object.__setattr__(graph, "_hierarchy_state", _hierarchy.from_parts(graph.num_nodes, hierarchy))
    return graph
