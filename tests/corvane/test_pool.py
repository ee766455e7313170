"""The worker pool seen from Python: thread counts, creation failure, fork."""
import os

import pytest
from conftest import SANITIZED

COUNT_WORKERS = """
    import os, corvane
    before = len(os.listdir("/proc/self/task"))
    corvane.all_pairs_dijkstra_path_length([])  # the first call starts the pool
    print(len(os.listdir("/proc/self/task")) - before)
"""


def available_processors():
    return len(os.sched_getaffinity(0))


# The rule itself is tested case by case in tests/cpp/core/pool/thread_count_test.cpp;
# these check that both variables and the processor count reach the pool.
@pytest.mark.parametrize("primary, secondary, expected", [
    ("3", None, 3),
    ("two", "5", 5),  # not a number: the second variable decides
    (None, None, None),  # neither: the processor count
])
def test_thread_count_variables(python, primary, secondary, expected):
    env = {}
    if primary is not None:
        env["CORVANE_NUM_THREADS"] = primary
    if secondary is not None:
        env["CORVANE_THREADS"] = secondary
    result = python(COUNT_WORKERS, env=env)
    assert result.returncode == 0, result.stderr
    workers = int(result.stdout)
    if expected is None:
        # Processors available, possibly lowered by a control-group quota.
        assert 1 <= workers <= available_processors()
    else:
        assert workers == expected


def test_variables_read_once(python):
    result = python("""
        import os, corvane
        corvane.all_pairs_dijkstra_path_length([])
        before = len(os.listdir("/proc/self/task"))
        os.environ["CORVANE_NUM_THREADS"] = "9"
        corvane.all_pairs_dijkstra_path_length([(1, 2, 1.0)])
        print(len(os.listdir("/proc/self/task")) - before)
    """, env={"CORVANE_NUM_THREADS": "2"})
    assert result.stdout.strip() == "0", result.stderr


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime handles huge stacks itself")
def test_pool_creation_failure(python):
    result = python("""
        import corvane
        for edges in ([], [(1, 2, 1.0)], [(7, 7, 1.0)]):
            try:
                corvane.all_pairs_dijkstra_path_length(edges)
                print("no failure")
            except BaseException as e:
                print(type(e).__name__, "|", e.args[0])
    """, env={"CORVANE_MIN_STACK": str(10**18)})
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stderr
    assert len(lines) == 3
    prefix = "InternalFailure | The global thread pool has not been initialized.: "
    assert all(line.startswith(prefix) for line in lines), lines
    assert "error" in lines[0][len(prefix):]
    assert all("already" in line for line in lines[1:])


FORK = """
    import os, sys, corvane
    edges = [(i, i + 1, 1.0) for i in range(50)]
    expected = corvane.all_pairs_dijkstra_path_length(edges)  # the pool runs now
    signal_alarm = __import__("signal").alarm
    pid = os.fork()
    if pid == 0:
        signal_alarm(60)  # a hang ends the child instead of the test run
        ok = corvane.all_pairs_dijkstra_path_length(edges) == expected
        os._exit(0 if ok else 1)
    _, status = os.waitpid(pid, 0)
    print("child", os.waitstatus_to_exitcode(status))
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(2) as pool:
        results = pool.map(corvane.all_pairs_dijkstra_path_length, [edges] * 4, chunksize=1)
    print("pool", all(r == expected for r in results))
"""


def test_call_in_a_forked_child(python):
    result = python(FORK, timeout=180)
    assert result.stdout.split("\n")[:2] == ["child 0", "pool True"], result.stderr


SMALL_STACKS = """
    import random, corvane
    random.seed(1)
    n = 3000
    edges = [(random.randrange(n), random.randrange(n), random.random())
             for _ in range(4 * n)]
    corvane.all_pairs_dijkstra_path_length(edges)
    # Most sources reach the negative edge: workers write reports with
    # backtraces while other searches go on.
    try:
        corvane.all_pairs_dijkstra_path_length(edges + [(0, 1, -1.0)])
    except BaseException as error:
        print(type(error).__name__)
"""


def test_small_stack_setting_is_raised_to_what_the_workers_need(python):
    result = python(SMALL_STACKS, env={
        "CORVANE_NUM_THREADS": "256", "CORVANE_MIN_STACK": "16384",
        "CORVANE_BACKTRACE": "1",
    }, timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split() == ["InternalFailure"]
