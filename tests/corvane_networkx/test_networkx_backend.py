"""The networkx backend "corvane" against networkx itself."""

import fractions
import importlib
import json
import logging
import math
import os
import pathlib
import random
import subprocess
import sys
import textwrap
import tracemalloc
from collections.abc import Iterator

import pytest
from conftest import SANITIZED

nx = pytest.importorskip("networkx")
backend = pytest.importorskip("corvane_networkx.backend")
rows_module = pytest.importorskip("corvane_networkx.rows")
from corvane_networkx.served import SERVED

# Results that are sums of float lengths, which may be added in another order.
SUMS = {"wiener_index", "average_shortest_path_length", "closeness_centrality", "harmonic_centrality"}
SUM_TOLERANCE = 1e-12

# ---------------------------------------------------------------------------
# comparing answers


def run_isolated(code, timeout=120):
    """`code` in a fresh interpreter that imports the installed packages, never the source tree."""
    return subprocess.run(
        [sys.executable, "-P", "-c", textwrap.dedent(code)],
        check=False,
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def outcome(function, G, kwargs, backend_name):
    """The result (an iterator drained to a list) or networkx's error as (type, args)."""
    try:
        result = function(G, backend=backend_name, **kwargs)
        return list(result) if isinstance(result, Iterator) else result
    except (nx.NetworkXException, ValueError, KeyError) as error:
        return (type(error), error.args)


def assert_same(got, expected, rel=0.0, where="result"):
    """Equal values of the same types, in containers of the same shape and order (dict keys included)."""
    assert type(got) is type(expected), f"{where}: {got!r} is a {type(got).__name__}, expected {expected!r}"
    if isinstance(expected, dict):
        assert list(got) == list(expected), f"{where}: keys in another order or different"
        for key in expected:
            assert_same(got[key], expected[key], rel, f"{where}[{key!r}]")
    elif isinstance(expected, (list, tuple)):
        assert len(got) == len(expected), f"{where}: {got!r} != {expected!r}"
        for i, (a, b) in enumerate(zip(got, expected)):
            assert_same(a, b, rel, f"{where}[{i}]")
    elif isinstance(expected, float) and rel and math.isfinite(expected):
        assert got == pytest.approx(expected, rel=rel, abs=0.0), where
    else:
        both_nan = isinstance(got, float) and math.isnan(got) and math.isnan(expected)
        assert got == expected or both_nan, f"{where}: {got!r} != {expected!r}"


def assert_backend_equals_networkx(name, G, kwargs):
    function = getattr(nx, name)
    assert backend.can_run(function.name, (G,), kwargs) is True, backend.can_run(function.name, (G,), kwargs)
    expected = outcome(function, G, kwargs, "networkx")
    got = outcome(function, G, kwargs, "corvane")
    assert_same(got, expected, SUM_TOLERANCE if name in SUMS else 0.0, f"{name}({kwargs})")


# ---------------------------------------------------------------------------
# seeded random graphs: every kind, label, weighting and connectivity

KINDS = {"Graph": nx.Graph, "MultiGraph": nx.MultiGraph, "DiGraph": nx.DiGraph, "MultiDiGraph": nx.MultiDiGraph}
LABELS = {
    "int": lambda i: i,
    "string": lambda i: f"node-{i}",
    "tuple": lambda i: (i % 3, f"t{i}"),
    "mixed": lambda i: (i, f"s{i}", (i, "x"), 2**40 + i, -i - 1, i + 0.5)[i % 6],
}
# Few distinct values, so that many lengths tie and the order of ties shows.
WEIGHTINGS = {
    "float": lambda rng: {"weight": rng.choice([0.5, 1.0, 1.5, 0.1, 0.2, 0.3, 2.25])},
    "int": lambda rng: {"weight": rng.choice([1, 2, 3, 0])},
    "int, some missing": lambda rng: {"weight": rng.choice([1, 2, 3])} if rng.random() < 0.7 else {},
    "float, some None": lambda rng: {"weight": rng.choice([0.5, 1.0, 1.25, None])},
    "float, zeros": lambda rng: {"weight": rng.choice([0.0, 0.0, 1.0, 0.75])},
    "unweighted": lambda rng: {},
}


def random_graph(kind, labels, weighting, connected, seed, n=22, m=40):
    """A graph whose nodes and adjacency are in a shuffled order; `connected`: strongly when directed."""
    rng = random.Random(seed)
    G = KINDS[kind]()
    label = LABELS[labels]
    order = list(range(n))
    rng.shuffle(order)
    G.add_nodes_from(label(i) for i in order)
    if G.is_multigraph() and weighting == "float, some None":
        weighting = "float"  # a None among parallel edges is declined (networkx's min() fails on it)
    attrs = WEIGHTINGS[weighting]
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(m)]
    if connected:
        tour = order[1:] + order[:1]
        pairs += list(zip(order, tour)) if G.is_directed() else list(zip(order[:-1], tour[:-1]))
        rng.shuffle(pairs)
    for u, v in pairs:
        G.add_edge(label(u), label(v), **attrs(rng))
    return G


