"""closeness_centrality, harmonic_centrality and eccentricity on a Graph against
networkx on every graph kind: isolated nodes, zero-length edges, cutoffs, labels."""
import math

import networkx as nx
import numpy as np
import pytest
from numpy.testing import assert_allclose, assert_array_equal

import corvane_graph
from corvane_graph import Graph


def random_graph(kind, seed, zeros):
    rng = np.random.default_rng(seed)
    G = kind()
    names = [f"v{i}" for i in rng.permutation(45)] if seed % 2 else list(range(45))
    G.add_nodes_from(names)  # the last few stay isolated
    for _ in range(70):
        a, b = rng.integers(0, 40, 2)
        length = float(rng.integers(0, 4)) if zeros else float(rng.uniform(0.5, 4.0))
        G.add_edge(names[a], names[b], weight=length)
    return G


GRAPHS = [pytest.param(kind, seed, zeros, id=f"{kind.__name__}-{'zeros' if zeros else 'real'}-{seed}")
          for kind in (nx.Graph, nx.DiGraph, nx.MultiGraph, nx.MultiDiGraph)
          for seed, zeros in ((1, True), (2, False), (3, False))]


def lengths_to(G, node, weight, cutoff):
    """networkx's lengths to `node` (from it on the reverse of a directed graph)."""
    graph = G.reverse() if G.is_directed() else G
    if weight is None:
        return nx.single_source_shortest_path_length(graph, node, cutoff=cutoff)
    return nx.single_source_dijkstra_path_length(graph, node, cutoff=cutoff, weight=weight)


def closeness_with_cutoff(G, node, weight, cutoff, wf_improved):
    """networkx's formula (closeness_centrality) on lengths within a cutoff."""
    sp = lengths_to(G, node, weight, cutoff)
    total, n = sum(sp.values()), len(G)
    value = 0.0
    if total > 0.0 and n > 1:
        value = (len(sp) - 1.0) / total
        if wf_improved:
            value *= (len(sp) - 1.0) / (n - 1)
    return value


def harmonic_with_cutoff(G, node, weight, cutoff):
    """networkx 3.x's sum: pairs at length 0 skipped."""
    return sum(1 / d for d in lengths_to(G, node, weight, cutoff).values() if d != 0)


@pytest.mark.parametrize(("kind", "seed", "zeros"), GRAPHS)
@pytest.mark.parametrize("weight", ["weight", None])
def test_measures_equal_networkx(kind, seed, zeros, weight):
    G = random_graph(kind, seed, zeros)
    graph = Graph.from_networkx(G, weight=weight)
    nodes = list(G)
    for wf_improved in (True, False):
        expected = nx.closeness_centrality(G, distance=weight, wf_improved=wf_improved)
        got = corvane_graph.closeness_centrality(graph, wf_improved=wf_improved)
        assert_allclose(got, [expected[v] for v in nodes], rtol=1e-12, atol=0)
    expected = nx.harmonic_centrality(G, distance=weight)
    assert_allclose(corvane_graph.harmonic_centrality(graph), [expected[v] for v in nodes], rtol=1e-12, atol=0)
    chosen = nodes[3:11] + nodes[-2:] + nodes[3:4]  # isolated ones and a repeat
    expected = nx.harmonic_centrality(G, nbunch=chosen, distance=weight)
    assert_allclose(corvane_graph.harmonic_centrality(graph, sources=chosen), [expected[v] for v in chosen],
                    rtol=1e-12, atol=0)
    expected = nx.closeness_centrality(G, distance=weight)
    assert_allclose(corvane_graph.closeness_centrality(graph, sources=chosen), [expected[v] for v in chosen],
                    rtol=1e-12, atol=0)
    # networkx raises for a graph that is not (strongly) connected: its largest component
    component = (max(nx.strongly_connected_components(G), key=len) if G.is_directed()
                 else max(nx.connected_components(G), key=len))
    sub = G.subgraph(component)
    expected = nx.eccentricity(sub, weight=weight)
    got = corvane_graph.eccentricity(Graph.from_networkx(sub, weight=weight))
    assert_allclose(got, [expected[v] for v in sub], rtol=1e-12, atol=0)
    assert_array_equal(corvane_graph.eccentricity(graph), np.full(len(G), math.inf))  # isolated nodes


