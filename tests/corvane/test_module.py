"""The module's surface: attributes, signature, re-import, interpreters, results."""
import inspect
import math
import sys

import corvane
import pytest

f = corvane.all_pairs_dijkstra_path_length


def test_module_attributes():
    assert corvane.__all__ == ["all_pairs_dijkstra_path_length"]
    assert type(f).__name__ == "builtin_function_or_method"
    assert f.__name__ == f.__qualname__ == "all_pairs_dijkstra_path_length"
    assert f.__module__ == "corvane"
    assert f.__self__ is corvane
    assert f.__text_signature__ == "(edges, cutoff=None)"
    assert f.__doc__ is None
    assert str(inspect.signature(f)) == "(edges, cutoff=None)"
    assert isinstance(corvane.__doc__, str) and corvane.__doc__


def test_reimport_returns_the_same_module():
    corvane.extra_attribute = 42
    try:
        del sys.modules["corvane"]
        import corvane as again

        assert again is corvane
        assert again.__all__ == ["all_pairs_dijkstra_path_length"]
        assert again.extra_attribute == 42
    finally:
        sys.modules["corvane"] = corvane
        del corvane.extra_attribute


def test_only_the_exported_symbol_is_visible():
    import subprocess

    from conftest import SANITIZED

    out = subprocess.run(["nm", "-D", "--defined-only", corvane.__file__],
                         capture_output=True, text=True, check=True).stdout
    # Every kind of defined symbol counts, GNU-unique ones ("u") included: they
    # would also keep the module from ever being unloaded.
    symbols = {line.split()[-1] for line in out.splitlines() if line.strip()}
    assert "PyInit_corvane" in symbols
    others = symbols - {"PyInit_corvane"}
    if SANITIZED:  # what a sanitizer runtime adds is not ours
        others = {s for s in others if "san" not in s}
    assert not others


REFUSAL = ("corvane does not support sub-interpreters: "
           "it is already initialised in another interpreter of this process")
MAIN_IMPORT = """
try:
    import corvane
    print("main: imported")
except ImportError as e:
    print("main: refused:", e)
"""
SUB_IMPORT = """
import _testcapi
print("sub:", "imported" if _testcapi.run_in_subinterp("import corvane") == 0 else "refused")
"""


# The first interpreter to run the initialisation owns the module, and an
# import in the other is refused. From Python 3.13 on, an import in a
# sub-interpreter runs a single-phase module's initialisation in the main
# interpreter first, so the main interpreter owns it in either order.
@pytest.mark.parametrize("order", ["main_first", "sub_first"])
def test_second_interpreter_is_refused(python, order):
    first, then = (MAIN_IMPORT, SUB_IMPORT) if order == "main_first" else (SUB_IMPORT, MAIN_IMPORT)
    result = python(first + then)
    assert result.returncode == 0, result.stderr
    if order == "main_first":
        expected = ["main: imported", "sub: refused"]
    elif sys.version_info >= (3, 13):
        expected = ["sub: refused", "main: imported"]
    else:
        expected = ["sub: imported", f"main: refused: {REFUSAL}"]
    assert result.stdout.splitlines() == expected, result.stderr
    # The sub-interpreter's refusal is printed there, with its traceback.
    assert (f"ImportError: {REFUSAL}" in result.stderr) == ("sub: refused" in expected)


# An isolated interpreter (its own GIL, no single-phase modules) is refused by
# the import system; that refusal must not make it the owner.
ISOLATED_FIRST = """
    try:
        import _interpreters as interpreters
    except ImportError:
        import _xxsubinterpreters as interpreters
    interp = interpreters.create()
    try:
        outcome = interpreters.run_string(interp, "import corvane")
    except Exception as e:  # 3.12 raises what 3.13 returns
        outcome = e
    interpreters.destroy(interp)
    print("isolated refused:", "ImportError" in str(outcome))
    import corvane
    print(corvane.all_pairs_dijkstra_path_length([(1, 2, 0.5)]) == {1: {1: 0.0, 2: 0.5}, 2: {2: 0.0, 1: 0.5}})
"""


def test_refused_isolated_interpreter_takes_no_ownership(python):
    result = python(ISOLATED_FIRST)
    assert result.stdout.splitlines() == [
        "isolated refused: True", "True",
    ], result.stderr


@pytest.mark.parametrize("edges, expected", [
    ([], {}),
    ([(1, 2, 0.5)], {1: {1: 0.0, 2: 0.5}, 2: {2: 0.0, 1: 0.5}}),
    ([(7, 7, 1.0)], {7: {7: 0.0}}),
    ([(0, 4294967295, 2.0)], {0: {0: 0.0, 4294967295: 2.0}, 4294967295: {4294967295: 0.0, 0: 2.0}}),
    ([(1, 2, 1.0), (2, 3, 2.0)],
     {1: {1: 0.0, 2: 1.0, 3: 3.0}, 2: {2: 0.0, 1: 1.0, 3: 2.0}, 3: {3: 0.0, 2: 2.0, 1: 3.0}}),
])
def test_results(edges, expected):
    result = f(edges)
    assert result == expected
    for source, row in result.items():
        assert type(source) is int and source >= 0
        assert all(type(k) is int and type(v) is float for k, v in row.items())


def test_each_call_returns_a_new_dict():
    edges = [(1, 2, 1.0)]
    first, second = f(edges), f(edges)
    assert first == second and first is not second and first[1] is not second[1]


def test_floats_pass_bit_for_bit():
    inf, nan = math.inf, math.nan
    result = f([(1, 2, inf), (3, 4, nan), (5, 6, -0.0), (7, 8, 5e-324)])
    assert result[1][2] == inf
    assert math.isnan(result[3][4]) and math.isnan(result[4][3])
    assert math.copysign(1, result[5][6]) == 1.0  # 0.0 + -0.0 is 0.0
    assert math.copysign(1, result[5][5]) == 1.0
    assert result[7][8] == 5e-324


@pytest.mark.parametrize("cutoff, reached", [
    (None, {1, 2, 3}), (3.0, {1, 2, 3}), (2.5, {1, 2}), (0.5, {1}), (-1.0, {1}),
    (math.nan, {1, 2, 3}), (math.inf, {1, 2, 3}),
])
def test_cutoff(cutoff, reached):
    assert set(f([(1, 2, 1.0), (2, 3, 2.0)], cutoff)[1]) == reached
