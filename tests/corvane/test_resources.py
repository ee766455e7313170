"""What a call leaves behind: references, memory, and concurrent callers."""
import gc
import sys
import threading

import corvane
import pytest
from conftest import SANITIZED

f = corvane.all_pairs_dijkstra_path_length


def rss_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4


def calls_of_every_kind():
    edges = [(i, (i * 7) % 40, float(i % 5)) for i in range(120)]
    f(edges)
    f(edges, 2.5)
    for bad in ([(1, 2)], "edges", [(1, -2, 1.0)], [(1, 2, "w")]):
        with pytest.raises(Exception):  # noqa: B017 - each refusal has its own type
            f(bad)
    with pytest.raises(BaseException):  # noqa: B017 - InternalFailure is not importable
        f([(1, 2, -1.0)])


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime keeps freed memory aside")
def test_no_memory_growth_over_thousands_of_calls(capfd):
    for _ in range(200):
        calls_of_every_kind()
    gc.collect()
    before = rss_kib()
    for _ in range(3000):
        calls_of_every_kind()
    gc.collect()
    growth = rss_kib() - before
    capfd.readouterr()  # the failing calls' reports
    assert growth < 2048, f"resident memory grew by {growth} KiB"


def test_result_is_owned_by_the_caller_alone():
    result = f([(1001, 1002, 1.0), (1002, 1003, 1.0)])
    inner = result[1001]
    assert sys.getrefcount(result) == 2
    assert sys.getrefcount(inner) == 3  # result, the name, the argument
    key, value = next(iter(inner.items()))
    del result, inner
    # Whatever the result shared, nothing but these names holds it now.
    assert sys.getrefcount(value) == 2
    assert sys.getrefcount(key) == 2


def test_two_threads_calling_at_once():
    edges_a = [(i, i + 1, 1.0) for i in range(300)]
    edges_b = [(i, (i * 3) % 200, 0.5) for i in range(400)]
    expected = {id(edges_a): f(edges_a), id(edges_b): f(edges_b)}
    errors = []

    def caller(edges):
        try:
            for _ in range(20):
                assert f(edges) == expected[id(edges)]
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=caller, args=(e,)) for e in (edges_a, edges_b) * 2]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
