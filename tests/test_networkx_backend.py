"""The networkx backend "corvane" against networkx itself."""

import json
import math
import os
import subprocess
import sys

import pytest
from conftest import SANITIZED

nx = pytest.importorskip("networkx")
backend = pytest.importorskip("corvane_networkx.backend")

# Entries that may be computed in another order: sums and averages.
SUMS = {"wiener_index", "average_shortest_path_length", "closeness_centrality", "harmonic_centrality"}
MEASURES = ["eccentricity", "diameter", "radius", "center", "periphery", *sorted(SUMS)]
SUITE = [
    "networkx.algorithms.shortest_paths",
    "networkx.algorithms.tests.test_distance_measures",
    "networkx.algorithms.centrality.tests.test_closeness_centrality",
    "networkx.algorithms.centrality.tests.test_harmonic_centrality",
    "networkx.algorithms.tests.test_wiener",
]


def graph(edges, nodes=(), multigraph=False, **attrs):
    G = nx.MultiGraph() if multigraph else nx.Graph()
    G.add_nodes_from(nodes)
    for u, v, *data in edges:
        G.add_edge(u, v, **(data[0] if data else {}))
    return G


def w(x):
    return {"weight": x}


PATH_STR = graph([("a", "b", w(1.5)), ("b", "c", w(2.25)), ("a", "c", w(4.0))], nodes=["z"])
TUPLES = graph([((0, "x"), (1, "y"), w(3)), ((1, "y"), (2, "z"), w(4)), ((0, "x"), (2, "z"), w(9))])
MIXED_LABELS = graph([(-5, 2**40, w(0.5)), (2**40, "s", w(0.25)), ("s", 3, w(1.0)), (3, (1,), w(0.0))])
INTS = graph([(0, 1, w(2)), (1, 2, w(3)), (2, 3, w(1)), (0, 3, w(10)), (3, 3, w(7))], nodes=[9])
MISSING_AND_NONE = graph([(1, 2, w(2)), (2, 3, {}), (3, 4, w(None)), (4, 5, w(3)), (1, 5, w(1))])
MULTI = graph([(1, 2, w(5)), (2, 1, w(1)), (2, 3, w(4)), (2, 3, {}), (3, 4, w(2))], multigraph=True)
MULTI_FLOATS = graph([(1, 2, w(5.0)), (2, 1, w(1.5)), (2, 3, w(2.5)), (3, 2, w(7.0))], multigraph=True)
DISCONNECTED = graph([("p", "q", w(1.0)), ("r", "s", w(2.0))])
RANDOM = nx.gnm_random_graph(60, 200, seed=7)
for _u, _v, _d in RANDOM.edges(data=True):
    _d["weight"] = ((_u * 7919 + _v * 104729) % 1000) / 97.0

# (graph, keyword arguments): every one the backend accepts.
ACCEPTED = {
    "string labels, isolated node": (PATH_STR, {}),
    "tuple labels, int weights": (TUPLES, {}),
    "mixed labels, zero weight": (MIXED_LABELS, {}),
    "small ints, self-loop, int weights": (INTS, {}),
    "missing weight is 1, None hides the edge": (MISSING_AND_NONE, {}),
    "weight=None": (MISSING_AND_NONE, {"weight": None}),
    "other attribute name": (PATH_STR, {"weight": "cost"}),
    "multigraph keeps the least weight": (MULTI, {}),
    "multigraph, float weights": (MULTI_FLOATS, {}),
    "cutoff equal to a length keeps it": (PATH_STR, {"cutoff": 3.5}),
    "cutoff below a length drops it": (PATH_STR, {"cutoff": 3.4}),
    "int cutoff, int weights": (INTS, {"cutoff": 5}),
    "negative cutoff": (INTS, {"cutoff": -1}),
    "random floats": (RANDOM, {}),
    "random floats, cutoff": (RANDOM, {"cutoff": 8.0}),
}


def assert_same(got, expected, rel=0.0, ordered=True):
    """Equal values of the same types, in containers of the same shape; the
    keys of dicts in the same order too unless not `ordered`."""
    assert type(got) is type(expected), (got, expected)
    if isinstance(expected, dict):
        if ordered:
            assert list(got) == list(expected)
        else:
            assert got.keys() == expected.keys()
        for key in expected:
            assert_same(got[key], expected[key], rel, ordered)
    elif isinstance(expected, (list, tuple)):
        assert len(got) == len(expected)
        for a, b in zip(got, expected):
            assert_same(a, b, rel, ordered)
    elif isinstance(expected, float) and rel:
        assert got == pytest.approx(expected, rel=rel)
    else:
        assert got == expected or (math.isnan(got) and math.isnan(expected))


