"""Running out of memory during a call ends it with an exception, never an
abort, and leaves the process usable. Each case runs in a child process
under an address-space limit."""

import json
import textwrap

import pytest
from conftest import SANITIZED

pytestmark = pytest.mark.skipif(
    SANITIZED, reason="the sanitizer runtime reserves far more address space"
)

CHILD = textwrap.dedent(
    """
    import json, resource, sys
    # The interpreter's excepthook imports traceback the first time it prints;
    # done under the limit, that import crawls through failed allocations.
    import traceback
    import corvane

    warm, limit = sys.argv[1] == "warm", int(sys.argv[2])
    small = [(1, 2, 1.0), (2, 3, 2.0)]
    expected = {1: {1: 0.0, 2: 1.0, 3: 3.0}, 2: {2: 0.0, 1: 1.0, 3: 2.0},
                3: {3: 0.0, 2: 2.0, 1: 3.0}}
    if warm:
        corvane.all_pairs_dijkstra_path_length(small)
    n = 1000
    edges = [(v, (v * 7919 + 13) % v, 1.0 + v % 5) for v in range(1, n)]
    edges += [(v, (v * 31 + 7) % n, 2.5) for v in range(n)]

    def outcome(call):
        try:
            result = call()
        except MemoryError:
            return "MemoryError"
        except BaseException as error:
            return f"{type(error).__name__}: {error}"
        return result

    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    first = outcome(lambda: corvane.all_pairs_dijkstra_path_length(edges))
    if isinstance(first, dict):
        first = "result" if len(first) == n and all(
            len(row) == n for row in first.values()) else "incomplete result"
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    second = outcome(lambda: corvane.all_pairs_dijkstra_path_length(small))
    if isinstance(second, dict):
        second = "exact" if second == expected else "wrong"
    print(json.dumps([first, second]))
    """
)

POOL_FAILED = "InternalFailure: The global thread pool has not been initialized.: "
# Ends of a call that ran out: the interpreter's own error, or the internal
# failure that conversion raises when the interpreter cannot make an object.
OUT_OF_MEMORY = ("MemoryError", "InternalFailure: Python API call failed")
LIMITS_MIB = range(60, 301, 30)


@pytest.mark.parametrize("warm", ["warm", "cold"])
def test_out_of_memory_ends_the_call_and_the_process_goes_on(python, warm):
    seen = set()
    for mib in LIMITS_MIB:
        child = python(f"import sys; sys.argv[1:] = [{warm!r}, '{mib << 20}']\n" + CHILD)
        where = f"limit {mib} MiB ({warm}): stderr {child.stderr[-2000:]!r}"
        assert child.returncode == 0, where
        first, second = json.loads(child.stdout)
        if first.startswith(POOL_FAILED):
            # The pool could not start its threads; that is final for the
            # process, and every later call says so.
            assert warm == "cold", where
            assert second.startswith(POOL_FAILED), where
            continue
        assert first == "result" or first in OUT_OF_MEMORY, where
        assert second == "exact", where
        seen.add("result" if first == "result" else "out of memory")
    # The range of limits reaches both ends: calls that run out, and calls
    # that finish.
    assert seen == {"result", "out of memory"}, seen

