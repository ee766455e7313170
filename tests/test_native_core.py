"""The native core under both extension modules: one pool for both, what the
shared objects export, and corvane_graph._native's own contract (argument
refusals, out of memory, Ctrl-C). Each process-wide case runs in a child."""
import json
import subprocess
import textwrap

import numpy as np
import pytest
from conftest import SANITIZED

from corvane_graph import _native

COUNT_THREADS = """
    import os
    def threads():
        return len(os.listdir("/proc/self/task"))
    import numpy as np, corvane
    from corvane_graph import _native
    before = threads()
    calls = {
        "corvane": lambda: corvane.all_pairs_dijkstra_path_length([(1, 2, 1.0)]),
        "graph": lambda: _native.distances(
            _native.CompactGraph(np.array([0, 1, 1], np.uint64), np.array([1], np.uint32), None),
            np.array([0, 1], np.uint32), None, np.empty((2, 2))),
    }
    first, second = ORDER
    calls[first]()
    started = threads() - before
    calls[second]()
    print(started, threads() - before, _native.thread_count())
"""


@pytest.mark.parametrize("order", [("corvane", "graph"), ("graph", "corvane")])
def test_both_modules_share_one_pool(python, order):
    result = python(COUNT_THREADS.replace("ORDER", repr(order)),
                    env={"CORVANE_NUM_THREADS": "3"})
    assert result.returncode == 0, result.stderr
    started, after_both, count = map(int, result.stdout.split())
    if not SANITIZED:  # the sanitizer runtime starts threads of its own
        assert started == 3
    assert after_both == started
    assert count == 3


def defined_symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", path],
                         capture_output=True, text=True, check=True).stdout
    symbols = {line.split()[-1] for line in out.splitlines() if line.strip()}
    if SANITIZED:  # what a sanitizer runtime adds is not ours
        symbols = {s for s in symbols if "san" not in s}
    return symbols


def test_the_core_exports_only_the_module_initialisers():
    with open("/proc/self/maps") as maps:
        cores = {line.split()[-1] for line in maps if "libcorvane_core." in line}
    assert len(cores) == 1, cores
    assert defined_symbols(cores.pop()) == {"corvane_init_corvane", "corvane_init_graph_native",
                                            "corvane_init_networkx_native"}
    from corvane_networkx import _native as networkx_native
    for module in (_native, networkx_native):
        assert defined_symbols(module.__file__) == {"PyInit__native"}


def arrays(n=5, k=2):
    """A path 0 -> 1 -> ... -> n-1 (the arrays of a CompactGraph) and k sources."""
    return {"offsets": np.append(np.arange(n, dtype=np.uint64), np.uint64(n - 1)),
                "targets": np.arange(1, n, dtype=np.uint32), "weights": np.full(n - 1, 0.5),
                "sources": np.arange(k, dtype=np.uint32), "cutoff": None, "out": np.empty((k, n))}


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


REFUSALS = [
    ("offsets", lambda a: a["offsets"].astype(np.int64), TypeError),
    ("offsets", lambda a: a["offsets"][:0], ValueError),
    ("offsets", lambda a: a["offsets"][::-1].copy(), ValueError),
    ("offsets", lambda a: "0 1 2", TypeError),
    ("targets", lambda a: a["targets"].astype(np.int64), TypeError),
    ("targets", lambda a: a["targets"] + np.uint32(5), ValueError),
    ("weights", lambda a: a["weights"].astype(np.float32), TypeError),
    ("weights", lambda a: a["weights"].astype(">f8"), TypeError),
    ("weights", lambda a: a["weights"][:-1], ValueError),
    ("weights", lambda a: -a["weights"], ValueError),
    ("weights", lambda a: a["weights"] * np.nan, ValueError),
    ("sources", lambda a: a["sources"] + np.uint32(5), ValueError),
    ("cutoff", lambda a: -1.0, ValueError),
    ("cutoff", lambda a: float("nan"), ValueError),
    ("cutoff", lambda a: "1", TypeError),
    ("out", lambda a: np.empty((2, 6)), ValueError),
    ("out", lambda a: np.empty((5, 2)).T, ValueError),
    ("out", lambda a: read_only(a["out"]), ValueError),
    ("out", lambda a: bytearray(80), TypeError),
    ("out", lambda a: [0.0] * 10, TypeError),
]


def graph_of(a):
    return _native.CompactGraph(a["offsets"], a["targets"], a["weights"])


