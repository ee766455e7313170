"""corvane_graph under concurrency: Python threads on one graph, Ctrl-C in the
middle of a call, fork after use, and blocks that are computed ahead."""
import threading

import numpy as np
import pytest
from graph_cases import INSTALLED
from numpy.testing import assert_array_equal

from corvane_graph import Graph

# A 400 x 400 grid with random weights (160,000 nodes), built in a child process.
GRID = """
    import numpy as np
    from corvane_graph import Graph
    side = 400
    nodes = np.arange(side * side).reshape(side, side)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    graph = Graph(u, v, np.random.default_rng(5).uniform(1, 10, len(u)))
"""


@pytest.fixture(scope="module")
def graph():
    rng = np.random.default_rng(11)
    n, m = 1500, 6000
    return Graph(rng.integers(0, n, m), rng.integers(0, n, m), rng.uniform(0.1, 5.0, m), directed=True,
                 num_nodes=n)


def test_eight_threads_on_one_graph_get_exact_answers(graph):
    sources = np.arange(0, graph.num_nodes, 3)
    unweighted = Graph(np.arange(graph.num_nodes), (np.arange(graph.num_nodes) * 7 + 1) % graph.num_nodes)
    calls = {
        "distances": lambda: graph.distances(sources),
        "cutoff": lambda: graph.distances(sources[::-1], cutoff=4.0),
        "sparse": lambda: graph.distances(sources, sparse=True).toarray(),
        "blocks": lambda: np.vstack([block for _, block in graph.iter_distances(sources, rows=97)]),
        "summaries": lambda: np.column_stack([graph.summaries(sources)[key].astype(float)
                                              for key in ("reached", "total", "farthest", "harmonic")]),
        "reversed": lambda: graph.reversed().distances(sources),
        "unweighted": lambda: unweighted.distances(sources, cutoff=6),
    }
    expected = {name: call() for name, call in calls.items()}
    names = [list(calls)[i % len(calls)] for i in range(8)]
    start = threading.Barrier(len(names))
    mismatches, errors = [], []

    def run(name):
        try:
            start.wait()
            for _ in range(3):
                if not np.array_equal(calls[name](), expected[name]):
                    mismatches.append(name)
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=run, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=300)
    assert not any(thread.is_alive() for thread in threads)
    assert not errors and not mismatches, (errors, mismatches)


# Each call runs for seconds on the grid; SIGINT arrives 0.5 s in.
INTERRUPTED_CALLS = {
    "summaries": "graph.summaries()",
    "distances": "graph.distances(np.arange(0, side * side, 533))",
    "sparse": "graph.distances(np.arange(0, side * side, 533), sparse=True)",
    "blocks": "for ids, block in graph.iter_distances(rows=100, cutoff=500.0): pass",
}


@pytest.mark.parametrize("call", INTERRUPTED_CALLS.values(), ids=INTERRUPTED_CALLS.keys())
def test_ctrl_c_stops_a_long_call(python, call):
    done = python(GRID + f"""
    import os, signal, threading, time
    expected = graph.distances([0, 7])
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.5, interrupt).start()
    start = time.monotonic()
    try:
        {call}
    except KeyboardInterrupt:
        # Late: the timer thread could not run (the interpreter lock was held).
        print("sent late by %.3f s" % (sent[0] - start - 0.5))
        print("interrupted after %.3f s" % (time.monotonic() - sent[0]))
    else:
        print("not interrupted")
    assert np.array_equal(graph.distances([0, 7]), expected)
    print("next call exact")
    deadline = time.monotonic() + 30  # a block being computed ahead is stopped, then its thread ends
    while threading.active_count() > 1 and time.monotonic() < deadline:
        time.sleep(0.05)
    print("threads left:", [t.name for t in threading.enumerate() if t is not threading.main_thread()])
    """, env=INSTALLED, timeout=300)
    out = done.stdout + done.stderr
    assert "interrupted after" in done.stdout, out
    assert float(done.stdout.split("sent late by ")[1].split()[0]) < 0.5, out
    assert float(done.stdout.split("interrupted after ")[1].split()[0]) < 1.0, out
    assert "next call exact" in done.stdout and "threads left: []" in done.stdout, out