@pytest.mark.parametrize(("kind", "seed", "zeros"), GRAPHS[::2])
@pytest.mark.parametrize("cutoff", [0.0, 1.0, 2.5])
def test_measures_within_a_cutoff(kind, seed, zeros, cutoff):
    G = random_graph(kind, seed, zeros)
    graph = Graph.from_networkx(G)
    nodes = list(G)
    for wf_improved in (True, False):
        assert_allclose(corvane_graph.closeness_centrality(graph, wf_improved=wf_improved, cutoff=cutoff),
                        [closeness_with_cutoff(G, v, "weight", cutoff, wf_improved) for v in nodes], rtol=1e-12)
    assert_allclose(corvane_graph.harmonic_centrality(graph, cutoff=cutoff),
                    [harmonic_with_cutoff(G, v, "weight", cutoff) for v in nodes], rtol=1e-12)
    reach = [nx.single_source_dijkstra_path_length(G, v, cutoff=cutoff) for v in nodes]
    assert_array_equal(corvane_graph.eccentricity(graph, cutoff=cutoff),
                       [max(r.values()) if len(r) == len(G) else math.inf for r in reach])


def test_conventions_on_small_graphs():
    # a path a -> b -> c with a zero-length first edge, and an isolated node d
    graph = Graph.from_networkx(nx.DiGraph([("a", "b", {"weight": 0.0}), ("b", "c", {"weight": 2.0})]))
    lone = Graph(["a", "d"], ["b", "d"])  # d: only a self-loop
    closeness = corvane_graph.closeness_centrality(graph)
    assert_array_equal(closeness, [0.0, 0.0, (2 / 4) * (2 / 2)])  # b: reached only at length 0
    assert_array_equal(corvane_graph.harmonic_centrality(graph), [0.0, 0.0, 1.0])  # c: 1/2 from a and b
    assert_array_equal(corvane_graph.harmonic_centrality(graph, sources=["c", "b"]), [1.0, 0.0])
    assert_array_equal(corvane_graph.eccentricity(graph), [2.0, math.inf, math.inf])
    assert_array_equal(corvane_graph.closeness_centrality(lone, sources=["d"]), [0.0])
    single = Graph([0], [0])
    for measure in (corvane_graph.closeness_centrality, corvane_graph.harmonic_centrality,
                    corvane_graph.eccentricity):
        assert_array_equal(measure(single), [0.0])
        assert measure(Graph([], [])).shape == (0,)
    with pytest.raises(ValueError, match="unknown source 'z'"):
        corvane_graph.closeness_centrality(graph, sources=["z"])


MEASURES = [corvane_graph.closeness_centrality, corvane_graph.harmonic_centrality, corvane_graph.eccentricity]


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("once", [iter, lambda nodes: (node for node in nodes), lambda nodes: map(str, nodes)],
                         ids=["iterator", "generator", "map"])
def test_sources_read_once_give_the_answer_of_a_list(measure, once):
    # a zero-length pair sends harmonic back to the sources for their rows: read once, they must still be there
    graph = Graph(["a", "b", "c"], ["b", "c", "d"], [0.0, 1.0, 2.0], directed=True)
    nodes = ["d", "b", "d", "c"]
    assert_array_equal(measure(graph, sources=once(nodes)), measure(graph, sources=nodes))


@pytest.mark.parametrize("measure", MEASURES, ids=lambda m: m.__name__)
@pytest.mark.parametrize("other", [nx.path_graph(3), [(0, 1), (1, 2)], None], ids=["networkx graph", "edges", "None"])
def test_a_measure_of_something_else_than_a_graph_says_what_it_takes(measure, other):
    with pytest.raises(TypeError, match="takes a corvane_graph.Graph"):
        measure(other)
