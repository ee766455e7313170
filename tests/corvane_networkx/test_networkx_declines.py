"""The networkx backend where it must step aside or follow networkx to the letter.

A declined call is answered by networkx's own code with the caller's
arguments: a decline must never have read them. What the backend serves
gives networkx's answer, or networkx's error, on the graphs and arguments
networkx accepts: filtered views, lengths that overflow, neighbours keyed by
an object other than the node's own key.
"""

import inspect
import math
import random
import warnings
from collections.abc import Iterator

import pytest

nx = pytest.importorskip("networkx")
np = pytest.importorskip("numpy")
backend = pytest.importorskip("corvane_networkx.backend")
from test_networkx_backend import (
    assert_backend_equals_networkx,
    assert_same,
    calls,
    random_graph,
)

from corvane_networkx.served import SERVED

SERVED_HERE = [name for name in SERVED if hasattr(nx, name)]  # centroid is new in networkx 3.7
ROWS = ["all_pairs_shortest_path_length", "all_pairs_dijkstra_path_length", "all_pairs_shortest_path",
        "all_pairs_dijkstra_path", "all_pairs_dijkstra"]
UNWEIGHTED = ("all_pairs_shortest_path_length", "all_pairs_shortest_path")
NODE_BUNCHES = ("v", "nbunch", "sources")  # the parameters that take any iterable of nodes
WEIGHTS = ("weight", "distance")


@pytest.fixture
def corvane_first():
    saved = list(nx.config.backend_priority.algos)
    nx.config.backend_priority.algos = ["corvane"]
    yield
    nx.config.backend_priority.algos = saved


def drained(function, *args, **kwargs):
    """The result (an iterator drained to a list) or the error as (type, args), whatever the error."""
    try:
        result = function(*args, **kwargs)
        return list(result) if isinstance(result, Iterator) else result
    except Exception as error:  # noqa: BLE001 - networkx's own errors are part of its answer
        return (type(error), error.args)


def declined(result):
    return isinstance(result, tuple) and result[0] is NotImplementedError


def path_with(weights, kind=nx.Graph):
    G = kind()
    for i, weight in enumerate(weights):
        G.add_edge(i, i + 1, weight=weight)
    return G


# ---------------------------------------------------------------------------
# a decline leaves the arguments untouched


def declined_graphs():
    """Graphs declined only once their edges are read, with the reason."""
    parallel = path_with([1.0, 2.0, 3.0], nx.MultiGraph)
    parallel.add_edge(1, 2, weight=None)
    parallel_directed = nx.MultiDiGraph(path_with([1.0, 2.0, 3.0], nx.MultiGraph))
    parallel_directed.add_edge(2, 1, weight=None)
    return {
        "ints mixed with floats": path_with([1.5, 1, 2]),
        "NaN weight": path_with([1.0, math.nan, 2.0]),
        "None among parallel edges": parallel,
        "None among parallel edges, directed": parallel_directed,
        "infinite weight": path_with([math.inf, 1.0, 2.0]),
        "lengths that overflow": path_with([1e308, 1e308, 1.0]),
        "mixed weights, directed": path_with([1.5, 1, 2], nx.DiGraph),
    }


def node_bunch_calls():
    """(function, parameters given an iterator of nodes, positionally?) for every served node-bunch parameter."""
    table = []
    for name in SERVED_HERE:
        parameters = list(inspect.signature(getattr(nx, name)).parameters)
        bunches = [p for p in parameters if p in NODE_BUNCHES]
        for bunch in bunches:
            table.append((name, (bunch,), False))
            if parameters.index(bunch) == 1:
                table.append((name, (bunch,), True))
        if len(bunches) > 1:
            table.append((name, tuple(bunches), False))
    return table


def test_every_served_node_bunch_parameter_is_covered():
    covered = {(name, bunch) for name, bunches, _ in node_bunch_calls() for bunch in bunches}
    assert {("eccentricity", "v"), ("harmonic_centrality", "nbunch"), ("harmonic_centrality", "sources")} <= covered