def calls(G, weighted, rng):
    """(function name, keyword arguments) for every served function on G."""
    w = "weight" if weighted else None
    nodes = list(G)
    some = rng.sample(nodes, 5)
    one = rng.choice(nodes)
    cutoff = 1.5 if weighted else 2
    table = [
        ("all_pairs_dijkstra_path_length", {"weight": "weight"}),
        ("all_pairs_dijkstra_path_length", {"weight": "weight", "cutoff": cutoff}),
        ("all_pairs_shortest_path_length", {}),
        ("all_pairs_shortest_path_length", {"cutoff": 2}),
        ("all_pairs_shortest_path_length", {"cutoff": 1.5}),
        ("all_pairs_dijkstra_path", {"weight": "weight"}),
        ("all_pairs_dijkstra_path", {"weight": "weight", "cutoff": cutoff}),
        ("all_pairs_dijkstra", {"weight": "weight"}),
        ("all_pairs_dijkstra", {"weight": "weight", "cutoff": cutoff}),
        ("all_pairs_shortest_path", {}),
        ("all_pairs_shortest_path", {"cutoff": 2}),
        ("all_pairs_shortest_path", {"cutoff": 1.5}),
        ("eccentricity", {"weight": w}),
        ("eccentricity", {"weight": w, "v": some}),
        ("eccentricity", {"weight": w, "v": one}),
        ("diameter", {"weight": w}),
        ("radius", {"weight": w}),
        ("center", {"weight": w}),
        ("periphery", {"weight": w}),
        ("closeness_centrality", {"distance": w}),
        ("closeness_centrality", {"distance": w, "wf_improved": False}),
        ("closeness_centrality", {"distance": w, "u": one}),
        ("harmonic_centrality", {"distance": w}),
        ("harmonic_centrality", {"distance": w, "nbunch": some}),
        ("harmonic_centrality", {"distance": w, "sources": some}),
        ("harmonic_centrality", {"distance": w, "nbunch": some[:2], "sources": nodes[::2]}),
        ("average_shortest_path_length", {"weight": w}),
        ("wiener_index", {"weight": w}),
        ("barycenter", {"weight": w}),
    ]
    if weighted:
        table.append(("average_shortest_path_length", {"weight": "weight", "method": "unweighted"}))
    return table


GRAPHS = [
    (kind, labels, weighting, connected)
    for kind in KINDS
    for labels in LABELS
    for weighting in WEIGHTINGS
    for connected in (True, False)
    if connected or labels in ("int", "string")
]


@pytest.mark.parametrize("kind, labels, weighting, connected", GRAPHS)
def test_every_function_equals_networkx_on_random_graphs(kind, labels, weighting, connected):
    seed = GRAPHS.index((kind, labels, weighting, connected))
    G = random_graph(kind, labels, weighting, connected, seed)
    for name, kwargs in calls(G, weighting != "unweighted", random.Random(seed)):
        assert_backend_equals_networkx(name, G, kwargs)


@pytest.mark.parametrize("kind", KINDS)
def test_barycenter_writes_attr_only_when_asked(kind):
    G = random_graph(kind, "string", "int", True, 3)
    ours, theirs = G.copy(), G.copy()
    assert nx.barycenter(ours, weight="weight", backend="corvane") == nx.barycenter(theirs, weight="weight")
    assert ours.nodes(data=True) == G.nodes(data=True)
    expected = nx.barycenter(theirs, weight="weight", attr="b", backend="networkx")
    assert nx.barycenter(ours, weight="weight", attr="b", backend="corvane") == expected
    assert dict(ours.nodes(data="b")) == dict(theirs.nodes(data="b"))
    assert all(type(b) is int for _, b in ours.nodes(data="b"))


def test_barycenter_of_a_disconnected_graph_writes_attr_up_to_networkx_error():
    G = nx.Graph([(1, 2), (3, 4)])
    ours, theirs = G.copy(), G.copy()
    assert outcome(nx.barycenter, ours, {"attr": "b"}, "corvane") == outcome(
        nx.barycenter, theirs, {"attr": "b"}, "networkx"
    )
    assert dict(ours.nodes(data="b")) == dict(theirs.nodes(data="b"))


# ---------------------------------------------------------------------------
# row order, cutoffs and value types


def test_rows_list_nodes_in_networkx_finish_order_on_a_cycle():
    cycle = nx.cycle_graph(6)
    first = next(nx.all_pairs_dijkstra_path_length(cycle, backend="corvane"))
    assert list(first[1].items()) == [(0, 0), (1, 1), (5, 1), (2, 2), (4, 2), (3, 3)]


