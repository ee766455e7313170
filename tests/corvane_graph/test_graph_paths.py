"""Predecessors, paths and the nearest of many sources, against scipy.sparse.csgraph
and networkx on seeded random graphs of every kind (graph_cases.CASES)."""
import itertools
import math

import networkx as nx
import numpy as np
import pytest
from graph_cases import CASES, edges_of, graph_of, oracle
from numpy.testing import assert_array_equal
from scipy.sparse import csr_array
from scipy.sparse.csgraph import dijkstra

import corvane_graph
from corvane_graph import Graph, _memory


def arc_lengths(edges, directed):
    """(tail index, head index) -> the least weight of an edge between them, as the graph keeps it."""
    index = {int(node): i for i, node in enumerate(edges.nodes)}
    weights = edges.weight if edges.weight is not None else np.ones(len(edges.u))
    best = {}
    for a, b, w in zip(edges.u.tolist(), edges.v.tolist(), weights.tolist()):
        for pair in [(index[a], index[b])] + ([] if directed else [(index[b], index[a])]):
            best[pair] = min(best.get(pair, math.inf), w)
    return best


def matrix_of(arcs, n):
    """The arcs as csgraph reads them (a stored 0 is an arc of length 0); self-loops left out."""
    pairs = [pair for pair in arcs if pair[0] != pair[1]]
    return csr_array(([arcs[p] for p in pairs], ([p[0] for p in pairs], [p[1] for p in pairs])), shape=(n, n))


@pytest.fixture(scope="module", params=CASES, ids=lambda case: case.name)
def case(request):
    """(case, edges, graph, arc lengths, the oracle's full matrix)."""
    kind = request.param
    edges = edges_of(kind)
    return (kind, edges, graph_of(edges, kind.directed), arc_lengths(edges, kind.directed),
            oracle(edges, kind.directed))


def check_predecessors(lengths, before, sources, arcs):
    """Each predecessor ends an arc that gives its node its length exactly; chains end at the source."""
    assert before.dtype == np.int64 and before.shape == lengths.shape
    for row, source in enumerate(sources):
        pred, length = before[row], lengths[row]
        unreached = ~np.isfinite(length)
        assert (pred[unreached] == -1).all()
        assert pred[source] == -1
        for v in np.flatnonzero(~unreached & (np.arange(len(pred)) != source)):
            u = int(pred[v])
            assert u >= 0, f"node {v} reached from {source} has no predecessor"
            assert length[u] + arcs[(u, int(v))] == length[v], f"{u} -> {v} is not on a shortest path"
        # Following predecessors from any node reaches the source: no loops.
        at = np.where(unreached, source, np.arange(len(pred)))
        for _ in range(len(pred)):
            at = np.where(at == source, source, pred[at])
        assert (at == source).all()


def test_predecessors_lie_on_shortest_paths(case):
    _kind, edges, graph, arcs, full = case
    lengths, before = graph.distances(predecessors=True)
    assert_array_equal(lengths, full)
    check_predecessors(lengths, before, range(len(edges.nodes)), arcs)


def test_predecessors_reach_what_scipys_reach(case):
    _kind, edges, graph, arcs, full = case
    rng = np.random.default_rng(3)
    picked = rng.choice(len(edges.nodes), 20)
    finite = full[picked][np.isfinite(full[picked]) & (full[picked] > 0)]
    cutoff = float(np.median(finite)) if len(finite) else None
    lengths, before = graph.distances(edges.nodes[picked], cutoff=cutoff, predecessors=True)
    expected, theirs = dijkstra(matrix_of(arcs, len(edges.nodes)), indices=picked, unweighted=edges.weight is None,
                                limit=np.inf if cutoff is None else cutoff, return_predecessors=True)
    assert_array_equal(lengths, expected)
    assert_array_equal(before < 0, theirs < 0)
    check_predecessors(lengths, before, picked, arcs)