@pytest.mark.parametrize("graph", list(declined_graphs()))
@pytest.mark.parametrize("name, bunches, positional", node_bunch_calls())
def test_a_declined_call_leaves_iterators_of_nodes_to_networkx(name, bunches, positional, graph, corvane_first):
    G = declined_graphs()[graph]
    function = getattr(nx, name)
    weight = next(p for p in inspect.signature(function).parameters if p in WEIGHTS)
    nodes = {"v": [0, 1], "nbunch": [0, 1, 3], "sources": [0, 2, 3]}

    def arguments():
        kwargs = {weight: "weight"} | {bunch: iter(nodes[bunch]) for bunch in bunches}
        args = (kwargs.pop(bunches[0]),) if positional else ()
        return args, kwargs

    args, kwargs = arguments()
    with pytest.raises(NotImplementedError):  # the case is a decline, found once the edges are read
        function(G, *args, backend="corvane", **kwargs)
    args, kwargs = arguments()
    expected = drained(function, G, *args, backend="networkx", **kwargs)
    args, kwargs = arguments()
    got = drained(function, G, *args, **kwargs)
    assert_same(got, expected)
    assert expected not in ({}, []), expected  # networkx's answer needs the nodes the iterators hold


# ---------------------------------------------------------------------------
# filtered views of multigraphs


def without_parallel_pairs(kind, seed):
    """A multigraph and the (u, v, key) of every edge between a few pairs that have parallel edges."""
    G = random_graph(kind, "int", "float", True, seed, n=14, m=40)
    for u, v in list(G.edges())[:6]:
        G.add_edge(u, v, weight=0.25)  # parallel to an edge already there
    pairs = list(dict.fromkeys((u, v) for u, v, k in G.edges(keys=True) if k > 0))[:3]
    hidden = [(u, v, k) for u, v in pairs for k in G[u][v]]
    return G, hidden


@pytest.mark.parametrize("kind", ["MultiGraph", "MultiDiGraph"])
@pytest.mark.parametrize("view", ["edge_subgraph", "restricted_view"])
def test_filtered_views_of_multigraphs_give_networkx_answers(kind, view):
    G, hidden = without_parallel_pairs(kind, 7)
    if view == "edge_subgraph":
        H = G.edge_subgraph(set(G.edges(keys=True)) - set(hidden))
    else:
        H = nx.restricted_view(G, [], hidden)
    assert any(len(row) > sum(1 for _ in row) for row in H._adj.values())  # len() counts hidden neighbours
    for weighted in (True, False):
        for name, kwargs in calls(H, weighted, random.Random(3)):
            assert_backend_equals_networkx(name, H, kwargs)


# ---------------------------------------------------------------------------
# finite weights whose sums overflow


OVERFLOWING = {
    "a length overflows": path_with([1e308, 1e308]),
    "a length overflows, directed": nx.DiGraph(path_with([1e308, 1e308])),
    "sums of lengths overflow": path_with([5e307, 5e307]),
    "sums of many lengths overflow": nx.complete_graph(40),
    "reciprocals overflow": path_with([1e-320, 5e-324, 1e-309]),
}
for _, _, _data in OVERFLOWING["sums of many lengths overflow"].edges(data=True):
    _data["weight"] = 1e306
MEASURES = [name for name in SERVED_HERE if not name.startswith("all_pairs")]


@pytest.mark.parametrize("graph", OVERFLOWING)
@pytest.mark.parametrize("name", MEASURES)
def test_lengths_that_overflow_get_networkx_answers(name, graph, corvane_first):
    G = OVERFLOWING[graph]
    function = getattr(nx, name)
    weight = next(p for p in inspect.signature(function).parameters if p in WEIGHTS)
    expected = drained(function, G, backend="networkx", **{weight: "weight"})
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # networkx's float arithmetic overflows silently
        assert_same(drained(function, G, **{weight: "weight"}), expected)
        ours = drained(function, G, backend="corvane", **{weight: "weight"})
    assert ours == expected or declined(ours), ours
    if name == "harmonic_centrality":
        for sources in ([0, 2], list(G)[::-1]):  # summed from rows
            expected = drained(function, G, sources=sources, backend="networkx", **{weight: "weight"})
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                assert_same(drained(function, G, sources=sources, **{weight: "weight"}), expected)


@pytest.mark.parametrize("graph", OVERFLOWING)
def test_rows_of_lengths_that_overflow_are_networkx_rows(graph):
    for name in ("all_pairs_dijkstra_path_length", "all_pairs_dijkstra_path", "all_pairs_dijkstra"):
        assert_backend_equals_networkx(name, OVERFLOWING[graph], {})


# ---------------------------------------------------------------------------
# row keys as networkx takes them, from the neighbour dicts


