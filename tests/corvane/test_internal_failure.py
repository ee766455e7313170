"""Internal failures: the exception the caller gets and the report on fd 2."""
import re

import corvane
import pytest

NEGATIVE = "Contradictory paths found: negative weights?"
REPORT = re.compile(r"^thread '<unnamed>' \((\d+)\) panicked at [^\n]+:\d+:\d+:$", re.MULTILINE)
HINT = "CORVANE_BACKTRACE=1"


def failure_type():
    with pytest.raises(BaseException) as caught:
        corvane.all_pairs_dijkstra_path_length([(7, 7, -1.0)])
    return type(caught.value)


def test_the_exception_type():
    failure = failure_type()
    assert failure is failure_type()
    assert failure.__name__ == "InternalFailure"
    assert failure.__module__ != "corvane"
    assert failure.__mro__ == (failure, BaseException, object)
    assert failure.__doc__
    assert failure not in vars(corvane).values()


@pytest.mark.parametrize("edges, reports", [
    ([(1, 2, -1.0)], 2),  # both searches fail on workers
    ([(7, 7, -1.0)], 1),  # a single node is searched on the calling thread
])
def test_report_and_exception(python, edges, reports):
    result = python(f"""
        import corvane
        try:
            corvane.all_pairs_dijkstra_path_length({edges!r})
        except Exception:
            print("caught as Exception")
        except BaseException as e:
            print("raised", type(e).__name__, e.args)
        print(corvane.all_pairs_dijkstra_path_length([(1, 2, 1.0)])
              == {{1: {{1: 0.0, 2: 1.0}}, 2: {{2: 0.0, 1: 1.0}}}})
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        f"raised InternalFailure ({NEGATIVE!r},)",
        "True",
    ]
    assert len(REPORT.findall(result.stderr)) == reports
    assert result.stderr.startswith("\nthread '<unnamed>' (")
    assert result.stderr.count(NEGATIVE + "\n") == reports
    assert result.stderr.count(HINT) == 1  # only the first report of the process


@pytest.mark.parametrize("setting, backtrace, hint", [
    (None, False, True), ("0", False, True), ("1", True, False), ("full", True, False),
    ("yes", True, False),
])
def test_backtrace_setting(python, setting, backtrace, hint):
    env = {} if setting is None else {"CORVANE_BACKTRACE": setting}
    result = python("""
        import corvane
        for _ in range(2):
            try:
                corvane.all_pairs_dijkstra_path_length([(7, 7, -1.0)])
            except BaseException:
                pass
    """, env=env)
    assert len(REPORT.findall(result.stderr)) == 2
    assert result.stderr.count("stack backtrace:") == (2 if backtrace else 0)
    assert result.stderr.count(HINT) == (1 if hint else 0)


def test_report_goes_to_fd_2_not_sys_stderr(python):
    result = python("""
        import io, sys, corvane
        sys.stderr = captured = io.StringIO()
        try:
            corvane.all_pairs_dijkstra_path_length([(7, 7, -1.0)])
        except BaseException:
            pass
        sys.stdout.write(repr(captured.getvalue()))
    """)
    assert result.stdout == "''"
    assert len(REPORT.findall(result.stderr)) == 1


RESUME = """
    import corvane
    try:
        corvane.all_pairs_dijkstra_path_length([(7, 7, -1.0)])
    except BaseException as e:
        Failure = type(e)

    class Unprintable:
        def __str__(self):
            raise ValueError("no text")

    class Node:
        def __init__(self, exc):
            self.exc = exc
        def __index__(self):
            raise self.exc

    raised = {raised}
    try:
        corvane.all_pairs_dijkstra_path_length([(1, Node(raised), 1.0)])
    except BaseException as e:
        print(type(e) is Failure, type(e) is type(raised), e is raised, ascii(e.args))
"""


@pytest.mark.parametrize("raised, line, resumed", [
    ("Failure('inner message')", "True True False ('inner message',)", True),
    ("Failure(Unprintable())", "True True False ('Unwrapped panic from Python code',)", True),
    # Each lone surrogate of the message becomes three U+FFFD.
    ("Failure('a\\udc80b')", "True True False ('a\\ufffd\\ufffd\\ufffdb',)", True),
    # A subclass is an ordinary error, passed through unchanged.
    ("type('Sub', (Failure,), {})('x')", "False True True ('x',)", False),
])
def test_failure_coming_back_from_python_code(python, raised, line, resumed):
    result = python(RESUME.format(raised=raised))
    assert result.stdout.strip() == line, result.stderr
    # The earlier failure wrote the only report; a resumed one writes none.
    assert len(REPORT.findall(result.stderr)) == 1
    assert ("Python stack trace below:" in result.stderr) == resumed
    if resumed:
        banner_at = result.stderr.index("Python stack trace below:")
        assert "Traceback (most recent call last)" in result.stderr[banner_at:]
        assert "InternalFailure" in result.stderr[banner_at:]


OUT_OF_MEMORY = """
    import _testcapi, corvane
    edges = [(1000 + i, 1000 + (i * 7) % 50, 1.0 + i) for i in range(50)]
    expected = corvane.all_pairs_dijkstra_path_length(edges)
    outcomes = set()
    for k in range(300):
        _testcapi.set_nomemory(k, k + 1)  # only the k-th allocation fails
        try:
            ok = corvane.all_pairs_dijkstra_path_length(edges) == expected
            outcome = "equal" if ok else "different"
        except BaseException as e:
            outcome = f"{type(e).__name__}{e.args}"
        finally:
            _testcapi.remove_mem_hooks()
        outcomes.add(outcome)
    print(sorted(outcomes))
"""


def test_interpreter_out_of_memory_during_conversion(python):
    pytest.importorskip("_testcapi")
    result = python(OUT_OF_MEMORY)
    assert result.returncode == 0, result.stderr
    # Where an object cannot be made: its MemoryError is printed, then the
    # failure; where a dict cannot grow, that MemoryError is the exception.
    assert result.stdout.strip() == str(
        sorted(["equal", "InternalFailure('Python API call failed',)", "MemoryError()"]))
    report_at = result.stderr.index("Python API call failed")
    assert "MemoryError" in result.stderr[:report_at]


def test_failure_while_raising_ends_the_process(python):
    pytest.importorskip("_testcapi")
    result = python("""
        import _testcapi, corvane
        edges = [(1000, 2000, 1.0)]
        _testcapi.set_nomemory(0)  # nothing can be made any more, not even the error
        corvane.all_pairs_dijkstra_path_length(edges)
    """)
    assert result.returncode == -6  # SIGABRT
    tail = result.stderr[result.stderr.index("uncaught panic at ffi boundary"):]
    assert "stack backtrace:" in tail
    assert tail.index("panic in a destructor during cleanup") < tail.index(
        "thread caused non-unwinding panic. aborting.")