@pytest.mark.parametrize(
    "directed, weights",
    [
        (False, [1]),  # unit weights: every row is ties
        (False, [1, 2, 3]),
        (True, [0.25, 0.5, 0.75]),
        (True, [0.1, 0.2, 0.3]),  # sums that round differently by path
        (False, [0.0, 1.0, 2.0]),  # zero-length arcs: ties that hang on each other
        (True, [math.inf, 1.5, 2.5]),
    ],
)
def test_rows_list_tied_nodes_in_networkx_push_order(directed, weights):
    rng = random.Random(len(weights))
    G = nx.gnm_random_graph(300, 1200, seed=4, directed=directed)
    for _, _, data in G.edges(data=True):
        data["weight"] = rng.choice(weights)
    for name in ("all_pairs_dijkstra_path_length", "all_pairs_dijkstra_path"):
        expected = list(getattr(nx, name)(G, backend="networkx"))
        got = list(getattr(nx, name)(G, backend="corvane"))
        assert [list(row.items()) for _, row in got] == [list(row.items()) for _, row in expected], name
    if weights == [1]:
        expected = list(nx.all_pairs_shortest_path(G, backend="networkx"))
        got = list(nx.all_pairs_shortest_path(G, backend="corvane"))
        assert [list(row.items()) for _, row in got] == [list(row.items()) for _, row in expected]


def test_paths_keep_the_path_networkx_finds_first():
    # Two paths of length 3 to node 3; networkx keeps the one through node 1,
    # pushed first, and lists node 2 (pushed at 3, then at 2) where it first
    # pushed it up to 3.5, and where it finishes it later.
    G = nx.DiGraph()
    G.add_weighted_edges_from([(0, 1, 1), (0, 2, 3), (1, 3, 2), (1, 2, 1), (2, 3, 1)])
    expected = next(nx.all_pairs_dijkstra_path(G, backend="networkx"))
    got = next(nx.all_pairs_dijkstra_path(G, backend="corvane"))
    assert got[1][3] == [0, 1, 3] and got[1][2] == [0, 1, 2]
    assert list(got[1].items()) == list(expected[1].items())
    lengths, paths = next(nx.all_pairs_dijkstra(G, backend="corvane"))[1]
    assert list(lengths.items()) == [(0, 0), (1, 1), (2, 2), (3, 3)] and paths == got[1]
    # The lists are new ones, each its own: changing one leaves the others.
    paths[3].append("x")
    assert paths[1] == [0, 1] and paths[2] == [0, 1, 2]


PATH = nx.Graph()
PATH.add_nodes_from(["z"])
PATH.add_weighted_edges_from([("a", "b", 1.5), ("b", "c", 2.25), ("a", "c", 4.0)])


@pytest.mark.parametrize(
    "name, cutoff",
    [
        ("all_pairs_dijkstra_path_length", 3.75),  # equal to a length: kept
        ("all_pairs_dijkstra_path_length", 3.5),
        ("all_pairs_dijkstra_path_length", 0),
        ("all_pairs_dijkstra_path_length", -1),  # every search stops at its source
        ("all_pairs_dijkstra_path_length", math.nan),  # networkx never prunes
        ("all_pairs_dijkstra_path_length", math.inf),
        ("all_pairs_dijkstra_path_length", True),
        ("all_pairs_shortest_path_length", 1),
        ("all_pairs_shortest_path_length", 0.5),  # networkx goes on to level 1
        ("all_pairs_shortest_path_length", 0),
        ("all_pairs_shortest_path_length", -2.5),
        ("all_pairs_shortest_path_length", math.nan),
        ("all_pairs_shortest_path_length", 10**30),
    ],
)
def test_cutoffs_as_networkx_reads_them(name, cutoff):
    assert_backend_equals_networkx(name, PATH, {"cutoff": cutoff})
    paths = {"all_pairs_dijkstra_path_length": ("all_pairs_dijkstra_path", "all_pairs_dijkstra"),
             "all_pairs_shortest_path_length": ("all_pairs_shortest_path",)}
    for other in paths[name]:
        assert_backend_equals_networkx(other, PATH, {"cutoff": cutoff})


def test_an_infinite_weight_gives_infinite_lengths_in_rows():
    G = nx.Graph()
    G.add_weighted_edges_from([(0, 1, math.inf), (1, 2, 1.0), (3, 4, 0.5)])
    rows = dict(nx.all_pairs_dijkstra_path_length(G, backend="corvane"))
    assert rows[0] == {0: 0, 1: math.inf, 2: math.inf}
    for name in ("all_pairs_dijkstra_path_length", "all_pairs_dijkstra_path", "all_pairs_dijkstra"):
        assert_backend_equals_networkx(name, G, {})
        assert_backend_equals_networkx(name, G, {"cutoff": 10.0})


