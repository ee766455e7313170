"""Failures while rows are converted and other searches still run.

The result is converted row by row while the workers go on searching. Whatever
fails, the caller must see what searching everything first and converting
afterwards would give: a failed search wins and leaves no trace of the
conversion (not even on standard error); a failed conversion counts only when
every search succeeded. Nothing is left behind, and the pool serves the next
call.
"""
import re

import pytest

NEGATIVE = "Contradictory paths found: negative weights?"
API_FAILED = "Python API call failed"
REPORT = re.compile(r"^thread '<unnamed>' \(\d+\) panicked at ", re.MULTILINE)

# A 36 x 36 grid (1296 nodes, so the rows keep the workers busy while the
# first ones are converted) and the same grid with one more node at the end
# of the node list, whose own search fails: it comes in the last piece.
CHILD = """
    import gc, sys, _testcapi, corvane
    f = corvane.all_pairs_dijkstra_path_length
    side = 36
    good = [(1000 + r * side + c, 1000 + r * side + c + 1, 1.0 + (r * c) % 7)
            for r in range(side) for c in range(side - 1)]
    good += [(1000 + r * side + c, 1000 + (r + 1) * side + c, 2.5)
             for r in range(side - 1) for c in range(side)]
    bad = good + [(9999999, 9999999, -1.0)]
    expected = f(good)
    edges = {graph}

    def attempt(fail_at):
        if fail_at is not None:
            _testcapi.set_nomemory(fail_at, fail_at + 1)  # only that allocation fails
        try:
            f(edges)
            return "returned"
        except BaseException as e:
            return f"{{type(e).__name__}}{{e.args}}"
        finally:
            _testcapi.remove_mem_hooks()

    outcomes, leftovers = set(), []
    refs = sys.getrefcount(edges), sys.getrefcount(edges[-1])
    for fail_at in {fail_at}:
        attempt(fail_at)  # warm-up: whatever is made once per process
        gc.collect()
        blocks = sys.getallocatedblocks()
        outcome = attempt(fail_at)
        gc.collect()
        leftovers.append(sys.getallocatedblocks() - blocks)
        outcomes.add(outcome)
    print(sorted(outcomes))
    print(max(leftovers), (sys.getrefcount(edges), sys.getrefcount(edges[-1])) == refs)
    print(f(good) == expected)
"""

# Allocation numbers, counted from the start of a call, that fail while the
# keys, the first rows, or rows well into the result are being made.
DURING_CONVERSION = [1, 700, 30000, 300000]


@pytest.mark.parametrize("graph, fail_at, outcome", [
    # A search fails late, while the rows found so far are being converted.
    ("bad", [None], f"InternalFailure({NEGATIVE!r},)"),
    # The interpreter cannot make an object mid-way: reported as usual.
    ("good", DURING_CONVERSION, f"InternalFailure({API_FAILED!r},)"),
    # Both: the search failure is all there is.
    ("bad", DURING_CONVERSION, f"InternalFailure({NEGATIVE!r},)"),
])
def test_failure_while_searches_run(python, graph, fail_at, outcome):
    pytest.importorskip("_testcapi")
    result = python(CHILD.format(graph=graph, fail_at=fail_at),
                    env={"CORVANE_NUM_THREADS": "2"}, timeout=300)
    assert result.returncode == 0, result.stderr
    outcomes, leftovers, pool_ready = result.stdout.splitlines()
    assert outcomes == str([outcome])
    blocks, refs_kept = leftovers.split()
    # The outcome's own text is one or two blocks; a row left behind is thousands.
    assert int(blocks) <= 4, f"{blocks} blocks left behind"
    assert refs_kept == "True"
    assert pool_ready == "True"

    reports = REPORT.findall(result.stderr)
    assert len(reports) == 2 * len(fail_at)  # one per failing call
    if graph == "bad":
        # As if the conversion had never started: the searches' reports only.
        assert result.stderr.count(NEGATIVE + "\n") == len(reports)
        assert API_FAILED not in result.stderr
        assert "MemoryError" not in result.stderr
    else:
        # Each report comes after the interpreter's own MemoryError.
        chunks = result.stderr.split(API_FAILED + "\n")
        assert len(chunks) == len(reports) + 1
        assert all("MemoryError" in chunk for chunk in chunks[:-1])