@pytest.mark.parametrize("name, bad, error", REFUSALS)
def test_the_graph_and_distances_refuse_bad_arguments(name, bad, error):
    a = arrays()
    a[name] = bad(a)
    with pytest.raises(error):
        _native.distances(graph_of(a), a["sources"], a["cutoff"], a["out"])


def test_arguments_are_positional_and_counted():
    a = arrays()
    graph = graph_of(a)
    with pytest.raises(TypeError):
        _native.distances(graph, a["sources"], None)
    with pytest.raises(TypeError):
        _native.summaries(graph, a["sources"], None, a["out"])
    with pytest.raises(TypeError):
        _native.CompactGraph(a["offsets"], a["targets"])
    with pytest.raises(TypeError):
        _native.CompactGraph(a["offsets"], a["targets"], weights=a["weights"])
    for not_a_graph in (None, a["offsets"], (a["offsets"], a["targets"], a["weights"])):
        with pytest.raises(TypeError, match="CompactGraph"):
            _native.distances(not_a_graph, a["sources"], None, a["out"])
    a["out"] = np.empty((2, 5))
    _native.distances(graph, a["sources"], None, a["out"])
    assert a["out"][1].tolist() == [np.inf, 0.0, 0.5, 1.0, 1.5]


def test_each_module_searches_only_graphs_of_its_own_type():
    from corvane_networkx import _native as networkx_native
    a = arrays()
    graphs = {module: module.CompactGraph(a["offsets"], a["targets"], a["weights"])
              for module in (_native, networkx_native)}
    for module, graph in graphs.items():
        assert type(graph).__module__ == module.__name__
        assert type(graph).__qualname__ == "CompactGraph"
        out = np.empty((2, 5))
        module.distances(graph, a["sources"], None, out)
        assert out[1].tolist() == [np.inf, 0.0, 0.5, 1.0, 1.5]
    with pytest.raises(TypeError, match="must be a CompactGraph, not corvane_networkx._native.CompactGraph"):
        _native.distances(graphs[networkx_native], a["sources"], None, a["out"])
    with pytest.raises(TypeError, match="must be a CompactGraph, not corvane_graph._native.CompactGraph"):
        networkx_native.distances(graphs[_native], a["sources"], None, a["out"])


@pytest.mark.parametrize("weighted", [True, False])
def test_a_compact_graph_is_a_copy_made_once_and_shows_it_read_only(weighted):
    a = arrays()
    if not weighted:
        a["weights"] = None
    graph = graph_of(a)
    views = {"offsets": graph.offsets, "targets": graph.targets, "weights": graph.weights}
    expected = {name: None if a[name] is None else a[name].copy() for name in views}
    for array in (a["offsets"], a["targets"], a["weights"]):
        if array is not None:  # what the caller does with its arrays afterwards changes nothing
            array[:] = 0
    del a
    assert (graph.node_count, graph.arc_count) == (5, 4)
    for name, view in views.items():
        if expected[name] is None:
            assert view is None
            continue
        seen = np.asarray(view)
        assert seen.dtype == expected[name].dtype and seen.tolist() == expected[name].tolist()
        assert not seen.flags.writeable
        with pytest.raises(ValueError):
            seen[0] = 1
    out = np.empty((1, 5))
    del graph  # the views keep the graph's memory alive
    assert np.asarray(views["targets"]).tolist() == [1, 2, 3, 4]
    empty = _native.CompactGraph(np.zeros(1, np.uint64), np.zeros(0, np.uint32), np.zeros(0))
    assert np.asarray(empty.targets).tolist() == [] and np.asarray(empty.offsets).tolist() == [0]
    _native.distances(graph_of(arrays()), np.array([0], np.uint32), None, out)
    assert out.tolist() == [[0.0, 0.5, 1.0, 1.5, 2.0]]