def test_int_weights_give_int_lengths_and_float_weights_float_lengths():
    G = nx.Graph()
    G.add_weighted_edges_from([(0, 1, 2), (1, 2, 3), (2, 3, 1), (0, 3, 10), (3, 3, 7)])
    ints = dict(nx.all_pairs_dijkstra_path_length(G, backend="corvane"))
    assert ints[0] == {0: 0, 1: 2, 2: 5, 3: 6} and all(type(x) is int for x in ints[0].values())
    floats = dict(nx.all_pairs_dijkstra_path_length(PATH, backend="corvane"))
    assert floats["a"] == {"a": 0, "b": 1.5, "c": 3.75}
    assert type(floats["a"]["a"]) is int and type(floats["a"]["c"]) is float


# ---------------------------------------------------------------------------
# what users met


def test_a_none_weight_hides_the_edge_from_the_lengths_not_from_the_connectivity_check():
    G = nx.Graph()
    G.add_edge("a", "b", weight=1)
    G.add_edge("b", "c", weight=None)
    assert nx.wiener_index(G, weight="weight", backend="corvane") == 1.0
    assert nx.average_shortest_path_length(G, weight="weight", backend="corvane") == pytest.approx(1 / 3)
    for name in ("wiener_index", "average_shortest_path_length", "closeness_centrality", "eccentricity"):
        key = "distance" if name == "closeness_centrality" else "weight"
        assert_backend_equals_networkx(name, G, {key: "weight"})


def test_weight_none_reads_an_attribute_keyed_none_as_networkx_dijkstra_does():
    G = nx.path_graph(4)
    G.edges[1, 2][None] = 5
    assert dict(nx.all_pairs_dijkstra_path_length(G, weight=None, backend="corvane"))[0] == {0: 0, 1: 1, 2: 6, 3: 7}
    assert_backend_equals_networkx("all_pairs_dijkstra_path_length", G, {"weight": None})
    assert_backend_equals_networkx("average_shortest_path_length", G, {"weight": None, "method": "dijkstra"})
    assert_backend_equals_networkx("average_shortest_path_length", G, {"weight": None})  # breadth-first


def test_backend_info_names_no_false_home_and_documents_every_decline():
    result = run_isolated(
        """
        import json, sys
        from corvane_networkx.info import get_info
        info = get_info()
        assert "networkx" not in sys.modules and "corvane" not in sys.modules, sorted(sys.modules)
        assert "numpy" not in sys.modules and "corvane_graph" not in sys.modules, sorted(sys.modules)
        print(json.dumps(info))
        """
    )
    assert result.returncode == 0, result.stderr
    info = json.loads(result.stdout)
    assert info["backend_name"] == "corvane" and "url" not in info
    assert set(info["functions"]) == set(SERVED)
    for name, entry in info["functions"].items():
        docs = entry["additional_docs"]
        for decline in ("function", "NaN", "negative", "ints or all floats", "2**53", "parallel edges"):
            assert decline in docs, (name, decline)
    for name in ("eccentricity", "closeness_centrality", "barycenter", "centroid"):
        assert "`sp`" in info["functions"][name]["additional_docs"]
    for name in ("diameter", "radius", "center", "periphery"):
        assert "usebounds=True" in info["functions"][name]["additional_docs"]
    assert "bellman-ford" in info["functions"]["average_shortest_path_length"]["additional_docs"]
    for name in {name for name, served in SERVED.items() if served.module != "rows"}:
        assert "infinite weights" in info["functions"][name]["additional_docs"], name
    for name, served in SERVED.items():
        declined = {"measures": "overflow", "rows": "neighbour"}.get(served.module)
        assert declined is None or declined in info["functions"][name]["additional_docs"], name


def test_every_served_function_is_the_backends_and_documented():
    for name, served in SERVED.items():
        implementation = getattr(importlib.import_module(f"corvane_networkx.{served.module}"), name)
        assert getattr(backend, name).__wrapped__ is implementation, name
    assert set(backend.__all__) == {*SERVED, "can_run", "should_run", "convert_from_nx", "convert_to_nx"}


@pytest.fixture
def corvane_first():
    saved = list(nx.config.backend_priority.algos)
    nx.config.backend_priority.algos = ["corvane"]
    yield
    nx.config.backend_priority.algos = saved


@pytest.fixture
def backend_log(caplog):
    caplog.set_level(logging.DEBUG, logger="networkx.utils.backends")
    return caplog