def test_paths_walk_the_graph_and_sum_to_the_length(case):
    _kind, edges, graph, arcs, full = case
    rng = np.random.default_rng(5)
    nodes = edges.nodes
    for s, t in rng.choice(len(nodes), (40, 2)).tolist() + [(0, 0)]:
        path = graph.path(nodes[s], nodes[t])
        assert path.dtype == graph.nodes.dtype
        if not math.isfinite(full[s, t]):
            assert len(path) == 0
            continue
        assert path[0] == nodes[s] and path[-1] == nodes[t]
        steps = np.searchsorted(nodes, path).tolist()
        total = 0.0
        for a, b in itertools.pairwise(steps):
            total += arcs[(a, b)]
        assert total == full[s, t]
        # Cut off just below the length: not reached; at it: the same path.
        if full[s, t] > 0:
            assert len(graph.path(nodes[s], nodes[t], cutoff=np.nextafter(full[s, t], 0))) == 0
        assert_array_equal(graph.path(nodes[s], nodes[t], cutoff=full[s, t]), path)


def test_nearest_is_the_least_of_the_sources_rows(case):
    _kind, edges, graph, arcs, full = case
    rng = np.random.default_rng(11)
    nodes = edges.nodes
    for count in (1, 5, 40):
        picked = rng.choice(len(nodes), count)  # repeats allowed
        for cutoff in (None, float(np.median(full[np.isfinite(full)]))):
            lengths, origin = graph.nearest(nodes[picked], cutoff=cutoff)
            rows = full[picked]
            if cutoff is not None:
                rows = np.where(rows <= cutoff, rows, np.inf)
            least = rows.min(axis=0)
            assert_array_equal(lengths, least)
            # The origin is the first listed source at the least length.
            first = picked[np.argmax(rows == least, axis=0)]
            assert_array_equal(origin, np.where(np.isfinite(least), first, -1))
            expected, _, theirs = dijkstra(matrix_of(arcs, len(nodes)), indices=picked, min_only=True,
                                           return_predecessors=True, unweighted=edges.weight is None,
                                           limit=np.inf if cutoff is None else cutoff)
            assert_array_equal(lengths, expected)
            reached = np.flatnonzero(theirs >= 0)
            assert_array_equal(full[theirs[reached], reached], least[reached])  # scipy's ties differ


def test_blocks_of_predecessors_match_one_call(case):
    _kind, edges, graph, _arcs, _full = case
    lengths, before = graph.distances(edges.nodes[::3], predecessors=True)
    blocks = list(graph.iter_distances(edges.nodes[::3], rows=7, predecessors=True))
    assert all(len(block) == 3 for block in blocks)
    assert_array_equal(np.concatenate([block[0] for block in blocks]), edges.nodes[::3])
    assert_array_equal(np.concatenate([block[1] for block in blocks]), lengths)
    assert_array_equal(np.concatenate([block[2] for block in blocks]), before)


@pytest.mark.parametrize("directed", [False, True])
@pytest.mark.parametrize("weights", ["unit", "ints", "floats"])
def test_paths_are_shortest_in_networkx(directed, weights):
    rng = np.random.default_rng(13)
    G = nx.gnm_random_graph(60, 150, seed=13, directed=directed)
    for a, b in G.edges:
        G[a][b]["weight"] = {"unit": 1, "ints": int(rng.integers(1, 4)), "floats": float(rng.uniform(1, 9))}[weights]
    u, v = np.array(G.edges).T
    weight = None if weights == "unit" else [G[a][b]["weight"] for a, b in G.edges]
    graph = Graph(u, v, weight, directed=directed, num_nodes=60)
    for source in range(0, 60, 7):
        expected = nx.single_source_dijkstra_path_length(G, source)
        lengths, origin = graph.nearest([source])
        for target in range(60):
            path = graph.path(source, target).tolist()
            if target not in expected:
                assert path == [] and lengths[target] == math.inf and origin[target] == -1
                continue
            assert nx.path_weight(G, path, "weight") == expected[target]
            assert lengths[target] == expected[target] and origin[target] == source


