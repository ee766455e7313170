"""The module against networkx on seeded random graphs, floats compared exactly."""
import math
import random

import corvane
import networkx as nx
import pytest
from conftest import random_edges

NEGATIVE = "Contradictory paths found: negative weights?"


def reference(edges, cutoff=None):
    graph = nx.Graph()
    graph.add_weighted_edges_from(edges)
    return dict(nx.all_pairs_dijkstra_path_length(graph, cutoff=cutoff))


def assert_same(ours, theirs):
    assert ours == theirs
    for source, row in ours.items():
        for target, length in row.items():
            assert type(length) is float
            # Same value, same bits: 0.0 versus -0.0 must agree too.
            assert math.copysign(1.0, length) == math.copysign(1.0, theirs[source][target])


WEIGHTS = {
    "float": lambda rng: rng.uniform(0.0, 10.0),
    "integral": lambda rng: float(rng.randrange(0, 20)),
    "tiny": lambda rng: rng.choice([0.0, 1e-300, 0.1, 0.2, 0.3]),
}


@pytest.mark.parametrize("weight", sorted(WEIGHTS))
@pytest.mark.parametrize("cutoff", [None, 0.0, 3.0, 12.5])
@pytest.mark.parametrize("seed", range(4))
def test_matches_networkx(seed, cutoff, weight):
    rng = random.Random(seed)
    nodes, count = rng.randrange(2, 120), rng.randrange(1, 400)
    edges = random_edges(rng, rng.sample(range(2**32), nodes), count, WEIGHTS[weight])
    assert_same(corvane.all_pairs_dijkstra_path_length(edges, cutoff=cutoff),
                reference(edges, cutoff))


def test_matches_networkx_on_a_larger_connected_graph():
    rng = random.Random(99)
    edges = random_edges(rng, range(800), 2400, lambda r: r.uniform(1, 100), spanning_tree=True)
    assert_same(corvane.all_pairs_dijkstra_path_length(edges), reference(edges))


@pytest.mark.parametrize("seed", range(3))
def test_negative_weights_fail_in_both(seed):
    rng = random.Random(seed)
    edges = random_edges(rng, rng.sample(range(2**32), 30), 60, lambda r: r.uniform(0, 5))
    u, v, _ = edges[len(edges) // 2]
    edges.append((u, v, -1.0))
    with pytest.raises(ValueError, match="Contradictory paths found"):
        reference(edges)
    with pytest.raises(BaseException) as caught:
        corvane.all_pairs_dijkstra_path_length(edges)
    assert caught.value.args == (NEGATIVE,)
    assert not isinstance(caught.value, Exception)


def test_last_weight_of_a_pair_wins_in_either_orientation():
    edges = [(1, 2, 5.0), (2, 3, 1.0), (2, 1, 0.5), (3, 3, 9.0)]
    assert corvane.all_pairs_dijkstra_path_length(edges) == reference(edges)
    assert corvane.all_pairs_dijkstra_path_length(edges)[1] == {1: 0.0, 2: 0.5, 3: 1.5}