@pytest.mark.parametrize(
    "G, name, kwargs, reason",
    [
        (nx.DiGraph([(1, 2)]), "eccentricity", {"v": 1, "sp": {1: {1: 0, 2: 1}}}, "lengths are given in `sp`"),
        (nx.DiGraph([(1, 2, {"weight": math.nan})]), "eccentricity", {"v": 1, "weight": "weight"}, "a weight is NaN"),
        (nx.DiGraph([(1, 2)]), "closeness_centrality", {"u": 7}, "u is not a node"),
        (nx.Graph([(1, 2)]), "diameter", {"usebounds": True}, "usebounds=True"),
    ],
)
def test_a_declined_call_logs_its_own_reason(G, name, kwargs, reason, corvane_first, backend_log):
    outcome(getattr(nx, name), G, kwargs, None)
    logged = [r.getMessage() for r in backend_log.records if "corvane" in r.getMessage()]
    assert any(reason in message for message in logged), logged
    assert not any("graph is directed" in message for message in logged), logged


# ---------------------------------------------------------------------------
# declines: networkx runs its own code and answers as without the backend


def graph_with(weights, multigraph=False, directed=False):
    G = (nx.MultiDiGraph if directed else nx.MultiGraph)() if multigraph else (nx.DiGraph if directed else nx.Graph)()
    for i, weight in enumerate(weights):
        G.add_edge(i, i + 1, **({} if weight == "missing" else {"weight": weight}))
    return G


DECLINED = {
    "weight function": (PATH, "all_pairs_dijkstra_path_length", {"weight": lambda u, v, d: 1}),
    "negative weight": (graph_with([1.0, -0.5]), "all_pairs_dijkstra_path_length", {}),
    "negative int weight, directed": (graph_with([1, -2], directed=True), "eccentricity", {"weight": "weight"}),
    "NaN weight": (graph_with([math.nan]), "all_pairs_dijkstra_path_length", {}),
    "Fraction weight": (graph_with([fractions.Fraction(1, 3)]), "all_pairs_dijkstra_path_length", {}),
    "complex weight": (graph_with([1j]), "closeness_centrality", {"distance": "weight"}),
    "numpy float weight": (graph_with([pytest.importorskip("numpy").float64(0.5)]), "wiener_index", {"weight": "weight"}),
    "ints mixed with floats": (graph_with([1, 0.5]), "all_pairs_dijkstra_path_length", {}),
    "missing weight among floats": (graph_with([0.5, "missing"]), "harmonic_centrality", {"distance": "weight"}),
    "ints beyond 2**53": (graph_with([2**53, 1]), "all_pairs_dijkstra_path_length", {}),
    "int sums beyond 2**53": (graph_with([2**45] * 20), "closeness_centrality", {"distance": "weight"}),
    "infinite weight in a measure": (graph_with([math.inf, 1.0]), "eccentricity", {"weight": "weight"}),
    "None among parallel edges": (graph_with([None, 1.0, 2.0], multigraph=True), "all_pairs_dijkstra_path_length", {}),
    "Fraction cutoff": (PATH, "all_pairs_dijkstra_path_length", {"cutoff": fractions.Fraction(1, 2)}),
    "int cutoff beyond 2**53": (PATH, "all_pairs_dijkstra_path_length", {"cutoff": 2**60}),
    "sp given": (PATH, "eccentricity", {"sp": {}}),
    "e given": (PATH, "center", {"e": {"a": 1}}),
    "usebounds, undirected": (nx.petersen_graph(), "diameter", {"usebounds": True}),
    "Floyd-Warshall": (nx.petersen_graph(), "average_shortest_path_length", {"method": "floyd-warshall"}),
    "Bellman-Ford": (nx.petersen_graph(), "average_shortest_path_length", {"method": "bellman-ford"}),
    "u not a node": (PATH, "closeness_centrality", {"u": "nowhere"}),
    "null graph": (nx.Graph(), "wiener_index", {}),
}
DECLINED["None among parallel edges"][0].add_edge(0, 1, weight=2.0)  # beside the edge of weight None


@pytest.mark.parametrize("case", DECLINED)
def test_declined_calls_fall_back_to_networkx(case, corvane_first):
    G, name, kwargs = DECLINED[case]
    function = getattr(nx, name)
    reason = backend.can_run(function.name, (G,), kwargs)
    if reason is True:  # found only once the edges are read
        with pytest.raises(NotImplementedError):
            result = function(G, backend="corvane", **kwargs)
            list(result) if isinstance(result, Iterator) else None
    else:
        assert isinstance(reason, str) and reason
    outcomes = []
    for name_of_backend in ("networkx", None):
        try:
            result = function(G, backend=name_of_backend, **kwargs)
            outcomes.append(list(result) if isinstance(result, Iterator) else result)
        except Exception as error:  # noqa: BLE001 - networkx's own error, e.g. ValueError for a negative weight
            outcomes.append((type(error), error.args))
    assert_same(outcomes[1], outcomes[0])


