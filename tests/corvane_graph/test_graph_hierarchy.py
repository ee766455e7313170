"""The contraction hierarchy of corvane_graph.Graph: its answers against Dijkstra's,
its refusals, its pickling and its interruption."""

import pickle

import numpy as np
import pytest
from graph_cases import INSTALLED

import corvane_graph
from corvane_graph import Graph


def road_grid(side: int, seed: int, *, directed: bool = False, weights: str = "whole",
              extras: bool = False) -> Graph:
    """A grid with 5% of its edges removed; weights "whole" 0..10 (zeros included), "real"
    ones, "metres" to two decimals, or "tenths" (0.1 .. 0.5, whose sums tie in reals but
    not in floats); with extras: parallel edges, self-loops, infinite edges and isolated nodes."""
    rng = np.random.default_rng(seed)
    nodes = np.arange(side * side).reshape(side, side)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    if directed:  # both ways, most edges, with their own weights
        u, v = np.r_[u, v], np.r_[v, u]
    keep = rng.random(len(u)) > 0.05
    u, v = u[keep], v[keep]
    w = {"whole": lambda k: rng.integers(0, 11, k).astype(float),
         "real": lambda k: rng.uniform(0.5, 10, k),
         "metres": lambda k: rng.integers(1000, 50000, k) / 100,
         "tenths": lambda k: rng.integers(1, 6, k) * 0.1}[weights](len(u))
    if extras:
        picks = rng.integers(0, side * side, (3, 30))
        u = np.r_[u, picks[0], picks[1], picks[2]]
        v = np.r_[v, picks[1], picks[1], picks[0]]
        w = np.r_[w, rng.integers(1, 30, 30), np.zeros(30), np.full(30, np.inf)]
    return Graph(u, v, w, directed=directed, num_nodes=side * side + (5 if extras else 0))


def same_bits(a, b) -> bool:
    return a.shape == b.shape and np.array_equal(np.asarray(a).view(np.uint64), np.asarray(b).view(np.uint64))


GRIDS = {
    "undirected": {"side": 14, "seed": 1},
    "directed": {"side": 14, "seed": 2, "directed": True},
    "extras": {"side": 12, "seed": 3, "extras": True},
    "directed extras": {"side": 12, "seed": 4, "directed": True, "extras": True},
    "real": {"side": 14, "seed": 5, "weights": "real"},
    "metres, directed": {"side": 14, "seed": 6, "directed": True, "weights": "metres"},
    "tenths, extras": {"side": 12, "seed": 7, "extras": True, "weights": "tenths"},
    "tenths, directed extras": {"side": 12, "seed": 8, "directed": True, "extras": True, "weights": "tenths"},
}


