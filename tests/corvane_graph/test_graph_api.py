"""corvane_graph's refusals (exact types, the first offender named, before any
work), its copy of the input, immutability, pickling and type information."""
import decimal
import fractions
import math
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from conftest import SANITIZED
from graph_cases import INSTALLED
from numpy.testing import assert_array_equal

from corvane_graph import Graph

NAN, INF = math.nan, math.inf
GRAPH = Graph([3, 3, 7], [7, 9, 9], [1.0, 4.0, 2.0])
DIGITS = Graph(["1", "a"], ["b", "c"])  # a label that numpy would make of an int
LABELS = Graph(["c", "c", "g"], ["g", "a", "a"], [1.0, 4.0, 2.0])


def build(*args, **kwargs):
    return lambda: Graph(*args, **kwargs)


def on_graph(method, *args, **kwargs):
    # iter_distances checks its arguments when called, before the first block.
    return lambda: getattr(GRAPH, method)(*args, **kwargs)


REFUSED = [
    # (case, call, exception type, words of the message)
    ("lengths", build([1, 2], [3]), ValueError, "same length"),
    ("weight length", build([1, 2], [3, 4], [1.0]), ValueError, "same length"),
    ("negative id", build([0, -1], [1, 2]), ValueError, "node id -1 (u[1]) is outside 0..4294967295"),
    ("id 2**32", build([0], np.array([2**32], dtype=np.int64)), ValueError, "node id 4294967296 (v[0])"),
    ("huge id", build([0, 2**70], [1, 2]), ValueError, f"node id {2**70} (u[1])"),
    ("id >= num_nodes", build([1, 2], [3, 12], num_nodes=10), ValueError, "node id 12 on edge (2, 12)"),
    ("negative weight", build([10, 3], [20, 7], [1.0, -2.5]), ValueError, "negative weight -2.5 on edge (3, 7)"),
    ("-inf weight", build([1], [2], [-INF]), ValueError, "negative weight -inf on edge (1, 2)"),
    ("NaN weight", build([1, 4], [2, 5], [1.0, NAN]), ValueError, "NaN weight on edge (4, 5)"),
    ("float ids", build([1.0, 2.0], [2, 3]), TypeError, "node ids must be integers"),
    # The offender named is the item that is wrong, as given, though numpy gave the items one type.
    ("an int then a float", build([0, 1.5], [1, 2]), TypeError, "u[1] is 1.5 (float)"),
    ("a float array", build(np.array([0, 1.5]), [1, 2]), TypeError, "u[1] is 1.5"),
    ("an int then a str", build([0, 1], [1, "2"]), TypeError, "v[1] is '2' (str)"),
    ("a float then a str weight", build([0, 1], [1, 2], [1.0, "2"]), TypeError, "on edge (1, 2) is '2' (str)"),
    ("an id past 2**63", build([0, 2**63 + 5], [1, 2]), ValueError, f"node id {2**63 + 5} (u[1])"),
    ("a bool among ids", build([1, True], [0, 2]), TypeError, "u[1] is True (bool)"),
    ("a bool among weights", build([0, 1], [1, 2], [2.0, True]), TypeError, "on edge (1, 2) is True (bool)"),
    ("-10**400 cutoff", on_graph("distances", cutoff=-10**400), ValueError, "cutoff must be >= 0"),
    ("None id", build([1, None], [2, 3]), TypeError, "u[1] is None"),
    ("str among int ids", build([1, "a"], [2, 3]), TypeError, "node ids must be integers, but u[1] is 'a'"),
    ("int among labels", build(["a", 1], ["b", "c"]), TypeError, "int ids cannot be mixed with node labels: u[1] is 1"),
    ("int among labels, generator", build((end for end in ["a", 1]), ["b", "c"]), TypeError,
     "int ids cannot be mixed with node labels: u[1] is 1"),
    ("int among labels, dict keys", build({"a": 0, 1: 0}.keys(), ["b", "c"]), TypeError, "u[1] is 1"),
    ("labels and ids", build(["a", "b"], np.array([1, 2])), TypeError, "u holds node labels and v does not"),
    ("missing label", build(["a", None], ["b", "c"]), TypeError, "u[1] is None"),
    ("NaN label", build(np.array(["a", "b"], dtype=object), ["c", NAN]), TypeError, "v[1] is nan (float)"),
    # NaT is not equal to itself: no argument could ever name such a node again
    ("NaT label", build(["a", "b"], ["c", np.datetime64("NaT", "s")]), TypeError, "NaT','s') (datetime64)"),
    ("unhashable label", build(["a", {"x"}], ["b", "c"]), TypeError, "hashable: u[1] is {'x'}"),
    ("labels, num_nodes", build(["a"], ["b"], num_nodes=3), ValueError, "num_nodes is for int ids"),
    ("labels, weight", build(["a", "b"], ["b", "c"], [1, -1.0]), ValueError, "negative weight -1.0 on edge (b, c)"),
    ("bool ids", build([True], [False]), TypeError, "node ids must be integers"),
    # numpy reads a bool among numbers as 1: refused as a bool array is
    ("bool among int ids", build([3, True], [1, 1]), TypeError, "u[1] is True (bool)"),
    ("bool among sources, generator", lambda: GRAPH.distances(end for end in [3, True]), TypeError,
     "sources[1] is True (bool)"),
    ("numpy bool among int ids", build([3, 4], (1, np.True_)), TypeError, "integers, but v[1] is"),
    ("bool among weights", build([0, 1], [1, 2], [2.5, True]), TypeError, "the weight on edge (1, 2) is True"),
    ("bool among index_of ids", lambda: GRAPH.index_of([3, True]), TypeError, "ids[1] is True (bool)"),
    ("scalar u", build(5, [1]), TypeError, "u must be a sequence"),
    ("str weight", build([1], [2], ["1.0"]), TypeError, "weights must be real numbers"),
    ("complex weight", build([1], [2], [1j]), TypeError, "weights must be real numbers"),
    ("Decimal weight", build([1, 2], [2, 3], [1.0, decimal.Decimal(2)]), TypeError, "on edge (2, 3)"),
    ("num_nodes str", build([1], [2], num_nodes="3"), TypeError, "num_nodes must be an integer"),
    ("num_nodes < 0", build([], [], num_nodes=-1), ValueError, "num_nodes must be from 0"),
    ("edge of 4", lambda: Graph.from_edges([(1, 2, 1.0), (1, 2, 3.0, 4)]), ValueError, "edges[1]"),
    ("edge not a tuple", lambda: Graph.from_edges([(1, 2, 1.0), 5]), TypeError, "edges[1]"),
    ("unknown source", on_graph("distances", [3, 8]), ValueError, "unknown source id 8 (sources[1])"),
    ("unknown source, blocks", on_graph("iter_distances", [4]), ValueError, "unknown source id 4"),
    ("unknown source, summaries", on_graph("summaries", [9, 2**32]), ValueError, "sources[1]"),
    ("float source", on_graph("distances", [3.0]), TypeError, "node ids must be integers"),
    ("negative cutoff", on_graph("distances", cutoff=-1.0), ValueError, "cutoff must be >= 0"),
    ("NaN cutoff", on_graph("summaries", cutoff=NAN), ValueError, "cutoff must be >= 0"),
    ("NaN cutoff, blocks", on_graph("iter_distances", cutoff=NAN), ValueError, "cutoff must be >= 0"),
    ("str cutoff", on_graph("distances", cutoff="far"), TypeError, "cutoff must be a real number"),
    ("cutoff below -float max", on_graph("distances", cutoff=-10**400), ValueError, "cutoff must be >= 0"),
    ("rows 0", on_graph("iter_distances", rows=0), ValueError, "rows must be at least 1"),
    ("rows float", on_graph("iter_distances", rows=2.5), TypeError, "rows must be an integer"),
    ("unknown index_of", lambda: GRAPH.index_of([3, 5]), ValueError, "unknown node id 5"),
    ("label on ids", on_graph("distances", ["a"]), TypeError, "node ids must be integers"),
    ("unknown label", lambda: LABELS.distances(["a", "z"]), ValueError, "unknown source 'z' (sources[1])"),
    ("id on labels", lambda: LABELS.summaries([0]), ValueError, "unknown source 0 (sources[0])"),
    ("one label as sources", lambda: LABELS.distances("a"), TypeError, "for one node: ['a']"),
    # numpy would read these as the strings "1": the label "1" must not answer for the int 1
    ("int for a string label, generator", lambda: DIGITS.distances(end for end in ["a", 1]), ValueError,
     "unknown source 1 (sources[1])"),
    ("int for a string label, set", lambda: DIGITS.index_of({"a", 1}), ValueError, "unknown node 1 (ids["),
    ("unknown label index_of", lambda: LABELS.index_of("q"), ValueError, "unknown node 'q' (ids[0])"),
    ("unhashable label source", lambda: LABELS.distances([["a"]]), TypeError, "hashable: sources[0] is ['a']"),
]