def test_negative_weight_raises_networkx_value_error(corvane_first):
    with pytest.raises(ValueError) as raised:
        dict(nx.all_pairs_dijkstra_path_length(DECLINED["negative weight"][0]))
    assert raised.value.args == ("Contradictory paths found:", "negative weights?")


# ---------------------------------------------------------------------------
# the generators: lazy, block by block, bounded memory


class CountingNative:
    """Stands in for the native module in corvane_networkx.rows, counting the blocks searched."""

    def __init__(self, native):
        self.native, self.blocks = native, []

    def __getattr__(self, name):
        return getattr(self.native, name)

    def start_rows(self, graph, sources, cutoff, paths):
        self.blocks.append(sources.tolist())
        return self.native.start_rows(graph, sources, cutoff, paths)


@pytest.fixture
def small_blocks(monkeypatch):
    counting = CountingNative(rows_module._native)
    monkeypatch.setattr(rows_module, "_native", counting)
    monkeypatch.setattr(rows_module, "BLOCK_BYTES", 64 * 2**10)
    return counting


@pytest.mark.parametrize("name", ["all_pairs_shortest_path_length", "all_pairs_shortest_path", "all_pairs_dijkstra"])
def test_rows_are_searched_block_by_block_at_most_one_ahead(small_blocks, name):
    G = nx.gnm_random_graph(400, 1200, seed=1)
    rows = getattr(nx, name)(G, backend="corvane")
    assert small_blocks.blocks == []  # nothing is searched before the first row is asked for
    taken = []
    for item in rows:
        taken.append(item)
        # the blocks started: those rows were given from, and one more
        begun = sum(1 for block in small_blocks.blocks if block[0] <= item[0])
        assert len(small_blocks.blocks) <= begun + 1, (item[0], small_blocks.blocks)
    blocks = small_blocks.blocks
    assert len(blocks) > 5 and [s for block in blocks for s in block] == list(range(400))  # each once, in order
    assert_same(taken, list(getattr(nx, name)(G)))


def test_iterating_and_dropping_rows_holds_a_few_blocks(small_blocks):
    n = 1500
    G = nx.gnm_random_graph(n, 3 * n, seed=2)
    nx.add_path(G, range(n))
    for u, v, data in G.edges(data=True):
        data["weight"] = (u * 31 + v * 17) % 13 / 4.0 + 0.5
    block = rows_module.BLOCK_BYTES
    tracemalloc.start()
    try:
        count = 0
        for _, row in nx.all_pairs_dijkstra_path_length(G, backend="corvane"):
            count += len(row)
            del row
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert count == n * n  # connected: every row is whole
    whole = n * n * rows_module.BYTES_PER_ENTRY
    assert peak < 6 * block + 40 * n * rows_module.BYTES_PER_ENTRY, (peak, block)
    assert peak < whole / 20


def test_iterating_and_dropping_paths_holds_a_few_blocks(small_blocks):
    n = 800
    G = nx.gnm_random_graph(n, 2 * n, seed=2)
    nx.add_path(G, range(n))
    tracemalloc.start()
    try:
        items = 0
        for _, row in nx.all_pairs_dijkstra_path(G, backend="corvane"):
            items += sum(map(len, row.values()))
            del row
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    whole = n * n * rows_module.BYTES_PER_PATH + items * rows_module.BYTES_PER_PATH_ITEM
    # a block is sized by the rows before it: a little over its bytes, and a few of them
    assert peak < 8 * rows_module.BLOCK_BYTES + 40 * (whole / n), (peak, whole)
    assert peak < whole / 10, (peak, whole)


def test_a_generator_left_early_drops_the_block_ahead_and_the_next_call_is_exact(small_blocks):
    G = nx.gnm_random_graph(600, 1800, seed=5)
    rows = nx.all_pairs_shortest_path_length(G, backend="corvane")
    first = [next(rows) for _ in range(3)]
    started = len(small_blocks.blocks)
    rows.close()  # the block computed ahead is told to stop and waited for
    del rows
    assert len(small_blocks.blocks) == started
    assert_same(first, list(nx.all_pairs_shortest_path_length(G))[:3])
    assert_same(list(nx.all_pairs_shortest_path_length(G, backend="corvane")), list(nx.all_pairs_shortest_path_length(G)))


