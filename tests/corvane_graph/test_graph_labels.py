"""Graphs of labelled nodes answer as the same graph of int ids does, in the documented
node order, from every container of labels, and through every argument naming nodes."""
import pickle

import networkx as nx
import numpy as np
import pandas as pd
import pytest
from graph_cases import CASES, edges_of
from numpy.testing import assert_array_equal

from corvane_graph import Graph

CONTAINERS = {
    "list": lambda labels: list(labels),
    "object array": lambda labels: np.array(labels, dtype=object),
    "str array": lambda labels: np.array(labels, dtype=str),
    "Series": lambda labels: pd.Series(labels),
    "string Series": lambda labels: pd.Series(labels, dtype="string"),
    "Categorical": lambda labels: pd.Categorical(labels),
    "Series of categories": lambda labels: pd.Series(labels, dtype="category"),
}


@pytest.mark.parametrize("container", list(CONTAINERS))
@pytest.mark.parametrize("case", [c for c in CASES if c.spare is None][:6], ids=lambda c: c.name)
def test_string_labels_answer_as_their_int_ids(case, container):
    edges = edges_of(case)
    # zero-padded names sort as the ids do: the same rows and columns
    name = np.array([f"node-{i:010d}" for i in edges.nodes])
    u, v = (CONTAINERS[container](name[np.searchsorted(edges.nodes, ends)].tolist()) for ends in (edges.u, edges.v))
    labelled = Graph(u, v, edges.weight, directed=case.directed)
    plain = Graph(edges.u, edges.v, edges.weight, directed=case.directed)
    assert labelled.nodes.dtype == object and list(labelled.nodes) == name.tolist()
    assert (labelled.num_edges, labelled.weighted) == (plain.num_edges, plain.weighted)
    picks = np.random.default_rng(1).integers(0, len(name), 9)
    assert_array_equal(labelled.distances(name[picks], cutoff=12.0), plain.distances(edges.nodes[picks], cutoff=12.0))
    assert_array_equal(labelled.index_of(name[picks].tolist()), picks)
    for key, value in plain.summaries(edges.nodes[picks]).items():
        assert_array_equal(labelled.summaries(pd.Series(name[picks]))[key], value)
    blocks = list(labelled.reversed().iter_distances(name[picks], rows=4, sparse=True))
    assert_array_equal(np.concatenate([ids for ids, _ in blocks]), name[picks])
    assert_array_equal(np.vstack([block.toarray() for _, block in blocks]),
                       np.where(np.isinf(d := plain.reversed().distances(edges.nodes[picks])), 0, d))
    for got, expected in zip(labelled.distances(name[picks], predecessors=True),
                             plain.distances(edges.nodes[picks], predecessors=True), strict=True):
        assert_array_equal(got, expected)
    assert_array_equal(labelled.nearest(CONTAINERS[container](name[picks].tolist())), plain.nearest(edges.nodes[picks]))
    for s, t in zip(picks[:4], picks[4:8]):
        assert_array_equal(labelled.path(name[s], name[t]), name[np.searchsorted(edges.nodes, plain.path(edges.nodes[s], edges.nodes[t]))])


def test_node_order_sorted_strings_else_first_appearance():
    assert list(Graph(["b", "c"], ["a", "b"]).nodes) == ["a", "b", "c"]
    assert list(Graph(np.array([b"y"]), np.array([b"x"])).nodes) == [b"x", b"y"]
    # not all strings: the order in which the edges name them, u before v
    mixed = Graph(np.array(["b", ("t", 1), "a"], dtype=object), np.array([("t", 0), "b", "b"], dtype=object))
    assert list(mixed.nodes) == ["b", ("t", 0), ("t", 1), "a"]
    assert mixed.index_of(("t", 1)) == 2 and list(mixed.index_of([("t", 1), "a"])) == [2, 3]
    assert_array_equal(mixed.distances([("t", 1)]), [[1, 2, 0, 2]])
    # networkx reads an edge list in the same order
    edges = [("b", ("t", 0)), (("t", 1), "b"), ("a", "b")]
    assert list(nx.Graph(edges)) == list(mixed.nodes)


def test_from_pandas():
    df = pd.DataFrame({"from": ["x", "y", "x"], "to": ["y", "z", "z"], "km": [1.0, 2.0, 5.0], "n": [1, 2, 3]})
    graph = Graph.from_pandas(df, "from", "to", "km")
    assert not graph.directed and list(graph.nodes) == ["x", "y", "z"]
    assert_array_equal(graph.distances(["x"]), [[0, 1, 3]])
    directed = Graph.from_pandas(df, "to", "from", directed=True)
    assert directed.directed and not directed.weighted
    assert_array_equal(directed.distances(["z"]), [[1, 1, 0]])
    ids = Graph.from_pandas(df, "n", "n")  # int columns: int ids, as Graph(u, v) takes them
    assert ids.nodes.dtype == np.uint32 and list(ids.nodes) == [1, 2, 3]
    with pytest.raises(KeyError):
        Graph.from_pandas(df, "from", "missing")