def test_ties_keep_the_path_found_first():
    # 0 -> 1 -> 3 and 0 -> 2 -> 3 of equal length: node 1 is finished (or
    # queued) first, and the later path of equal length does not replace it.
    for weight in ([1.0, 2.0, 2.0, 1.0], None):
        graph = Graph([0, 0, 1, 2], [1, 2, 3, 3], weight, directed=True)
        assert graph.path(0, 3).tolist() == [0, 1, 3]
        assert graph.distances([0], predecessors=True)[1].tolist() == [[-1, 0, 0, 1]]
    # Two sources at the same length from node 2: the first listed wins.
    graph = Graph([0, 1], [2, 2], [1.0, 1.0])
    assert graph.nearest([1, 0])[1].tolist() == [0, 1, 1]
    assert graph.nearest([0, 1])[1].tolist() == [0, 1, 0]


def test_labels_and_empty_answers():
    graph = Graph([10, 20, 40], [20, 30, 50], [1.0, 2.0, 0.5])
    assert graph.path(10, 30).tolist() == [10, 20, 30]
    assert graph.path(30, 30).tolist() == [30]
    assert graph.path(10, 50).tolist() == []
    assert graph.path(10, 30, cutoff=2.5).tolist() == []
    lengths, origin = graph.nearest([50, 30])
    assert lengths.tolist() == [3.0, 2.0, 0.0, 0.5, 0.0]
    assert origin.tolist() == [2, 2, 2, 4, 4]
    lengths, origin = graph.nearest([])
    assert (lengths == math.inf).all() and (origin == -1).all() and origin.dtype == np.int64
    lengths, before = graph.distances([], predecessors=True)
    assert lengths.shape == before.shape == (0, 5)
    empty = Graph([], [], num_nodes=0)
    assert [a.shape for a in empty.nearest([])] == [(0,), (0,)]


@pytest.mark.parametrize(("call", "error", "words"), [
    (lambda g: g.distances(predecessors=True, sparse=True), ValueError, "dense rows only"),
    (lambda g: g.iter_distances(predecessors=True, sparse=True), ValueError, "dense rows only"),
    (lambda g: g.path(0, 9), ValueError, "unknown node id 9"),
    (lambda g: g.path(0, 1, cutoff=-1.0), ValueError, "cutoff"),
    (lambda g: g.nearest([0, 9]), ValueError, "unknown source id 9"),
    (lambda g: g.nearest([0], cutoff=math.nan), ValueError, "cutoff"),
    (lambda g: g.nearest(None), TypeError, "sources"),
])
def test_bad_input_is_refused(call, error, words):
    with pytest.raises(error, match=words):
        call(Graph([0, 1], [1, 2]))


def test_predecessors_are_counted_before_any_search(monkeypatch):
    graph = Graph([0], [1], num_nodes=1000)

    def no_search(*args):
        raise AssertionError("searched before the memory was checked")

    monkeypatch.setattr(corvane_graph._graph._native, "distances_with_predecessors", no_search)
    # Room for the lengths of every row, not for the predecessors beside them.
    monkeypatch.setattr(_memory, "headroom", lambda: (12 * 1000 * 1000, "test"))
    with pytest.raises(MemoryError, match="predecessors"):
        graph.distances(predecessors=True)
    with pytest.raises(MemoryError, match="predecessors"):
        graph.iter_distances(rows=1000, predecessors=True)
    assert graph.distances().shape == (1000, 1000)


def test_labels_name_the_nodes_of_paths_and_nearest():
    graph = Graph(["a", "b", "d"], ["b", "c", "e"], [1.0, 2.0, 0.5])
    assert graph.nodes.tolist() == ["a", "b", "c", "d", "e"]
    assert graph.path("a", "c").tolist() == ["a", "b", "c"]
    assert graph.path("a", "e").tolist() == []
    lengths, origin = graph.nearest(["e", "c"])
    assert lengths.tolist() == [3.0, 2.0, 0.0, 0.5, 0.0] and origin.tolist() == [2, 2, 2, 4, 4]
    with pytest.raises(ValueError, match="'z'"):
        graph.path("a", "z")
    with pytest.raises(ValueError, match="'z'"):
        graph.nearest(["a", "z"])