def test_threads_iterating_at_once_each_get_networkx_rows():
    import threading

    G = random_graph("MultiDiGraph", "string", "float", True, 11, n=300, m=900)
    expected = list(nx.all_pairs_dijkstra_path_length(G))
    results = [None] * 4

    def consume(i):
        call = nx.all_pairs_dijkstra_path_length if i % 2 else nx.closeness_centrality
        outcome_of_call = call(G, backend="corvane")
        results[i] = list(outcome_of_call) if i % 2 else outcome_of_call

    threads = [threading.Thread(target=consume, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    closeness = nx.closeness_centrality(G)
    for i, result in enumerate(results):
        assert_same(result, expected if i % 2 else closeness)


def test_the_collector_is_left_as_it_was():
    import gc

    G = nx.gnm_random_graph(50, 150, seed=1)
    for enabled in (True, False):
        (gc.enable if enabled else gc.disable)()
        try:
            assert_same(list(nx.all_pairs_dijkstra_path(G, backend="corvane")), list(nx.all_pairs_dijkstra_path(G)))
            assert gc.isenabled() is enabled
        finally:
            gc.enable()


def test_a_row_kept_by_the_caller_stays_whole():
    G = nx.gnm_random_graph(200, 600, seed=3)
    kept = [row for _, row in nx.all_pairs_shortest_path_length(G, backend="corvane")]
    assert kept == [row for _, row in nx.all_pairs_shortest_path_length(G)]


# ---------------------------------------------------------------------------
# Ctrl-C


@pytest.mark.skipif(SANITIZED, reason="timings under the sanitizers mean nothing")
@pytest.mark.parametrize(
    "call",
    [
        "nx.closeness_centrality(G, backend='corvane')",
        "for row in nx.all_pairs_shortest_path_length(G, backend='corvane'): pass",
    ],
)
def test_ctrl_c_stops_a_long_call_within_a_second(call):
    result = run_isolated(
        f"""
        import os, signal, threading, time
        import networkx as nx
        # A runner started in the background may hand its children SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        G = nx.gnm_random_graph(20000, 60000, seed=1)
        nx.closeness_centrality(nx.path_graph(3), backend="corvane")  # the pool is up
        threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
        start = time.perf_counter()
        try:
            {call}
            print("finished")
        except KeyboardInterrupt:
            print(f"interrupted after {{time.perf_counter() - start - 0.5:.2f}} s")
        assert nx.closeness_centrality(nx.path_graph(3), backend="corvane")[1] == 1.0
        """
    )
    assert result.returncode == 0, result.stderr
    words = result.stdout.split()
    assert words[0] == "interrupted", result.stdout
    assert float(words[2]) < 1.0, result.stdout


# ---------------------------------------------------------------------------
# networkx's own tests in backend testing mode, on several networkx releases

SUITE = [
    "networkx.algorithms.shortest_paths",
    "networkx.algorithms.tests.test_distance_measures",
    "networkx.algorithms.centrality.tests.test_closeness_centrality",
    "networkx.algorithms.centrality.tests.test_harmonic_centrality",
    "networkx.algorithms.tests.test_wiener",
]
# The oldest release served, one between, and whatever tests/requirements.txt installed.
# CORVANE_NETWORKX_RELEASES narrows the list (comma-separated): CI runs the older
# releases once, not again in every interpreter and wheel it tests.
RELEASES = os.environ.get("CORVANE_NETWORKX_RELEASES", "3.4.2,3.5,installed").split(",")


def networkx_of(release, tmp_path_factory):
    """A folder holding networkx `release` (pure Python), to put first on the path; None for the installed one."""
    if release == "installed":
        return None
    cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "corvane-networkx"
    folder = cache / release
    if not (folder / "networkx" / "__init__.py").is_file():
        folder.parent.mkdir(parents=True, exist_ok=True)
        staging = tmp_path_factory.mktemp(f"networkx-{release}")
        subprocess.run(
            [sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--target", staging, f"networkx=={release}"],
            check=True,
            timeout=600,
        )
        if not folder.exists():
            staging.replace(folder)
    return folder


@pytest.mark.parametrize("release", RELEASES)
def test_paths_are_keyed_in_the_order_of_the_networkx_release(release, tmp_path, tmp_path_factory):
    # Up to 3.5 networkx keys its dict of paths in the order nodes are first
    # reached, later in finish order: on this graph the two differ.
    folder = networkx_of(release, tmp_path_factory)
    result = subprocess.run(
        [sys.executable, "-P", "-c", textwrap.dedent("""
            import random
            import networkx as nx
            G = nx.gnm_random_graph(60, 200, seed=3, directed=True)
            rng = random.Random(3)
            for _, _, data in G.edges(data=True):
                data["weight"] = rng.choice([1, 2, 3])
            for name in ("all_pairs_dijkstra_path", "all_pairs_dijkstra"):
                ours, theirs = (list(getattr(nx, name)(G, backend=b)) for b in ("corvane", "networkx"))
                assert repr(ours) == repr(theirs), name
            print(nx.__version__)
        """)],
        env=dict(os.environ, PYTHONPATH=os.pathsep.join([*([str(folder)] if folder else []),
                                                          os.environ.get("PYTHONPATH", "")])),
        cwd=tmp_path,  # an empty PYTHONPATH entry is the current folder: never the source tree
        capture_output=True, text=True, timeout=300, check=False,
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert release == "installed" or result.stdout.strip() == release


@pytest.mark.skipif(SANITIZED, reason="networkx's suite is too slow under the sanitizers")
@pytest.mark.parametrize("release", RELEASES)
def test_networkx_suite_passes_in_backend_testing_mode(release, tmp_path, tmp_path_factory):
    folder = networkx_of(release, tmp_path_factory)
    counts_file = tmp_path / "counts.json"
    path = [str(folder)] if folder else []
    env = dict(
        os.environ,
        NETWORKX_TEST_BACKEND="corvane",
        NETWORKX_FALLBACK_TO_NX="True",
        CORVANE_DISPATCH_COUNTS=str(counts_file),
        PYTHONPATH=os.pathsep.join([*path, os.path.dirname(__file__), os.environ.get("PYTHONPATH", "")]),
    )
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "networkx_dispatch_count", "-p", "no:cacheprovider",
         "--pyargs", *SUITE],
        check=False,
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=1200,
    )
    assert result.returncode == 0, result.stdout[-5000:] + result.stderr[-5000:]
    report = json.loads(counts_file.read_text())
    if release != "installed":
        assert report["networkx"] == release
    counts = report["counts"]
    print(f"networkx {report['networkx']}: calls answered by corvane {dict(sorted(counts.items()))}")
    missing = [name for name in report["served"] if counts.get(name, 0) <= 0]
    assert not missing, f"never answered by the backend: {missing}; counts {counts}"
    assert len(report["served"]) >= len(SERVED) - 1  # barycenter and centroid are one function


# ---------------------------------------------------------------------------
# measures from summaries swept over a contraction hierarchy


def road_grid(side, seed, directed=False):
    """A grid with 5% of its edges removed, int weights 1..10 (both ways, each its own, when directed)."""
    rng = random.Random(seed)
    G = nx.DiGraph() if directed else nx.Graph()
    G.add_nodes_from(range(side * side))
    for a in range(side * side):
        for b in (a + 1 if (a + 1) % side else None, a + side if a + side < side * side else None):
            for x, y in ((a, b), (b, a)) if directed else ((a, b),):
                if b is not None and rng.random() > 0.05:
                    G.add_edge(x, y, weight=rng.randint(1, 10))
    return G


HIERARCHY_MEASURES = [
    ("closeness_centrality", {"distance": "weight"}),
    ("closeness_centrality", {"distance": "weight", "wf_improved": False}),
    ("eccentricity", {"weight": "weight"}),
    ("wiener_index", {"weight": "weight"}),
    ("average_shortest_path_length", {"weight": "weight"}),
    ("barycenter", {"weight": "weight"}),
    ("harmonic_centrality", {"distance": "weight"}),
]


def test_auto_sweeps_a_hierarchy_for_a_road_network_and_keeps_networkx_values_to_the_bit(monkeypatch):
    import corvane_graph._hierarchy as hierarchy

    built = []
    build = hierarchy.build
    monkeypatch.setattr(hierarchy, "build", lambda *args: built.append(build(*args)) or built[-1])
    G = road_grid(32, 1)  # 1,024 nodes: enough sources for "auto" to build
    for name, kwargs in HIERARCHY_MEASURES[:3]:
        built.clear()
        assert_backend_equals_networkx(name, G, kwargs)
        assert built and built[-1].capsule is not None and built[-1].exact, name


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_measures_from_a_forced_hierarchy_equal_networkx_and_dijkstra(monkeypatch, directed):
    from corvane_networkx import measures

    G = road_grid(9, 2 + directed, directed)
    G.add_edge(0, 1, weight=0)  # a zero length: harmonic's rows read again
    for name, kwargs in HIERARCHY_MEASURES:
        monkeypatch.setattr(measures, "SUMMARY_METHOD", "dijkstra")
        searched = outcome(getattr(nx, name), G, kwargs, "corvane")
        monkeypatch.setattr(measures, "SUMMARY_METHOD", "hierarchy")
        assert_same(outcome(getattr(nx, name), G, kwargs, "corvane"), searched, 0.0, f"{name}({kwargs})")
        assert_backend_equals_networkx(name, G, kwargs)


def test_whole_length_measures_read_the_arrays_as_they_are(monkeypatch):
    import corvane_graph._csr as csr

    # Laying the arcs out again (sorted and merged) is work the arrays already did.
    monkeypatch.setattr(csr, "from_arcs", lambda *args: pytest.fail("the arcs were laid out again"))
    G = road_grid(9, 5, True)
    for name, kwargs in HIERARCHY_MEASURES:
        assert_backend_equals_networkx(name, G, kwargs)