def test_fork_after_use(python):
    done = python("""
    import os
    import numpy as np
    from corvane_graph import Graph
    rng = np.random.default_rng(2)
    graph = Graph(rng.integers(0, 800, 3000), rng.integers(0, 800, 3000), rng.uniform(1, 2, 3000))
    expected = graph.distances()
    assert np.array_equal(np.vstack([b for _, b in graph.iter_distances(rows=100)]), expected)
    pid = os.fork()
    if pid == 0:
        same = (np.array_equal(graph.distances(), expected)
                and np.array_equal(graph.summaries()["total"], graph.summaries()["total"])
                and np.array_equal(np.vstack([b for _, b in graph.iter_distances(rows=300)]), expected))
        os._exit(0 if same else 3)
    _, status = os.waitpid(pid, 0)
    print("child:", os.waitstatus_to_exitcode(status))
    print("parent:", np.array_equal(graph.distances(), expected))
    """, env=INSTALLED, timeout=300)
    assert "child: 0" in done.stdout and "parent: True" in done.stdout, done.stdout + done.stderr


@pytest.fixture
def block_starts(monkeypatch):
    """(started, started_event): the first source of each block whose searches start, in the
    order they start, and the Event of a first source, set when its block starts."""
    from corvane_graph import _graph

    started, events = [], {}
    real = _graph._native.distances

    def started_event(first):
        return events.setdefault(first, threading.Event())  # one Event, whichever thread asks first

    def counted(*args):
        started.append(int(args[1][0]))
        started_event(started[-1]).set()
        return real(*args)

    monkeypatch.setattr(_graph._native, "distances", counted)
    return started, started_event


def test_blocks_are_computed_one_ahead_while_the_caller_works(graph, block_starts):
    started, started_event = block_starts
    blocks = graph.iter_distances(np.arange(50), rows=10)
    assert started == []  # nothing runs before the first block is asked for
    seen = []
    for ids, block in blocks:
        # The caller works on this block until the next one has been started;
        # the one after that is not started meanwhile.
        if int(ids[0]) < 40:
            assert started_event(int(ids[0]) + 10).wait(timeout=60)
        seen.append((int(ids[0]), max(started)))
        del block
    assert seen == [(0, 10), (10, 20), (20, 30), (30, 40), (40, 40)]


def test_a_block_is_made_only_once_the_one_two_before_it_is_gone(graph, block_starts):
    started, _ = block_starts
    blocks = graph.iter_distances(np.arange(40), rows=10)
    _, first = next(blocks)
    _, second = next(blocks)  # block 2 waits for the first to go
    del first  # block 2 may start now; block 3 waits for the second
    _, third = next(blocks)
    assert started == [0, 10, 20]
    # A caller that keeps every block gets them all, one after the other.
    _, fourth = next(blocks)
    assert started == [0, 10, 20, 30]
    assert_array_equal(np.vstack([second, third, fourth]), graph.distances(np.arange(10, 40)))


# Each way of leaving an iteration while its next block is being computed (a
# block of about a second on the grid): the block's searches are stopped, its
# thread ends and the next call is exact.
LEAVING = {
    "Ctrl-C": "os.kill(os.getpid(), signal.SIGINT); threading.Event().wait()",
    "break": "break",
    "exception": "raise ValueError('the caller failed')",
}


@pytest.mark.parametrize("leave", LEAVING.values(), ids=LEAVING.keys())
def test_leaving_an_iteration_stops_the_block_being_computed(python, leave):
    done = python(GRID + f"""
    import os, signal, threading
    from corvane_graph import _graph
    expected = graph.distances([0, 7])
    real, second_started, calls = _graph._native.distances, threading.Event(), []

    def watched(*args):
        calls.append("started")
        if len(calls) == 2:
            second_started.set()
        try:
            real(*args)
        except BaseException as error:
            calls[-1] = f"{{type(error).__name__}}: {{error}}"
            raise
        calls[-1] = "finished"

    _graph._native.distances = watched
    blocks = graph.iter_distances(rows=100, method="dijkstra")
    try:
        for ids, block in blocks:
            second_started.wait()
            {leave}
    except (KeyboardInterrupt, ValueError) as error:
        print("left with", type(error).__name__)
    blocks.close()
    for thread in threading.enumerate():
        if thread.name.startswith("corvane_graph"):
            thread.join()
    print("calls:", calls)
    print("next call exact:", np.array_equal(graph.distances([0, 7]), expected))
    """, env=INSTALLED, timeout=300)
    out = done.stdout + done.stderr
    assert "calls: ['finished', 'RuntimeError: the call was stopped by its stop token']" in done.stdout, out
    assert "next call exact: True" in done.stdout, out