@pytest.mark.parametrize("case", ACCEPTED)
def test_all_pairs_equals_networkx(case):
    G, kwargs = ACCEPTED[case]
    assert backend.can_run("all_pairs_dijkstra_path_length", (G,), kwargs) is True
    expected = list(nx.all_pairs_dijkstra_path_length(G, backend="networkx", **kwargs))
    got = nx.all_pairs_dijkstra_path_length(G, backend="corvane", **kwargs)
    assert not isinstance(got, (list, dict))  # an iterator, like networkx's
    got = list(got)
    assert [n for n, _ in got] == list(G)  # sources in the graph's order
    assert_same(dict(got), dict(expected), ordered=False)


# Cases whose rows list their targets in another order than networkx's today:
# networkx's order is its own search's finish order, equal lengths in the
# order they were first reached, which the engine does not reproduce.
ROW_ORDER_DIFFERS = {
    "missing weight is 1, None hides the edge", "weight=None", "other attribute name",
    "multigraph keeps the least weight", "random floats", "random floats, cutoff",
}


@pytest.mark.parametrize("case", [
    pytest.param(case, marks=pytest.mark.xfail(
        strict=True, reason="known difference: rows in the engine's finish order, not networkx's"))
    if case in ROW_ORDER_DIFFERS else case
    for case in ACCEPTED
])
def test_rows_list_targets_in_networkx_order(case):
    G, kwargs = ACCEPTED[case]
    expected = nx.all_pairs_dijkstra_path_length(G, backend="networkx", **kwargs)
    got = nx.all_pairs_dijkstra_path_length(G, backend="corvane", **kwargs)
    assert [(n, list(row)) for n, row in got] == [(n, list(row)) for n, row in expected]


def test_int_weights_give_int_lengths_and_float_weights_float_lengths():
    ints = dict(nx.all_pairs_dijkstra_path_length(INTS, backend="corvane"))
    assert ints[0] == {0: 0, 1: 2, 2: 5, 3: 6} and all(type(x) is int for x in ints[0].values())
    floats = dict(nx.all_pairs_dijkstra_path_length(PATH_STR, backend="corvane"))
    assert floats["a"] == {"a": 0, "b": 1.5, "c": 3.75}
    assert type(floats["a"]["a"]) is int and type(floats["a"]["c"]) is float


DECLINED = {
    "directed": (nx.DiGraph([(1, 2)]), {}),
    "weight function": (PATH_STR, {"weight": lambda u, v, d: 1}),
    "negative weight": (graph([(1, 2, w(1.0)), (2, 3, w(-0.5))]), {}),
    "NaN weight": (graph([(1, 2, w(math.nan))]), {}),
    "Fraction weight": (graph([(1, 2, w(__import__("fractions").Fraction(1, 3)))]), {}),
    "complex weight": (graph([(1, 2, w(1j))]), {}),
    "ints mixed with floats": (graph([(1, 2, w(1)), (2, 3, w(0.5))]), {}),
    "ints beyond 2**53": (graph([(1, 2, w(2**53)), (2, 3, w(1))]), {}),
    "missing weight among floats": (graph([(1, 2, w(0.5)), (2, 3, {})]), {}),
    "None among parallel edges": (graph([(1, 2, w(None)), (1, 2, w(1.0))], multigraph=True), {}),
}


@pytest.fixture
def corvane_first():
    saved = list(nx.config.backend_priority.algos)
    nx.config.backend_priority.algos = ["corvane"]
    yield
    nx.config.backend_priority.algos = saved


@pytest.mark.parametrize("case", DECLINED)
def test_declined_graphs_fall_back_to_networkx(case, corvane_first):
    G, kwargs = DECLINED[case]
    assert isinstance(backend.can_run("all_pairs_dijkstra_path_length", (G,), kwargs), str)
    outcome = []
    for name in ("networkx", None):
        try:
            outcome.append(dict(nx.all_pairs_dijkstra_path_length(G, backend=name, **kwargs)))
        except Exception as error:  # noqa: BLE001 - networkx's own error, e.g. ValueError for a negative weight
            outcome.append((type(error), error.args))
    assert_same(outcome[1], outcome[0])
    with pytest.raises(NotImplementedError):
        nx.all_pairs_dijkstra_path_length(G, backend="corvane", **kwargs)