@pytest.mark.parametrize("shape", GRIDS.values(), ids=GRIDS.keys())
def test_hierarchy_equals_dijkstra_to_the_bit(shape):
    graph = road_grid(**shape)
    stats = graph.build_hierarchy()
    assert stats["built"] and graph.has_hierarchy, stats
    assert stats["exact"] == (shape.get("weights", "whole") == "whole")
    n = graph.num_nodes
    sources = np.r_[np.arange(0, n, 3), [7, 7, 0]]
    targets = [n - 1, 0, 5, 5, n // 2]
    for cutoff in (None, 0.0, 9.0):
        def both(call="distances", cutoff=cutoff, **kwargs):
            return [getattr(graph, call)(sources, cutoff=cutoff, method=m, **kwargs)
                    for m in ("dijkstra", "hierarchy")]

        dense = both()
        assert same_bits(*dense)
        table = both(targets=targets)
        assert same_bits(*table) and same_bits(table[0], dense[0][:, targets])
        sparse = both(sparse=True)
        assert same_bits(sparse[0].data, sparse[1].data)
        assert np.array_equal(sparse[0].indices, sparse[1].indices)
        assert np.array_equal(sparse[0].indptr, sparse[1].indptr)
        sparse_table = both(sparse=True, targets=targets)
        assert same_bits(sparse_table[0].toarray(), sparse_table[1].toarray())
        found = both(call="summaries")
        for key in found[0]:
            assert same_bits(found[0][key], found[1][key]), key
        blocks = [np.vstack([block for _, block in graph.iter_distances(sources, cutoff=cutoff, rows=40, method=m)])
                  for m in ("dijkstra", "hierarchy")]
        assert same_bits(*blocks)
        for sparse_blocks in (False, True):
            for m in ("dijkstra", "hierarchy"):
                pieces = [block.toarray() if sparse_blocks else block for _, block in graph.iter_distances(
                    sources, cutoff=cutoff, rows=40, targets=targets, sparse=sparse_blocks, method=m)]
                whole = sparse_table[0].toarray() if sparse_blocks else table[0]  # missing entries: 0 when sparse
                assert same_bits(np.vstack(pieces), whole), (sparse_blocks, m)


def native_table(graph: Graph, sources, targets, cutoff, way: str) -> tuple[np.ndarray, np.ndarray]:
    """The table of the hierarchy found one way ("sweep", "buckets" or "auto"), dense and from the
    sparse rows; on weights that are not whole the sweeps are exact ones."""
    from corvane_graph import _hierarchy, _native  # the way is chosen below the public calls

    sweep = _hierarchy.sweep(graph._hierarchy_state, graph._compact)
    s, t = np.asarray(sources, dtype=np.uint32), np.asarray(targets, dtype=np.uint32)
    dense = np.full((len(s), len(t)), -1.0)
    _native.hierarchy_distances(sweep.hierarchy, s, t, cutoff, dense, sweep.exact, way)
    indptr, columns, data = _native.hierarchy_sparse_distances(sweep.hierarchy, s, t, cutoff, sweep.exact, way)
    indptr = np.frombuffer(indptr, dtype=np.int64)
    from_sparse = np.full((len(s), len(t)), np.inf)
    for i in range(len(s)):
        row = slice(indptr[i], indptr[i + 1])
        cols = np.frombuffer(columns, dtype=np.int32)[row]
        assert np.all(np.diff(cols) > 0), "sparse columns out of order or repeated"
        from_sparse[i, cols] = np.frombuffer(data, dtype=np.float64)[row]
    return dense, from_sparse


TABLES = {
    # (sources, targets) as functions of n: repeats, a target that is a source, out of order
    "repeats": (lambda n: [7, 0, 7, n - 1], lambda n: [n - 1, 0, 5, 5, n // 2, 7]),
    "one target": (lambda n: list(range(0, n, 5)), lambda n: [n // 3]),
    "one source, every target": (lambda n: [n // 2], lambda n: list(range(n - 1, -1, -1))),
    "every pair": (lambda n: list(range(n)), lambda n: list(range(n))),
    "no targets": (lambda n: [1, 2], lambda n: []),
    "no sources": (lambda n: [], lambda n: [1, 2]),
}


@pytest.mark.parametrize("table", TABLES.values(), ids=TABLES.keys())
@pytest.mark.parametrize("shape", GRIDS.values(), ids=GRIDS.keys())
def test_tables_by_every_way_equal_dijkstra_to_the_bit(shape, table):
    # The extras hold isolated nodes: unreachable pairs; zero weights are among the whole ones.
    # Buckets only on whole weights: elsewhere they refuse, and the sweeps are exact ones.
    graph = road_grid(**shape)
    graph.build_hierarchy()
    whole = shape.get("weights", "whole") == "whole"
    n = graph.num_nodes
    sources, targets = table[0](n), table[1](n)
    for cutoff in (None, 0.0, 9.0):
        expected = graph.distances(sources, cutoff=cutoff, method="dijkstra")[:, targets]
        for way in ("sweep", "buckets", "auto") if whole else ("sweep", "auto"):
            dense, from_sparse = native_table(graph, sources, targets, cutoff, way)
            assert same_bits(dense, expected), (way, cutoff)
            assert same_bits(from_sparse, expected), (way, cutoff)
        for method in ("auto", "hierarchy"):
            # "auto" takes a built hierarchy on whole weights for tables of any size.
            assert same_bits(graph.distances(sources, cutoff=cutoff, targets=targets, method=method), expected)
            sparse = graph.distances(sources, cutoff=cutoff, targets=targets, sparse=True, method=method).tocoo()
            from_method = np.full(expected.shape, np.inf)
            from_method[sparse.row, sparse.col] = sparse.data
            assert same_bits(from_method, expected), method


@pytest.mark.parametrize("weights", ["real", "metres", "tenths"])
def test_tables_by_buckets_are_refused_on_weights_that_are_not_whole(weights):
    # A bucket's sum of two lengths rounds where Dijkstra's sums do not: refused before anything is written.
    from corvane_graph import _hierarchy, _native

    graph = road_grid(14, 15, directed=True, weights=weights)
    graph.build_hierarchy()
    sweep = _hierarchy.sweep(graph._hierarchy_state, graph._compact)
    assert sweep.exact is not None
    s = t = np.arange(graph.num_nodes, dtype=np.uint32)
    out = np.full((len(s), len(t)), -1.0)
    with pytest.raises(ValueError, match="whole weights"):
        _native.hierarchy_distances(sweep.hierarchy, s, t, None, out, sweep.exact, "buckets")
    assert np.all(out == -1.0)
    with pytest.raises(ValueError, match="whole weights"):
        _native.hierarchy_sparse_distances(sweep.hierarchy, s, t, None, sweep.exact, "buckets")
    with pytest.raises(ValueError, match="whole weights"):  # nor without the exact arcs
        _native.hierarchy_distances(sweep.hierarchy, s, t, None, out, None, "buckets")


def test_a_table_way_must_be_known():
    graph = road_grid(6, 16)
    graph.build_hierarchy()
    with pytest.raises(ValueError, match="table must be"):
        native_table(graph, [0], [1], None, "fastest")


def test_iterated_blocks_with_predecessors_take_the_targets_columns():
    graph = road_grid(10, 11, directed=True)
    sources, targets = [3, 0, 3, 99], [99, 5, 5, 0]
    lengths, before = graph.distances(sources, targets=targets, predecessors=True)
    blocks = list(graph.iter_distances(sources, targets=targets, predecessors=True, rows=3))
    assert [len(ids) for ids, *_ in blocks] == [3, 1]
    assert same_bits(np.vstack([b[1] for b in blocks]), lengths)
    assert np.array_equal(np.vstack([b[2] for b in blocks]), before)


MEASURES = ("closeness_centrality", "harmonic_centrality", "eccentricity")


@pytest.mark.parametrize("weights", ["whole", "tenths"])
@pytest.mark.parametrize("directed", [False, True])
@pytest.mark.parametrize("measure", MEASURES)
def test_measures_from_the_hierarchy_equal_dijkstras_to_the_bit(measure, directed, weights):
    # zero lengths (whole weights): harmonic's rows again
    graph = road_grid(12, 12 + directed, directed=directed, extras=True, weights=weights)
    call = getattr(corvane_graph, measure)
    for cutoff in (None, 12.0):
        expected = call(graph, cutoff=cutoff, method="dijkstra")
        assert same_bits(call(graph, cutoff=cutoff, method="hierarchy"), expected)
        assert same_bits(call(graph, sources=[5, 0, 5], cutoff=cutoff, method="hierarchy"), expected[[5, 0, 5]])


def test_float_weights_sweep_exactly_for_auto_and_after_pickling(monkeypatch):
    graph = road_grid(14, 5, weights="metres")
    expected = graph.distances(method="dijkstra")
    assert not graph.build_hierarchy()["exact"]
    calls = []

    def spy(name):
        swept = getattr(corvane_graph._native, name)

        def call(*args):
            calls.append((name, args[-1] is not None))
            return swept(*args)
        return call

    for name in ("hierarchy_distances", "hierarchy_summaries"):
        monkeypatch.setattr(corvane_graph._native, name, spy(name))
    assert same_bits(graph.distances(np.arange(100), method="auto"), expected[:100])
    assert calls == [("hierarchy_distances", True)]  # swept, exactly
    copy = pickle.loads(pickle.dumps(graph))
    assert copy.has_hierarchy and same_bits(copy.distances(method="hierarchy"), expected)
    # Summaries of float lengths sort each row: "auto" keeps the searches.
    copy.summaries(np.arange(100))
    assert calls == [("hierarchy_distances", True)] * 2


def test_a_graph_whose_contraction_explodes_declines_and_says_so():
    rng = np.random.default_rng(6)
    n, m = 1500, 6000
    graph = Graph(rng.integers(0, n, m), rng.integers(0, n, m), rng.integers(1, 100, m).astype(float), num_nodes=n)
    stats = graph.build_hierarchy()
    assert not stats["built"] and stats["declined"].startswith("not worth it"), stats
    assert not graph.has_hierarchy
    with pytest.raises(ValueError, match="no contraction hierarchy"):
        graph.distances([0], method="hierarchy")
    assert same_bits(graph.distances(np.arange(50), method="auto"), graph.distances(np.arange(50), method="dijkstra"))


def test_auto_leaves_small_questions_and_unweighted_graphs_to_searches():
    graph = road_grid(12, 7)
    graph.distances(np.arange(5))
    graph.summaries(np.arange(100))
    assert not graph.has_hierarchy  # too few sources to repay a build
    unweighted = Graph(np.arange(99), np.arange(1, 100))
    unweighted.distances()
    assert not unweighted.has_hierarchy


def test_auto_probes_the_reach_of_a_cutoff_once_per_range(monkeypatch):
    from corvane_graph import _graph

    # (cutoff, pays, probed): a cutoff at or above one that paid pays, one at
    # or below one that did not does not, and only a cutoff between is probed.
    asked = [(40.0, True, True), (55.0, True, False), (40.0, True, False), (2.0, False, True),
             (1.0, False, False), (2.0, False, False), (25.0, True, True), (30.0, True, False)]
    assert [road_grid(14, 9)._reach_pays(cutoff) for cutoff, _, _ in asked] == [pays for _, pays, _ in asked]
    graph = road_grid(14, 9)
    probes = []
    real = _graph._native.summaries
    monkeypatch.setattr(_graph._native, "summaries", lambda *args: (probes.append(args[2]), real(*args))[1])
    for cutoff, pays, probed in asked:
        before = len(probes)
        assert graph._reach_pays(cutoff) == pays, cutoff
        assert len(probes) - before == probed, cutoff


def test_auto_leaves_a_cutoff_with_a_small_reach_to_searches():
    # A sweep visits every node; searches with a small cutoff stop after a few
    # (the Dask writer on a 450 x 450 grid with a cutoff of a twentieth of its
    # diameter: a sweep cost 3.8 times as much per row).
    for cutoff, builds in ((4.0, False), (None, True)):
        graph = road_grid(40, 8)
        graph.summaries(cutoff=cutoff)
        assert graph.has_hierarchy == builds, cutoff
    # With a hierarchy at hand, the same small cutoff is still searched.
    assert graph._hierarchy_for("auto", graph.num_nodes, 4.0) is None
    assert graph._hierarchy_for("auto", graph.num_nodes, 1000.0) is not None


def test_a_pickled_graph_keeps_its_hierarchy():
    graph = road_grid(12, 8, directed=True)
    stats = graph.build_hierarchy()
    copy = pickle.loads(pickle.dumps(graph))
    assert copy.has_hierarchy and copy.build_hierarchy() == stats  # reported, not rebuilt
    assert same_bits(copy.distances(method="hierarchy"), graph.distances(method="dijkstra"))
    declined = Graph([0, 1], [1, 2], [1.0, 2.0])
    assert not pickle.loads(pickle.dumps(declined)).has_hierarchy


def test_a_spoiled_pickle_is_refused():
    graph = road_grid(6, 9)
    graph.build_hierarchy()
    unpickle, args = graph.__reduce__()
    arrays, *rest = args[-1]
    spoiled = [a.copy() for a in arrays]
    spoiled[2][0] = len(spoiled[0]) - 1  # an upward arc that descends
    with pytest.raises(ValueError, match="rise in rank"):
        unpickle(*args[:-1], (spoiled, *rest))


BAD_ARGUMENTS = {
    "method name": ({"method": "fastest"}, ValueError),
    "method type": ({"method": None}, TypeError),
    "unknown target": ({"targets": [10**6]}, ValueError),
    "negative target": ({"targets": [-1]}, ValueError),
    "target type": ({"targets": ["a"]}, TypeError),
    "float target": ({"targets": [1.5]}, TypeError),
}


@pytest.mark.parametrize(("kwargs", "error"), BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_method_or_targets_are_refused_before_any_work(kwargs, error):
    graph = road_grid(8, 10)
    with pytest.raises(error):
        graph.distances(np.arange(64), **kwargs)
    if "method" in kwargs:
        with pytest.raises(error):
            graph.summaries(method=kwargs["method"])
        with pytest.raises(error):
            graph.iter_distances(method=kwargs["method"])
        for measure in MEASURES:
            with pytest.raises(error):
                getattr(corvane_graph, measure)(graph, method=kwargs["method"])
    else:
        with pytest.raises(error):
            graph.iter_distances(**kwargs)
    assert not graph.has_hierarchy


# Each call runs for seconds; SIGINT arrives 0.5 s in (into the sweeps, once
# the hierarchy is built, for the calls marked so).
INTERRUPTED = {
    "build": "graph.build_hierarchy()",
    "sweeps": "built = graph.build_hierarchy(); start = time.monotonic(); "
              "threading.Timer(0.5, interrupt).start(); graph.summaries(method='hierarchy')",
    "exact sweeps": "graph = Graph(u, v, np.random.default_rng(6).uniform(1, 10, len(u))); "
                    "built = graph.build_hierarchy(); start = time.monotonic(); "
                    "threading.Timer(0.5, interrupt).start(); graph.summaries(method='hierarchy')",
    "buckets": "built = graph.build_hierarchy(); from corvane_graph import _native; "
               "sources = np.tile(np.arange(graph.num_nodes, dtype=np.uint32), 4); "
               "targets = np.arange(0, graph.num_nodes, 500, dtype=np.uint32); "
               "out = np.empty((len(sources), len(targets))); threading.Timer(0.5, interrupt).start(); "
               "_native.hierarchy_distances(graph._hierarchy_state.capsule, sources, targets, None, out, None, "
               "'buckets')",
}


@pytest.mark.parametrize("call", INTERRUPTED.values(), ids=INTERRUPTED.keys())
def test_ctrl_c_stops_a_build_and_sweeps(python, call):
    side = 400 if "built =" not in call else 180
    done = python(f"""
    import os, signal, threading, time
    import numpy as np
    from corvane_graph import Graph
    side = {side}
    nodes = np.arange(side * side).reshape(side, side)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    graph = Graph(u, v, np.random.default_rng(5).integers(1, 11, len(u)).astype(float))
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    start = time.monotonic()
    if "threading" not in {call!r}:
        threading.Timer(0.5, interrupt).start()
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted after %.3f s" % (time.monotonic() - sent[0]))
    else:
        print("not interrupted")
    print("next call", graph.distances([0], method="dijkstra")[0, 1])
    """, env=INSTALLED, timeout=600)
    out = done.stdout + done.stderr
    assert "interrupted after" in done.stdout, out
    assert float(done.stdout.split("interrupted after ")[1].split()[0]) < 1.0, out
    assert "next call" in done.stdout, out


def test_targets_are_named_as_sources_are_labels_included():
    names = np.array([f"n{i}" for i in range(30)], dtype=object)
    u, v = np.arange(29), np.arange(1, 30)
    graph = Graph(names[u], names[v], np.arange(1.0, 30.0))
    targets = ["n29", "n0", "n0", "n7"]
    expected = graph.distances(["n3", "n5"], method="dijkstra")[:, graph.index_of(targets)]
    for method in ("dijkstra", "hierarchy"):
        assert same_bits(graph.distances(["n3", "n5"], targets=targets, method=method), expected)
    with pytest.raises(ValueError, match="unknown target"):
        graph.distances(["n3"], targets=["n99"])


def test_a_hierarchy_that_cannot_sweep_exactly_is_refused_or_left_to_searches():
    graph = road_grid(10, 9, weights="real")
    graph.build_hierarchy()
    arrays, *rest = corvane_graph._hierarchy.parts(graph._hierarchy_state)
    order, down_offsets, down_middles = arrays[0], arrays[5], arrays[8].copy()
    lowest = order[-1]  # a middle below every arc, whose halves are no arcs
    row = int(np.searchsorted(down_offsets, 1, side="right")) - 1
    assert row < len(order) - 1
    down_middles[0] = lowest
    arrays[8] = down_middles
    broken = corvane_graph._graph._unpickle(*graph._arcs, None, False, (arrays, *rest))
    with pytest.raises(ValueError, match="cannot give exact lengths"):
        broken.distances([0], method="hierarchy")
    assert same_bits(broken.distances(np.arange(20), method="auto"), graph.distances(np.arange(20), method="dijkstra"))
