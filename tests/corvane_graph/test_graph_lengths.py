"""corvane_graph's answers against scipy.sparse.csgraph and corvane's dict of dicts,
on seeded random graphs of every kind (graph_cases.CASES)."""
import math
import pickle

import corvane
import numpy as np
import pytest
from graph_cases import CASES, edges_of, graph_of, oracle
from numpy.testing import assert_array_equal
from scipy.sparse import csr_array

from corvane_graph import Graph

INF = math.inf


@pytest.fixture(scope="module", params=CASES, ids=lambda case: case.name)
def case(request):
    """(case, edges, graph, the oracle's full matrix)."""
    edges = edges_of(request.param)
    return request.param, edges, graph_of(edges, request.param.directed), oracle(edges, request.param.directed)


def chosen_sources(edges):
    """A third of the nodes, drawn with repeats, in no order, one id named twice on purpose."""
    rng = np.random.default_rng(7)
    picked = rng.choice(edges.nodes, size=len(edges.nodes) // 3)
    return np.concatenate((picked, picked[:1]))


def cutoff_at_a_length(full):
    """A length that occurs, so that some lengths equal the cutoff exactly."""
    lengths = np.sort(full[np.isfinite(full) & (full > 0)])
    return float(lengths[len(lengths) // 2])


def queries(edges, full):
    """(sources, cutoff) pairs: everything, and chosen sources with a cutoff at a length."""
    sources = chosen_sources(edges)
    return [(None, None), (sources, cutoff_at_a_length(full[np.searchsorted(edges.nodes, sources)]))]


def test_all_sources_match_scipy(case):
    _, edges, graph, full = case
    got = graph.distances()
    assert got.dtype == np.float64 and got.flags.c_contiguous and got.shape == full.shape
    assert_array_equal(graph.nodes, edges.nodes)
    assert_array_equal(got, full)


def test_chosen_sources_and_cutoff_match_scipy(case):
    kind, edges, graph, full = case
    sources, cutoff = queries(edges, full)[1]
    got = graph.distances(sources, cutoff=cutoff)
    assert got.shape == (len(sources), len(edges.nodes))
    assert (got == cutoff).any(), "no length equal to the cutoff: the case does not test it"
    assert_array_equal(got, oracle(edges, kind.directed, sources, cutoff))
    assert_array_equal(got[0], got[-1])  # the repeated source


def test_target_columns_are_the_oracles_columns(case):
    # The searches stop once every target is settled: the columns must still be the whole rows'.
    _, edges, graph, full = case
    rng = np.random.default_rng(8)
    for sources, cutoff in queries(edges, full):
        rows = full if sources is None else full[np.searchsorted(edges.nodes, sources)]
        if cutoff is not None:
            rows = np.where(rows <= cutoff, rows, INF)
        for count in (1, 3, len(edges.nodes) + 2):  # few targets stop early; repeats
            targets = rng.choice(edges.nodes, size=count)
            got = graph.distances(sources, cutoff=cutoff, targets=targets, method="dijkstra")
            assert got.shape == (len(rows), count) and got.flags.c_contiguous
            expected = rows[:, np.searchsorted(edges.nodes, targets)]
            assert_array_equal(got, expected)
            # Sparse: the finite entries of the same columns (zeros stored), sorted in each row.
            sparse = graph.distances(sources, cutoff=cutoff, targets=targets, sparse=True, method="dijkstra")
            assert sparse.shape == expected.shape and sparse.has_sorted_indices
            assert np.isfinite(sparse.data).all()
            assert np.count_nonzero(np.isfinite(expected)) == sparse.nnz
            entries = sparse.tocoo()
            filled = np.full(expected.shape, INF)
            filled[entries.row, entries.col] = entries.data
            assert_array_equal(filled, expected)
            blocks = [block.toarray() for _, block in graph.iter_distances(
                sources, cutoff=cutoff, targets=targets, sparse=True, rows=7, method="dijkstra")]
            assert_array_equal(np.vstack(blocks), sparse.toarray())


def test_sparse_holds_the_reached_entries_of_the_dense_answer(case):
    _, edges, graph, full = case
    for sources, cutoff in queries(edges, full):
        dense = graph.distances(sources, cutoff=cutoff)
        sparse = graph.distances(sources, cutoff=cutoff, sparse=True)
        assert isinstance(sparse, csr_array) and sparse.shape == dense.shape and sparse.dtype == np.float64
        for i, row in enumerate(dense):
            columns = sparse.indices[sparse.indptr[i]:sparse.indptr[i + 1]]
            # Sorted, and exactly the finite entries: the source's own 0 is stored.
            assert_array_equal(columns, np.flatnonzero(np.isfinite(row)))
            assert_array_equal(sparse.data[sparse.indptr[i]:sparse.indptr[i + 1]], row[columns])


@pytest.mark.parametrize("rows", [1, 7, None])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_blocks_match_one_call(case, rows, sparse):
    _, edges, graph, full = case
    for sources, cutoff in queries(edges, full):
        blocks = list(graph.iter_distances(sources, cutoff=cutoff, rows=rows, sparse=sparse))
        expected_ids = edges.nodes if sources is None else sources
        assert_array_equal(np.concatenate([ids for ids, _ in blocks]), expected_ids)
        assert all(block.shape[0] == len(ids) <= (rows or len(expected_ids)) for ids, block in blocks)
        stacked = np.vstack([block.toarray() if sparse else block for _, block in blocks])
        expected = graph.distances(sources, cutoff=cutoff)
        if sparse:  # toarray fills the entries not reached with 0
            expected = np.where(np.isfinite(expected), expected, 0.0)
        assert_array_equal(stacked, expected)


# Compensated sums against math.fsum (correctly rounded): all terms are >= 0,
# so a compensated sum is within a few units in the last place; 1e-13 allows
# hundreds of them and still catches any term missed or counted twice.
SUM_RTOL = 1e-13


def test_summaries_match_sums_over_the_rows(case):
    _, edges, graph, full = case
    for sources, cutoff in queries(edges, full):
        dense = graph.distances(sources, cutoff=cutoff)
        got = graph.summaries(sources, cutoff=cutoff)
        assert set(got) == {"reached", "total", "farthest", "harmonic"}
        assert got["reached"].dtype == np.uint64
        own = graph.index_of(edges.nodes if sources is None else sources)
        for i, row in enumerate(dense):
            reached = row[np.isfinite(row)]
            others = np.delete(row, own[i])
            others = others[np.isfinite(others)]
            assert got["reached"][i] == len(reached)
            assert got["farthest"][i] == reached.max()
            np.testing.assert_allclose(got["total"][i], math.fsum(reached), rtol=SUM_RTOL)
            harmonic = math.fsum(INF if d == 0 else 1 / d for d in others)
            np.testing.assert_allclose(got["harmonic"][i], harmonic, rtol=SUM_RTOL)


def test_reversed_is_the_transpose(case):
    kind, edges, graph, full = case
    back = graph.reversed()
    # A path's weights are added from its other end: the same length up to
    # rounding, bit for bit when the weights are small integers.
    if edges.weight is not None and (edges.weight % 1).any():
        np.testing.assert_allclose(back.distances(), full.T, rtol=1e-12)
    else:
        assert_array_equal(back.distances(), full.T)
    assert_array_equal(back.reversed().distances(), full)
    assert (back is graph) == (not kind.directed)
    assert (back.num_nodes, back.num_edges, back.directed, back.weighted) == (
        graph.num_nodes, graph.num_edges, graph.directed, graph.weighted)


def test_a_graph_keeps_its_reverse_and_pickles_without_it(case):
    kind, edges, _, _ = case
    graph = graph_of(edges, kind.directed)
    pickled = pickle.dumps(graph)
    back = graph.reversed()
    assert graph.reversed() is back
    assert pickle.dumps(graph) == pickled
    assert_array_equal(pickle.loads(pickled).reversed().distances(), back.distances())


@pytest.mark.parametrize("name", ["undirected", "parallel", "isolated", "components", "ties-and-zeros"])
def test_undirected_weighted_match_corvane(name):
    edges = edges_of(next(case for case in CASES if case.name == name))
    graph = graph_of(edges, False)
    # corvane keeps a repeated pair's last weight: hand it the smallest.
    smallest: dict[tuple[int, int], float] = {}
    for u, v, w in zip(edges.u.tolist(), edges.v.tolist(), edges.weight.tolist()):
        pair = (min(u, v), max(u, v))
        smallest[pair] = min(smallest.get(pair, INF), w)
    tuples = [(u, v, w) for (u, v), w in smallest.items()]
    index = {int(node): i for i, node in enumerate(graph.nodes)}
    for cutoff in [None, cutoff_at_a_length(graph.distances())]:
        expected = np.full((graph.num_nodes, graph.num_nodes), INF)
        np.fill_diagonal(expected, 0.0)  # nodes of no edge (num_nodes) reach themselves only
        for source, row in corvane.all_pairs_dijkstra_path_length(tuples, cutoff=cutoff).items():
            expected[index[source], [index[t] for t in row]] = list(row.values())
        assert_array_equal(graph.distances(cutoff=cutoff), expected)


def test_parallel_edges_keep_the_smallest_weight():
    u, v, w = [0, 0, 1, 2], [1, 1, 0, 2], [5.0, 2.0, 3.0, 1.0]
    undirected = Graph(u, v, w)
    assert_array_equal(undirected.distances([0, 1]), [[0, 2, INF], [2, 0, INF]])
    assert undirected.num_edges == 2  # {0, 1} and the self-loop
    directed = Graph(u, v, w, directed=True)
    assert_array_equal(directed.distances([0, 1]), [[0, 2, INF], [3, 0, INF]])
    assert directed.num_edges == 3


@pytest.mark.parametrize(("weight", "cutoff", "row"), [
    ([0.5, 0.25, 1.0], 0.75, [0, 0.5, 0.75, INF]),
    ([0.5, 0.25, 1.0], np.nextafter(0.75, 0), [0, 0.5, INF, INF]),
    (None, 2, [0, 1, 2, INF]),
    (None, 0, [0, INF, INF, INF]),
    ([INF, 1.0, 1.0], None, [0, INF, INF, INF]),
    ([1.0, INF, 1.0], 1e300, [0, 1, INF, INF]),
    ([1.0, 2.0, 1e308], 10**400, [0, 1, 3, 1e308 + 3]),  # beyond any float: no cutoff
], ids=["weighted-at", "weighted-below", "unweighted-at", "zero", "inf-weight", "inf-weight-cutoff", "int-cutoff-past-floats"])
def test_cutoff_and_infinite_weights(weight, cutoff, row):
    graph = Graph([0, 1, 2], [1, 2, 3], weight)
    assert_array_equal(graph.distances([0], cutoff=cutoff), [row])
    # A node at an infinite length is not reached, in every kind of answer.
    assert_array_equal(graph.distances([0], cutoff=cutoff, sparse=True).indices, np.flatnonzero(np.isfinite(row)))
    assert graph.summaries([0], cutoff=cutoff)["reached"][0] == np.isfinite(row).sum()


def test_isolated_sources_and_empty_answers():
    graph = Graph([], [], num_nodes=3)
    assert_array_equal(graph.distances(), [[0, INF, INF], [INF, 0, INF], [INF, INF, 0]])
    assert_array_equal(graph.distances(sparse=True).indices, [0, 1, 2])
    summaries = graph.summaries([2])
    assert [summaries[key].tolist() for key in ("reached", "total", "farthest", "harmonic")] == [[1], [0], [0], [0]]
    nothing = Graph([], [])
    assert nothing.num_nodes == nothing.num_edges == 0 and nothing.nodes.shape == (0,)
    assert nothing.distances().shape == (0, 0) and nothing.distances(sparse=True).shape == (0, 0)
    assert list(nothing.iter_distances()) == []
    assert all(len(array) == 0 for array in nothing.summaries().values())
    some = Graph([4], [9])
    assert some.distances([]).shape == (0, 2) and some.distances([], sparse=True).shape == (0, 2)
    assert all(len(array) == 0 for array in some.summaries([]).values())


def test_ids_map_to_sorted_nodes():
    graph = Graph([10, 5], [7, 10], [1.0, 2.0])
    assert_array_equal(graph.nodes, [5, 7, 10])
    assert graph.index_of(7) == 1
    assert_array_equal(graph.index_of([10, 5, 10]), [2, 0, 2])
    assert_array_equal(graph.distances([7]), [[3, 0, 1]])
    counted = Graph([3], [1], num_nodes=5)
    assert_array_equal(counted.nodes, np.arange(5))
    assert_array_equal(counted.index_of([4, 1]), [4, 1])


@pytest.mark.parametrize("convert", [
    list, tuple, lambda a: (x for x in a), lambda a: np.array(a, dtype=np.int8),
    lambda a: np.array(a, dtype=np.uint64), lambda a: np.array(a, dtype=np.uint32),
    lambda a: memoryview(np.array(a, dtype=np.int32)), lambda a: np.array(a, dtype=object),
    lambda a: np.array(a)[::-1][::-1],  # a strided view
], ids=["list", "tuple", "generator", "int8", "uint64", "uint32", "memoryview", "object", "view"])
def test_ids_of_every_kind_give_the_same_graph(convert):
    u, v, w = [0, 1, 2, 5], [1, 2, 5, 0], [1.0, 2.5, 0.5, 9.0]
    expected = Graph(u, v, w).distances()
    graph = Graph(convert(u), convert(v), w)
    assert_array_equal(graph.nodes, [0, 1, 2, 5])
    assert_array_equal(graph.distances(convert([5, 0])), expected[[3, 0]])