def test_negative_weight_raises_networkx_value_error(corvane_first):
    G = DECLINED["negative weight"][0]
    with pytest.raises(ValueError) as raised:
        dict(nx.all_pairs_dijkstra_path_length(G))
    assert raised.value.args == ("Contradictory paths found:", "negative weights?")


MEASURE_GRAPHS = {
    "string labels": (graph([("a", "b", w(1.5)), ("b", "c", w(2.25)), ("a", "c", w(4.0))]), "weight"),
    "int weights": (graph([(0, 1, w(2)), (1, 2, w(3)), (2, 3, w(1)), (0, 3, w(10))]), "weight"),
    "unweighted": (nx.petersen_graph(), None),
    "zero weights": (graph([(1, 2, w(0.0)), (2, 3, w(0.0))]), "weight"),
    "single node": (graph([], nodes=["only"]), "weight"),
    "random floats": (RANDOM.subgraph(max(nx.connected_components(RANDOM), key=len)), "weight"),
    "disconnected": (DISCONNECTED, "weight"),
}


def weight_keyword(name, weight):
    return {"distance": weight} if name in ("closeness_centrality", "harmonic_centrality") else {"weight": weight}


def outcome_of(call):
    try:
        return call()
    except nx.NetworkXException as error:
        return (type(error), error.args)


@pytest.mark.parametrize("name", MEASURES)
@pytest.mark.parametrize("case", MEASURE_GRAPHS)
def test_measures_equal_networkx(name, case):
    G, weight = MEASURE_GRAPHS[case]
    kwargs = weight_keyword(name, weight)
    function = getattr(nx, name)
    assert backend.can_run(name, (G,), kwargs) is True
    expected = outcome_of(lambda: function(G, backend="networkx", **kwargs))
    got = outcome_of(lambda: function(G, backend="corvane", **kwargs))
    assert_same(got, expected, rel=1e-12 if name in SUMS else 0.0)


@pytest.mark.parametrize(
    "name, kwargs",
    [
        ("eccentricity", {"v": 1}),
        ("diameter", {"usebounds": True}),
        ("center", {"e": {1: 1}}),
        ("closeness_centrality", {"u": 1}),
        ("harmonic_centrality", {"nbunch": [1]}),
        ("average_shortest_path_length", {"method": "floyd-warshall"}),
        ("average_shortest_path_length", {"method": "no such method"}),
        ("wiener_index", {"weight": lambda u, v, d: 1}),
    ],
)
def test_measures_decline_what_networkx_does_better(name, kwargs):
    assert isinstance(backend.can_run(name, (nx.petersen_graph(),), kwargs), str)
    assert isinstance(backend.can_run(name, (nx.Graph(),), {}), str)  # the null graph: networkx's error


def test_info_imports_neither_networkx_nor_the_extension(python):
    result = python(
        """
        import sys
        from corvane_networkx.info import get_info
        info = get_info()
        assert "networkx" not in sys.modules and "corvane" not in sys.modules, sorted(sys.modules)
        assert info["backend_name"] == "corvane"
        assert set(info["functions"]) == set(__import__("corvane_networkx.backend").backend.__all__) - {
            "can_run", "should_run", "convert_from_nx", "convert_to_nx"}
        print("ok")
        """
    )
    assert result.stdout.strip() == "ok", result.stderr


@pytest.mark.skipif(SANITIZED, reason="networkx's suite is too slow under the sanitizers")
def test_networkx_suite_passes_in_backend_testing_mode(tmp_path):
    counts_file = tmp_path / "counts.json"
    env = dict(
        os.environ,
        NETWORKX_TEST_BACKEND="corvane",
        NETWORKX_FALLBACK_TO_NX="True",
        CORVANE_DISPATCH_COUNTS=str(counts_file),
        PYTHONPATH=os.pathsep.join([os.path.dirname(__file__), os.environ.get("PYTHONPATH", "")]),
    )
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "pytest",
            "-q",
            "-p",
            "networkx_dispatch_count",
            "-p",
            "no:cacheprovider",
            "--pyargs",
            *SUITE,
        ],
        check=False,
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=1200,
    )
    assert result.returncode == 0, result.stdout[-5000:] + result.stderr[-5000:]
    counts = json.loads(counts_file.read_text())
    missing = {"all_pairs_dijkstra_path_length", *MEASURES} - {name for name, n in counts.items() if n > 0}
    assert not missing, f"never reached the backend: {sorted(missing)}; counts {counts}"