def aliased(node, key, *others):
    """A graph whose node `node` is keyed `key` in its neighbours' dicts (key == node)."""
    G = nx.Graph()
    G.add_node(node)
    G.add_nodes_from(others)
    for other in others:
        G.add_edge(key, other)
    return G


ALIASED = {
    "True for 1": aliased(1, True, 2),
    "1.0 for 1": aliased(1, 1.0, 2, 3),
    "-0.0 for 0.0": aliased(0.0, -0.0, "a"),
    "a numpy int for an int": aliased(1, np.int64(1), 2),
    "a tuple holding True": aliased((1, "x"), (True, "x"), (2, "x")),
}


def shown(rows):
    """The rows as a user sees them: keys of a different type or sign show."""
    return repr(list(rows))


@pytest.mark.parametrize("graph", ALIASED)
@pytest.mark.parametrize("name", ROWS)
def test_rows_take_keys_from_the_neighbour_dicts_as_networkx_does(name, graph, corvane_first):
    G = ALIASED[graph]
    function = getattr(nx, name)
    expected = shown(function(G, backend="networkx"))
    assert shown(function(G)) == expected
    ours = drained(function, G, backend="corvane")
    assert shown(ours) == expected or declined(ours), ours


def test_equal_keys_that_show_the_same_are_still_served():
    G = nx.grid_2d_graph(5, 4)  # its edges are keyed by tuples other than the nodes' own
    G.add_edges_from((int(f"{10**6 + i}"), int(f"{10**6 + i + 1}")) for i in range(5))  # ints other than the nodes'
    G.add_edge(2.5, (0, 0))
    G.add_edge(float("2.5"), "z")
    for name in ROWS:
        assert backend.can_run(name, (G,), {}) is True
        got = list(getattr(nx, name)(G, backend="corvane"))
        assert shown(got) == shown(getattr(nx, name)(G, backend="networkx"))


# ---------------------------------------------------------------------------
# networkx's own errors


def test_an_unknown_method_raises_networkx_error():
    for G in (nx.petersen_graph(), nx.Graph()):
        for method in ("nope", ["nope"]):
            expected = drained(nx.average_shortest_path_length, G, method=method, backend="networkx")
            assert expected[0] is ValueError
            assert drained(nx.average_shortest_path_length, G, method=method, backend="corvane") == expected


@pytest.mark.parametrize("name", [name for name in SERVED_HERE if name not in UNWEIGHTED])
def test_an_unhashable_weight_raises_networkx_error(name, corvane_first):
    G = nx.path_graph(4)
    function = getattr(nx, name)
    weight = next(p for p in inspect.signature(function).parameters if p in WEIGHTS)
    expected = drained(function, G, backend="networkx", **{weight: ["w"]})
    assert expected[0] is TypeError
    assert drained(function, G, backend="corvane", **{weight: ["w"]}) == expected
    assert drained(function, G, **{weight: ["w"]}) == expected


@pytest.mark.parametrize(
    "name, G, kwargs",
    [
        ("eccentricity", nx.empty_graph(1), {"weight": ["w"]}),
        ("wiener_index", nx.empty_graph(3), {"weight": ["w"]}),
        ("average_shortest_path_length", nx.path_graph(4), {"weight": ["w"], "method": "unweighted"}),
    ],
)
def test_an_unhashable_weight_networkx_never_reads_gets_networkx_answer(name, G, kwargs, corvane_first):
    function = getattr(nx, name)
    expected = drained(function, G, backend="networkx", **kwargs)
    assert_same(drained(function, G, **kwargs), expected)


# ---------------------------------------------------------------------------
# the all-pairs generators read the graph on the first next()


@pytest.mark.parametrize("name", ROWS)
@pytest.mark.parametrize(
    "change",
    [
        lambda G: G.add_edge(0, 3, weight=2),
        lambda G: G.add_node("new"),
        lambda G: G.remove_edge(1, 2),
        lambda G: G.edges[0, 1].update(weight=5),
        lambda G: G.add_edge(0, 3, weight=0.5),  # now declined: ints mixed with floats
    ],
)
def test_all_pairs_rows_read_the_graph_on_the_first_next(name, change):
    function = getattr(nx, name)
    rows = {}
    for which in ("networkx", "corvane"):
        G = path_with([1, 2, 3, 4])
        rows[which] = function(G, backend=which)
        change(G)
    assert_same(list(rows["corvane"]), list(rows["networkx"]))