@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("graph", [
    Graph(["b", "c", "a"], ["a", "a", "d"], [1.0, 2.0, 0.5], directed=True),
    Graph(np.array([("t", 1), "a"], dtype=object), np.array(["b", ("t", 0)], dtype=object)),
    Graph.from_networkx(nx.path_graph([5, 2, 9])),
], ids=["strings", "mixed", "networkx ints"])
def test_labels_pickle(graph, protocol):
    again = pickle.loads(pickle.dumps(graph, protocol=protocol))
    assert list(again.nodes) == list(graph.nodes) and again.nodes.dtype == object
    assert_array_equal(again.distances(), graph.distances())
    first = graph.nodes[0]
    assert again.index_of(first) == 0 and not again.nodes.flags.writeable


@pytest.mark.parametrize("labels", [np.array(["a", "a", "b"], dtype=object), np.array(["a", "b"], dtype=object)],
                         ids=["repeated", "too few"])
def test_a_damaged_pickle_of_labels_is_refused(labels):
    rebuild, (offsets, targets, weights, _, directed) = Graph(["a", "b", "c"], ["b", "c", "a"]).__reduce__()
    with pytest.raises(ValueError, match="node labels"):
        rebuild(offsets, targets, weights, labels, directed)


@pytest.mark.parametrize(("u", "v", "nodes"), [
    ([("a", 1)], [("b", 2)], [("a", 1), ("b", 2)]),
    (["a", ("b", 1)], [("c", 2), "a"], ["a", ("c", 2), ("b", 1)]),
    ((("x", 0), ("y", 0)), (("y", 0), ("z", 0)), [("x", 0), ("y", 0), ("z", 0)]),
    ([frozenset({1}), "s"], ["s", frozenset({2})], [frozenset({1}), "s", frozenset({2})]),
], ids=["tuples", "strings and tuples", "tuple of tuples", "frozensets"])
def test_labels_in_plain_sequences_stay_whole(u, v, nodes):
    # numpy would read a list of equal tuples as a two-dimensional array of their items
    graph = Graph(u, v)
    assert list(graph.nodes) == nodes
    assert list(Graph(iter(u), (end for end in v)).nodes) == nodes
    assert list(graph.nodes) == list(nx.Graph(zip(u, v)))
    assert graph.index_of(nodes[-1]) == len(nodes) - 1
    lengths = nx.single_source_shortest_path_length(nx.Graph(zip(u, v)), nodes[0])
    assert_array_equal(graph.distances([nodes[0]]), [[lengths.get(node, np.inf) for node in nodes]])


LABEL_POOLS = {
    "strings": [f"n{i}" for i in range(7)],
    "digit strings": [str(i) for i in range(7)],
    "tuples": [(i, "t") for i in range(7)],
    "mixed hashables": ["a", ("b", 1), frozenset({2}), b"x", ("d",), (1, 2), "e"],
}
LABEL_CONTAINERS = {
    "list": list, "tuple": tuple, "iterator": iter,
    "object array": lambda labels: np.fromiter(labels, dtype=object, count=len(labels)),
    "object Series": lambda labels: pd.Series(np.fromiter(labels, dtype=object, count=len(labels))),
}


@pytest.mark.parametrize("container", list(LABEL_CONTAINERS))
@pytest.mark.parametrize("pool", list(LABEL_POOLS))
def test_random_labelled_graphs_answer_as_networkx(pool, container):
    rng = np.random.default_rng(len(pool) * 31 + len(container))
    labels = LABEL_POOLS[pool]
    for _ in range(12):
        m, directed = int(rng.integers(1, 10)), bool(rng.integers(2))
        u, v = ([labels[i] for i in rng.integers(0, len(labels), m)] for _ in range(2))
        weight = rng.choice([0.0, 0.5, 1.0, 2.0], m)
        graph = Graph(LABEL_CONTAINERS[container](u), LABEL_CONTAINERS[container](v), weight, directed=directed)
        G = (nx.DiGraph if directed else nx.Graph)()
        for a, b, w in zip(u, v, weight):
            G.add_edge(a, b, weight=min(w, G.edges[a, b]["weight"]) if G.has_edge(a, b) else w)
        order = list(G)
        if all(isinstance(node, str) for node in order) or all(isinstance(node, bytes) for node in order):
            order.sort()
        assert list(graph.nodes) == order
        lengths = dict(nx.all_pairs_dijkstra_path_length(G))
        want = np.array([[lengths[a].get(b, np.inf) for b in order] for a in order])
        assert_array_equal(graph.distances(), want)
        picks = [order[i] for i in rng.integers(0, len(order), 3)]
        assert_array_equal(graph.distances(iter(picks)), want[[order.index(p) for p in picks]])
        assert_array_equal(graph.index_of(picks), [order.index(p) for p in picks])