def test_an_iteration_in_a_thread_goes_on_after_the_main_thread_has_ended(python):
    done = python("""
    import threading
    import numpy as np
    from corvane_graph import Graph
    graph = Graph(np.arange(300), (np.arange(300) * 7 + 1) % 300, np.linspace(1, 2, 300))
    main_ended = threading.Event()

    def consume():
        main_ended.wait()
        threading.main_thread().join()
        rows = np.vstack([block for _, block in graph.iter_distances(rows=7)])
        print("all rows:", np.array_equal(rows, graph.distances()), flush=True)

    threading.Thread(target=consume).start()
    main_ended.set()
    """, env=INSTALLED, timeout=120)
    assert done.returncode == 0 and done.stdout == "all rows: True\n", done.stdout + done.stderr


# A call of each kind loops in a daemon thread of its own; the interpreter
# ends once each has finished one, so that each is most likely inside the
# next: retaking the interpreter lock then must not end the process.
DAEMON_CALLS = """
    import threading
    import networkx as nx
    import numpy as np
    from corvane_graph import Graph
    side = 200
    nodes = np.arange(side * side).reshape(side, side)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    graph = Graph(u, v, np.random.default_rng(5).uniform(1, 10, len(u)))
    H = nx.grid_2d_graph(60, 60)
    few = np.arange(0, side * side, 4001)
    calls = [
        lambda: graph.distances(few),
        lambda: graph.distances(few, sparse=True),
        lambda: graph.summaries(few),
        lambda: [block for _, block in graph.iter_distances(few, rows=5)],
        lambda: [row for row, _ in zip(nx.all_pairs_dijkstra_path_length(H, backend="corvane"), range(100))],
    ]
    finished = [threading.Event() for _ in calls]

    def loop(call, event):
        while True:
            call()
            event.set()

    for call, event in zip(calls, finished):
        threading.Thread(target=loop, args=(call, event), daemon=True).start()
    for event in finished:
        event.wait()
    print("ending")
"""


def test_calls_running_in_daemon_threads_let_the_interpreter_exit(python):
    ends = [python(DAEMON_CALLS, env=INSTALLED, timeout=120) for _ in range(12)]
    assert [(end.returncode, end.stdout) for end in ends] == [(0, "ending\n")] * 12, [
        end.stderr[-400:] for end in ends if end.returncode]


def test_sparse_blocks_are_sized_by_the_reach_under_the_cutoff(monkeypatch):
    from corvane_graph import _graph

    n = 20000
    path = Graph(np.arange(n - 1), np.arange(1, n), np.ones(n - 1), num_nodes=n)
    searched = []
    real = _graph._native.summaries
    monkeypatch.setattr(_graph._native, "summaries", lambda *args: (searched.append(len(args[1])), real(*args))[1])
    blocks = path.iter_distances(cutoff=1.0, sparse=True)
    assert searched == []  # the reach is estimated when the first block is asked for, not before
    sizes = [block.shape[0] for _, block in blocks]
    assert sizes == [n] and searched  # a row holds at most 3 entries: every row fits one block
    some = np.arange(1000)
    dense = [len(block) for _, block in path.iter_distances(some, cutoff=1.0)]
    assert len(dense) > 1 and sum(dense) == len(some)  # a dense row holds n lengths whatever the cutoff
    unbounded = [block.shape[0] for _, block in path.iter_distances(some, sparse=True)]
    assert len(unbounded) > 1 and sum(unbounded) == len(some)  # without a cutoff a row may reach every node
