"""The installed type stubs: mypy and pyright see the function's types, and the
stub's signature is the one the module has at run time."""
import ast
import inspect
import pathlib
import shutil
import subprocess
import sys

import corvane
import pytest
from conftest import SANITIZED

pytestmark = pytest.mark.skipif(SANITIZED, reason="type checking does not involve the native code")

USER_SCRIPT = """
import corvane

lengths: dict[int, dict[int, float]] = corvane.all_pairs_dijkstra_path_length(
    [(1, 2, 1.0), (2, 3, 2.5)], cutoff=3.0)
farthest: float = max(max(row.values()) for row in lengths.values())
"""
WRONG_CALLS = {
    "cutoff": 'corvane.all_pairs_dijkstra_path_length([(1, 2, 1.0)], cutoff="far")',
    "edges": 'corvane.all_pairs_dijkstra_path_length([("a", 2, 1.0)])',
    "result": 'text: str = corvane.all_pairs_dijkstra_path_length([])',
}


def stub_path() -> pathlib.Path:
    stub = pathlib.Path(corvane.__file__).parent / "corvane-stubs" / "__init__.pyi"
    assert stub.is_file(), f"no type stub installed beside {corvane.__file__}"
    return stub


def test_stub_matches_the_runtime_signature():
    tree = ast.parse(stub_path().read_text())
    (function,) = [node for node in tree.body if isinstance(node, ast.FunctionDef)]
    assert function.name == "all_pairs_dijkstra_path_length"
    names = [arg.arg for arg in function.args.args]
    defaults = [ast.literal_eval(value) for value in function.args.defaults]
    runtime = inspect.signature(corvane.all_pairs_dijkstra_path_length).parameters
    assert names == list(runtime)
    assert defaults == [p.default for p in runtime.values() if p.default is not inspect.Parameter.empty]
    assert ast.get_docstring(function) and "cutoff" in ast.get_docstring(function)
    # The documentation lives in the stub; the runtime surface stays bare.
    assert corvane.all_pairs_dijkstra_path_length.__doc__ is None
    assert not hasattr(corvane, "InternalFailure")


def mypy(folder: pathlib.Path, *files: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", *files],
                          check=False, cwd=folder, capture_output=True, text=True, timeout=300)


def pyright(folder: pathlib.Path, *files: str) -> subprocess.CompletedProcess:
    command = shutil.which("pyright", path=str(pathlib.Path(sys.executable).parent))
    if command is None:
        pytest.fail("pyright is not installed in this environment (tests/requirements.txt)")
    return subprocess.run([command, "--pythonpath", sys.executable, *files],
                          check=False, cwd=folder, capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("checker", [mypy, pyright])
def test_checkers_see_the_types(tmp_path, checker):
    (tmp_path / "good.py").write_text(USER_SCRIPT)
    for name, call in WRONG_CALLS.items():
        (tmp_path / f"wrong_{name}.py").write_text(f"import corvane\n\n{call}\n")
    good = checker(tmp_path, "good.py")
    assert good.returncode == 0, good.stdout + good.stderr
    assert "- warning" not in good.stdout, good.stdout
    for name in WRONG_CALLS:
        wrong = checker(tmp_path, f"wrong_{name}.py")
        assert wrong.returncode != 0 and f"wrong_{name}.py:3" in wrong.stdout, wrong.stdout + wrong.stderr