@pytest.mark.parametrize(("call", "error", "words"), [case[1:] for case in REFUSED],
                         ids=[case[0] for case in REFUSED])
def test_bad_input_is_refused(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert words in str(raised.value)


def test_an_answer_too_large_for_memory_is_refused_before_any_search():
    graph = Graph([0], [1], num_nodes=10**6)  # all sources: 8 TB of lengths
    for call in (graph.distances, lambda: graph.iter_distances(rows=10**6)):
        with pytest.raises(MemoryError, match="can be had"):
            call()
    assert graph.distances([5]).shape == (1, 10**6)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory fills the address space")
def test_the_address_space_limit_is_respected(python):
    done = python("""
        import resource
        import numpy as np
        from corvane_graph import Graph
        side = 100  # 10,000 nodes: all sources need 800 MB
        nodes = np.arange(side * side).reshape(side, side)
        graph = Graph(np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()],
                      np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()])
        size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + 400 * 2**20, resource.RLIM_INFINITY))
        try:
            graph.distances()
        except MemoryError as error:
            print("refused:", error)
        print("one row:", graph.distances([0]).max())
    """, env=INSTALLED)
    assert "refused:" in done.stdout and "RLIMIT_AS" in done.stdout, done.stdout + done.stderr
    assert "one row: 198.0" in done.stdout, done.stdout + done.stderr


# Blocks of 40 MB (500 rows of 10,000 nodes), 20 of them, under an address-space
# limit of the process's size plus `room` MiB: the iteration is refused before
# its first block or yields every block, whatever the room.
BLOCKS_UNDER_A_LIMIT = """
    import resource, sys
    import numpy as np
    from corvane_graph import Graph
    side = 100
    nodes = np.arange(side * side).reshape(side, side)
    graph = Graph(np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()],
                  np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()])
    graph.summaries()  # every worker of the pool has searched (and reserved its memory arena)
    size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (size + int(sys.argv[1]) * 2**20, resource.RLIM_INFINITY))
    got = 0
    try:
        for ids, block in graph.iter_distances(rows=500):
            got += 1
        print("every block" if got == 20 else f"{got} blocks")
    except MemoryError:
        print("refused" if got == 0 else f"MemoryError after {got} blocks")
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory fills the address space")
def test_blocks_are_refused_before_the_first_or_all_come():
    outcomes = {}
    for room in (80, 120, 140, 160, 180, 200, 240, 320):
        done = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent(BLOCKS_UNDER_A_LIMIT), str(room)],
                              capture_output=True, text=True, timeout=120, check=False)
        outcomes[room] = done.stdout.strip() or done.stderr[-300:]
    assert set(outcomes.values()) <= {"refused", "every block"}, outcomes
    assert outcomes[320] == "every block", outcomes


def test_a_missing_value_in_a_pandas_column_is_named():
    pd = pytest.importorskip("pandas")
    with pytest.raises(TypeError, match=r"u\[1\] is <NA> \(NAType\)"):
        Graph(pd.Series([0, None, 2], dtype="Int64"), [1, 2, 3])
    assert Graph(pd.Series([0, 3], dtype="Int64"), [1, 2]).num_edges == 2


def test_a_cutoff_too_large_for_a_float_is_no_cutoff():
    for huge in (10**400, fractions.Fraction(10**401, 3), INF):
        assert_array_equal(GRAPH.distances(cutoff=huge), GRAPH.distances())
        assert_array_equal(np.vstack([b for _, b in GRAPH.iter_distances(cutoff=huge)]), GRAPH.distances())


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's shadow memory fills the address space")
def test_a_graph_too_large_for_memory_is_refused_before_building(python):
    done = python("""
        import resource
        from corvane_graph import Graph
        size = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (size + 2**30, resource.RLIM_INFINITY))
        try:
            Graph([0], [1], num_nodes=2**32)
        except MemoryError as error:
            print("refused:", error)
        print("a million:", Graph([0], [1], num_nodes=10**6).num_nodes)
    """, env=INSTALLED, timeout=120)
    assert "refused: a graph of num_nodes=4294967296 nodes needs 112.0 GiB" in done.stdout, done.stdout + done.stderr
    assert "a million: 1000000" in done.stdout, done.stdout + done.stderr


def test_sparse_without_scipy_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "scipy.sparse", None)  # as if scipy were not installed
    for call in (lambda: GRAPH.distances(sparse=True), lambda: GRAPH.iter_distances(sparse=True)):
        with pytest.raises(ImportError, match=r"pip install corvane\[sparse\]"):
            call()
    assert GRAPH.distances().shape == (3, 3)


def test_the_graph_holds_its_own_copy_and_never_changes():
    u, v, w = np.array([0, 1]), np.array([1, 2]), np.array([1.0, 2.0])
    graph = Graph(u, v, w)
    before = graph.distances()
    u[:], v[:], w[:] = 2, 0, 100.0
    assert_array_equal(graph.distances(), before)
    with pytest.raises(AttributeError):
        graph.directed = True
    with pytest.raises(AttributeError):
        graph._ids = None
    with pytest.raises(ValueError):
        graph.nodes[0] = 5  # read-only


@pytest.mark.parametrize("protocol", range(2, pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("kwargs", [{}, {"directed": True}, {"num_nodes": 250}, {"weight": None}],
                         ids=["ids", "directed", "num_nodes", "unweighted"])
def test_pickling_round_trip(protocol, kwargs):
    rng = np.random.default_rng(3)
    u, v = rng.integers(0, 200, 2000), rng.integers(0, 200, 2000)
    graph = Graph(u, v, kwargs.pop("weight", rng.uniform(0, 5, 2000)), **kwargs)
    data = pickle.dumps(graph, protocol=protocol)
    again = pickle.loads(data)
    assert type(again) is Graph and again is not graph
    for attribute in ("num_nodes", "num_edges", "directed", "weighted"):
        assert getattr(again, attribute) == getattr(graph, attribute)
    assert_array_equal(again.nodes, graph.nodes)
    assert_array_equal(again.distances(), graph.distances())
    # The compact arrays and little else: 12 bytes per node, 12 per arc (the
    # oldest protocol spells bytes as text, up to twice as long).
    arrays = 12 * graph.num_nodes + 12 * 2 * graph.num_edges
    assert len(data) < 1000 + arrays * (2 if protocol < 3 else 1)


@pytest.mark.parametrize("tamper", ["target", "offset", "weight", "ids"])
def test_a_damaged_pickle_is_refused(tamper):
    rebuild, (offsets, targets, weights, ids, directed) = GRAPH.__reduce__()
    offsets, targets, weights, ids = offsets.copy(), targets.copy(), weights.copy(), ids.copy()
    {"target": targets, "offset": offsets, "weight": weights, "ids": ids}[tamper][-1] = {
        "target": 3, "offset": 99, "weight": -1.0, "ids": 0}[tamper]
    with pytest.raises(ValueError):
        rebuild(offsets, targets, weights, ids, directed)


def test_from_edges_takes_corvane_tuples():
    graph = Graph.from_edges([(3, 7, 1.0), (3, 9, 4.0), (7, 9, 2.0)])
    assert_array_equal(graph.distances(), GRAPH.distances())
    pairs = Graph.from_edges(iter([(1, 2), (2, 3)]), directed=True)
    assert not pairs.weighted and pairs.directed
    assert_array_equal(pairs.distances([1]), [[0, 1, 2]])
    assert Graph.from_edges([], num_nodes=2).distances().shape == (2, 2)


@pytest.mark.skipif(SANITIZED, reason="type checking does not involve the native code")
def test_mypy_sees_the_types(tmp_path):
    from test_typing import mypy

    (tmp_path / "good.py").write_text(
        "import numpy as np\n"
        "from corvane_graph import Graph\n\n"
        "g = Graph([1, 2], np.array([2, 3]), [1.0, 2.5], directed=True)\n"
        "row: np.ndarray = g.distances([1], cutoff=3.0)\n"
        "first: float = float(g.distances()[0, 1])\n"
        "reached: np.ndarray = g.summaries()['reached']\n"
        "for ids, block in g.iter_distances(rows=1):\n"
        "    print(ids[0], block.shape, block.sum(axis=1))\n"
        "n: int = g.num_nodes + g.index_of(2)\n"
        "named = Graph.from_pandas(None, 'a', 'b') if n < 0 else Graph(['x'], ['y'])\n"
        "k: int = named.index_of('x') + Graph.from_scipy(None).num_nodes\n"
        "many: np.ndarray = named.index_of(['x', 'y'])\n"
        "import corvane_graph\n"
        "c: np.ndarray = corvane_graph.closeness_centrality(named, sources=['x'], cutoff=2.0)\n")
    (tmp_path / "wrong.py").write_text(
        "from corvane_graph import Graph\n\n"
        "Graph([1], [2]).distances(cutoff='far')\n")
    good, wrong = mypy(tmp_path, "good.py"), mypy(tmp_path, "wrong.py")
    assert good.returncode == 0, good.stdout + good.stderr
    assert wrong.returncode != 0 and "wrong.py:3" in wrong.stdout, wrong.stdout + wrong.stderr
