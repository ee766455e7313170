"""Graph.from_scipy and Graph.from_networkx read the graph scipy and networkx read:
every length equals csgraph's dijkstra and networkx's Dijkstra on random inputs."""
import math

import networkx as nx
import numpy as np
import pytest
import scipy.sparse as sp
from numpy.testing import assert_array_equal
from scipy.sparse.csgraph import dijkstra

from corvane_graph import Graph


def random_entries(rng, n, m, dtype):
    """Row, column and value arrays with repeated pairs, explicit zeros and self-loops."""
    rows, cols = rng.integers(0, n, m), rng.integers(0, n, m)
    again = rng.choice(m, m // 4)  # a quarter of the pairs stored twice, with other values
    rows, cols = np.r_[rows, rows[again]], np.r_[cols, cols[again]]
    values = rng.integers(0, 6, len(rows)) if dtype.kind in "iu" else rng.uniform(0.0, 5.0, len(rows))
    values[rng.random(len(rows)) < 0.1] = 0  # explicit zeros: edges of length 0
    return rows, cols, values.astype(dtype)


FORMATS = {
    # each builds a matrix keeping duplicates and explicit zeros as the format can
    "coo_array": lambda e, n: sp.coo_array((e[2], (e[0], e[1])), shape=(n, n)),
    "coo_matrix": lambda e, n: sp.coo_matrix((e[2], (e[0], e[1])), shape=(n, n)),
    "csr_array, duplicates kept": lambda e, n: csr_keeping_duplicates(e, n, sp.csr_array),
    "csr_matrix, duplicates kept": lambda e, n: csr_keeping_duplicates(e, n, sp.csr_matrix),
    "csr_array, canonical": lambda e, n: sp.csr_array((e[2], (e[0], e[1])), shape=(n, n)),
    "csc_array, duplicates kept": lambda e, n: csr_keeping_duplicates((e[1], e[0], e[2]), n, sp.csr_array).T,
    "csc_matrix": lambda e, n: sp.csc_matrix((e[2], (e[0], e[1])), shape=(n, n)),
    "lil_array": lambda e, n: sp.lil_array(sp.csr_array((e[2], (e[0], e[1])), shape=(n, n))),
    "dok_array": lambda e, n: sp.dok_array(sp.csr_array((e[2], (e[0], e[1])), shape=(n, n))),
    "bsr_array": lambda e, n: sp.bsr_array(sp.csr_array((e[2], (e[0], e[1])), shape=(n, n)), blocksize=(2, 2)),
}


def csr_keeping_duplicates(entries, n, kind):
    rows, cols, values = entries
    order = np.argsort(rows, kind="stable")
    indptr = np.r_[0, np.cumsum(np.bincount(rows, minlength=n))]
    return kind((values[order], cols[order], indptr), shape=(n, n))


@pytest.mark.parametrize("directed", [True, False], ids=["directed", "undirected"])
@pytest.mark.parametrize("dtype", [np.float64, np.int64, np.float32, np.int32], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("form", list(FORMATS))
def test_from_scipy_reads_what_csgraph_reads(form, dtype, directed):
    rng = np.random.default_rng([len(form), np.dtype(dtype).num, directed])
    n = 60
    matrix = FORMATS[form](random_entries(rng, n, 150, np.dtype(dtype)), n)
    if "duplicates kept" in form:
        assert matrix.format in ("csr", "csc") and not matrix.has_canonical_format
    graph = Graph.from_scipy(matrix, directed=directed)
    assert graph.num_nodes == n and graph.directed == directed and graph.weighted
    assert_array_equal(graph.nodes, np.arange(n))
    assert_array_equal(graph.distances(), dijkstra(matrix, directed=directed))
    sources = rng.integers(0, n, 7)
    assert_array_equal(graph.distances(sources, cutoff=3.0),
                       dijkstra(matrix, directed=directed, indices=sources, limit=3.0))


def test_from_scipy_duplicates_and_zeros_as_csgraph_takes_them():
    three = (np.array([0, 0, 1]), np.array([1, 1, 2]))
    coo = sp.coo_array((np.array([5.0, 2.0, 0.0]), three), shape=(3, 3))
    # COO duplicates are one entry of the matrix (summed by tocsr); a stored 0 is an edge
    assert_array_equal(Graph.from_scipy(coo).distances([0]), [[0, 7, 7]])
    assert_array_equal(dijkstra(coo, indices=[0]), [[0, 7, 7]])
    # left in a CSR matrix, duplicates are parallel edges: the smallest counts
    csr = sp.csr_array((np.array([5.0, 2.0, 0.0]), three[1], np.array([0, 2, 3, 3])), shape=(3, 3))
    assert_array_equal(Graph.from_scipy(csr).distances([0]), [[0, 2, 2]])
    assert_array_equal(dijkstra(csr, indices=[0]), [[0, 2, 2]])
    assert_array_equal(Graph.from_scipy(sp.csr_array((3, 3))).distances([0]), [[0, math.inf, math.inf]])
    boolean = Graph.from_scipy(sp.csr_array(np.array([[0, 1], [0, 0]], dtype=bool)), directed=False)
    assert_array_equal(boolean.distances(), [[0, 1], [1, 0]])


@pytest.mark.parametrize(("value", "error", "words"), [
    (np.ones((2, 2)), TypeError, "scipy sparse array or matrix"),
    ([[0, 1], [1, 0]], TypeError, "scipy sparse"),
    (sp.csr_array((2, 3)), ValueError, "square"),
    (sp.csr_array(np.array([[0, 1j], [0, 0]])), TypeError, "real numbers"),
    (sp.csr_array(np.array([[0, -1.0], [0, 0]])), ValueError, "negative weight -1.0 on edge (0, 1)"),
    (sp.csr_array(np.array([[0, math.nan], [0, 0]])), ValueError, "NaN weight on edge (0, 1)"),
])
def test_from_scipy_refusals(value, error, words):
    with pytest.raises(error) as raised:
        Graph.from_scipy(value)
    assert type(raised.value) is error and words in str(raised.value)


def networkx_graphs():
    rng = np.random.default_rng(7)
    labels = [f"n{i}" for i in rng.permutation(40)]
    for kind in (nx.Graph, nx.DiGraph, nx.MultiGraph, nx.MultiDiGraph):
        for naming in ("labels", "ints", "scattered ints"):
            G = kind()
            names = {"labels": labels, "ints": list(range(40)), "scattered ints": [int(i) * 7 + 3 for i in
                                                                                   rng.permutation(40)]}[naming]
            G.add_nodes_from(names)  # a few stay isolated
            for _ in range(90):
                a, b = rng.integers(0, 36, 2)
                if rng.random() < 0.1:
                    G.add_edge(names[a], names[b])  # no weight: counts 1
                else:
                    G.add_edge(names[a], names[b], weight=float(rng.integers(0, 5)) + rng.random() * (a % 2))
            yield pytest.param(G, id=f"{kind.__name__}-{naming}")


@pytest.mark.parametrize("G", list(networkx_graphs()))
@pytest.mark.parametrize("weight", ["weight", None])
def test_from_networkx_reads_what_networkx_reads(G, weight):
    graph = Graph.from_networkx(G, weight=weight)
    assert graph.directed == G.is_directed() and graph.weighted == (weight is not None)
    assert list(graph.nodes) == list(G)
    lengths = graph.distances()
    for i, (source, row) in enumerate(nx.all_pairs_dijkstra_path_length(G, weight=weight or (lambda *_: 1))):
        assert i == graph.index_of(source)
        expected = np.full(len(G), math.inf)
        expected[graph.index_of(list(row))] = list(row.values())
        assert_array_equal(lengths[i], expected, err_msg=str(source))
    # the same graph named in the arguments by G's nodes
    some = list(G)[5:9]
    assert_array_equal(graph.distances(some), lengths[[list(G).index(s) for s in some]])


def test_from_networkx_names_and_refusals():
    assert Graph.from_networkx(nx.path_graph(3)).nodes.dtype == np.uint32  # ints in order: int ids
    assert Graph.from_networkx(nx.path_graph([2, 0, 1])).nodes.dtype == object  # G's order kept
    grid = Graph.from_networkx(nx.grid_2d_graph(2, 2))
    assert list(grid.nodes) == [(0, 0), (0, 1), (1, 0), (1, 1)]
    assert grid.index_of((1, 1)) == 3 and list(grid.index_of([(1, 1), (0, 1)])) == [3, 1]
    assert_array_equal(grid.distances([(0, 0)]), [[0, 1, 1, 2]])
    bad = nx.Graph()
    bad.add_edge("a", "b", weight=-2)
    with pytest.raises(ValueError, match=r"negative weight -2.0 on edge \(a, b\)"):
        Graph.from_networkx(bad)
    bad["a"]["b"]["weight"] = "far"
    with pytest.raises(TypeError, match=r"on edge \(a, b\) is 'far'"):
        Graph.from_networkx(bad)
    with pytest.raises(TypeError, match="networkx graph"):
        Graph.from_networkx([(1, 2)])


@pytest.mark.parametrize("weighted", [True, False], ids=["weighted", "unweighted"])
def test_from_csr_takes_rows_as_they_are(weighted):
    """Rows out of order, parallel arcs (the shorter later), self-loops and isolated nodes at both ends."""
    rng = np.random.default_rng(4)
    n, m = 60, 400
    tails = np.sort(rng.integers(1, n - 2, m))
    heads = rng.integers(0, n, m)
    tails, heads = np.r_[tails, tails[:50]], np.r_[heads, heads[:50]]
    weights = rng.integers(0, 9, len(tails)).astype(float) if weighted else None
    order = np.argsort(tails, kind="stable")  # rows together, arcs in each row in the order drawn
    offsets = np.r_[0, np.cumsum(np.bincount(tails, minlength=n))]
    graph = Graph.from_csr(offsets, heads[order], None if weights is None else weights[order])
    expected = Graph(tails, heads, weights, directed=True, num_nodes=n)
    assert (graph.num_nodes, graph.num_edges, graph.directed, graph.weighted) == (
        n, expected.num_edges, True, weighted)
    assert graph.num_edges < len(tails)  # the parallel arcs counted once
    assert_array_equal(graph.distances(), expected.distances())
    assert_array_equal(graph.summaries(cutoff=12.0)["total"], expected.summaries(cutoff=12.0)["total"])
    assert_array_equal(graph.reversed().distances(), expected.reversed().distances())


@pytest.mark.parametrize(("offsets", "targets", "weights", "error", "words"), [
    ([1, 2], [0], None, ValueError, "offsets must run from 0"),
    ([0, 2, 1, 3], [0, 1, 2], None, ValueError, "must not decrease"),
    ([0, 1, 2], [0, 1, 0], None, ValueError, "offsets must run from 0 to the number of arcs"),
    ([0, 1, 2], [0, 2], None, ValueError, "leads to node 2"),
    ([0, 1, 2], [0, -1], None, ValueError, "outside 0.."),
    ([-1, 0], [], None, ValueError, "offsets must run from 0"),
    ([], [], None, ValueError, "offsets"),
    ([0.0, 1.0], [0], None, TypeError, "offsets must be integers"),
    ([0, 1], [0.5], None, TypeError, "integers"),
    ([0, 1, 2], [1, 0], [1.0, -2.0], ValueError, "negative or NaN weight"),
    ([0, 1, 2], [1, 0], [1.0, np.nan], ValueError, "negative or NaN weight"),
    ([0, 1, 2], [1, 0], [1.0], ValueError, "weights and targets differ"),
    ([0, 1, 2], [1, 0], ["a", "b"], TypeError, "real numbers"),
])
def test_from_csr_refusals(offsets, targets, weights, error, words):
    with pytest.raises(error, match=words):
        Graph.from_csr(offsets, targets, weights)