OUT_OF_MEMORY = textwrap.dedent("""
    import json, resource, sys
    import traceback
    import numpy as np
    from corvane_graph import _native

    rng = np.random.default_rng(5)
    n, degree, k = 20000, 4, 200
    offsets = np.arange(0, n * degree + 1, degree, dtype=np.uint64)
    targets = rng.integers(0, n, n * degree).astype(np.uint32)
    weights = rng.random(n * degree)
    sources = rng.integers(0, n, k).astype(np.uint32)
    graph = _native.CompactGraph(offsets, targets, weights)
    small = (_native.CompactGraph(np.array([0, 1, 1], np.uint64), np.array([1], np.uint32), np.array([2.5])),
             np.array([0], np.uint32), None)
    out = np.empty((k, n))
    _native.thread_count()  # the pool's threads start before the limit

    def outcome(call):
        try:
            call()
        except MemoryError:
            return "MemoryError"
        except BaseException as error:
            return f"{type(error).__name__}: {error}"
        return "result"

    with open("/proc/self/statm") as statm:
        in_use = int(statm.read().split()[0]) * 4096
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (in_use + int(sys.argv[1]), hard))
    first = [outcome(lambda: _native.sparse_distances(graph, sources, None)),
             outcome(lambda: _native.distances(graph, sources, None, out))]
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    check = np.empty((1, 2))
    _native.distances(*small, check)
    print(json.dumps(first + [check.tolist() == [[0.0, 2.5]]]))
""")


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime reserves far more address space")
def test_out_of_memory_ends_the_call_and_the_next_is_exact(python):
    seen = set()
    for mib in (0, 8, 24, 48, 96, 200):
        child = python(f"import sys; sys.argv[1:] = ['{mib << 20}']\n" + OUT_OF_MEMORY,
                       env={"OPENBLAS_NUM_THREADS": "1"})
        where = f"{mib} MiB more: stderr {child.stderr[-2000:]!r}"
        assert child.returncode == 0, where
        sparse, dense, next_exact = json.loads(child.stdout)
        assert {sparse, dense} <= {"result", "MemoryError"}, where
        assert next_exact, where
        seen |= {sparse, dense}
    assert seen == {"result", "MemoryError"}, seen


CTRL_C = """
    import os, signal, threading, time
    import numpy as np
    from corvane_graph import _native
    n = 3000
    rng = np.random.default_rng(2)
    offsets = np.arange(0, 4 * n + 1, 4, dtype=np.uint64)
    targets = rng.integers(0, n, 4 * n).astype(np.uint32)
    weights = rng.random(4 * n)
    graph = _native.CompactGraph(offsets, targets, weights)
    sources = np.tile(np.arange(n, dtype=np.uint32), 40)  # about a minute of searches
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    try:
        _native.summaries(graph, sources, None,
                          *(np.empty(len(sources), t) for t in ("u8", "f8", "f8", "f8")))
        print("finished")
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - start)
    out = np.empty((1, n))
    _native.distances(graph, sources[:1], None, out)
    print("next", out[0, 0])
"""


def test_ctrl_c_ends_a_long_call_and_the_next_call_works(python):
    result = python(CTRL_C, timeout=300)
    assert result.returncode == 0, result.stderr
    interrupted, seconds, nxt, zero = result.stdout.split()
    assert (interrupted, nxt, zero) == ("interrupted", "next", "0.0")
    assert 0.5 <= float(seconds) < 1.5


@pytest.mark.parametrize("function, output, bad, error", [
    ("distances_with_predecessors", 4, lambda a: np.empty((2, 5)), TypeError),  # float64 predecessors
    ("distances_with_predecessors", 4, lambda a: np.empty((2, 5), np.int32), TypeError),
    ("distances_with_predecessors", 4, lambda a: np.empty((2, 5), np.uint64), TypeError),
    ("distances_with_predecessors", 4, lambda a: np.empty((2, 4), np.int64), ValueError),
    ("distances_with_predecessors", 4, lambda a: read_only(np.empty((2, 5), np.int64)), ValueError),
    ("nearest", 3, lambda a: np.empty(4), ValueError),
    ("nearest", 3, lambda a: np.empty(5, np.float32), TypeError),
    ("nearest", 4, lambda a: np.empty(5, np.uint32), TypeError),
    ("nearest", 4, lambda a: np.empty(6, np.int64), ValueError),
    ("nearest", 4, lambda a: read_only(np.empty(5, np.int64)), ValueError),
])
def test_predecessors_and_nearest_refuse_bad_outputs(function, output, bad, error):
    a = arrays()
    graph = graph_of(a)
    if function == "nearest":
        args = [graph, a["sources"], None, np.empty(5), np.empty(5, np.int64)]
    else:
        args = [graph, a["sources"], None, np.empty((2, 5)), np.empty((2, 5), np.int64)]
    good = [arg.copy() if isinstance(arg, np.ndarray) else arg for arg in args]
    getattr(_native, function)(*good)
    args[output] = bad(a)
    with pytest.raises(error):
        getattr(_native, function)(*args)
    with pytest.raises(TypeError):
        getattr(_native, function)(*good[:-1])
    if function == "nearest":
        assert good[3].tolist() == [0.0, 0.0, 0.5, 1.0, 1.5] and good[4].tolist() == [0, 1, 1, 1, 1]
    else:
        assert good[4].tolist() == [[-1, 0, 1, 2, 3], [-1, -1, 1, 2, 3]]
