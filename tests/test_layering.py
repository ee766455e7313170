"""The layers of the source tree: no include or import points upward.

Native code: each folder of src/ has a layer, and a file may include a file
of a lower layer or of its own folder, never one of a higher layer nor one
of another folder of its own layer (the packages' bindings stand beside each
other, over the common one). Python: a package of the tree imports no
private module of another, and corvane_graph none of the backend's.

The test reads the source tree beside the tests; it needs no build.
"""
import ast
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

pytestmark = pytest.mark.skipif(not SRC.is_dir(), reason="runs in the source tree only")

# Each folder of src/, as an include names it, and its layer. Its subfolders
# belong to it.
LAYERS = {
    "core/failure": 0,
    "core/pool": 1,
    "core/engine": 2,
    "python/common": 3,
    "python/corvane": 4,
    "python/corvane_graph": 4,
    "python/corvane_networkx": 4,
    "modules": 5,
}

# Private modules of corvane_graph that the backend still imports, each
# until corvane_graph offers what it holds in the open.
KNOWN_PRIVATE_IMPORTS = {
    "corvane_graph._ahead",  # one block computed ahead of the caller
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
NATIVE_SUFFIXES = {".hpp", ".cpp", ".h", ".c", ".inc"}


def folder_of(relative: pathlib.PurePosixPath) -> str | None:
    """The folder of LAYERS that holds a path relative to src/, the deepest one."""
    parent = relative.parent.as_posix()
    parent = "" if parent == "." else parent
    found = [folder for folder in LAYERS if parent == folder or parent.startswith(folder + "/")]
    return max(found, key=len, default=None)


def native_files(src: pathlib.Path) -> list[pathlib.Path]:
    return sorted(p for p in src.rglob("*") if p.suffix in NATIVE_SUFFIXES)


def unplaced_files(src: pathlib.Path) -> list[str]:
    return [p.relative_to(src).as_posix() for p in native_files(src)
            if folder_of(pathlib.PurePosixPath(p.relative_to(src).as_posix())) is None]


def wrong_includes(src: pathlib.Path) -> list[str]:
    """Each include of a file of `src` that points upward or sideways, or at no file."""
    wrong = []
    for path in native_files(src):
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        source = folder_of(relative)
        if source is None:
            continue  # an unplaced file
        for included in INCLUDE.findall(path.read_text()):
            if not (src / included).is_file():
                wrong.append(f"{relative}: {included} is no file of src/")
                continue
            target = folder_of(pathlib.PurePosixPath(included))
            if target is not None and target != source and LAYERS[target] >= LAYERS[source]:
                wrong.append(f"{relative} ({source}) includes {included} ({target})")
    return wrong


def test_every_native_file_is_in_a_layer():
    assert unplaced_files(SRC) == [], "no layer for these files: give their folder one in LAYERS"


def test_no_include_points_upward_or_sideways():
    assert wrong_includes(SRC) == []


def test_an_include_upward_or_sideways_is_found(tmp_path):
    by_layer = sorted(LAYERS, key=LAYERS.get)
    low, high = by_layer[0], by_layer[-1]
    files = {f"{low}/low.hpp": f'#include "{high}/high.hpp"\n',
             f"{high}/high.hpp": f'#include "{low}/low.hpp"\n',
             "nowhere/x.hpp": ""}
    expected = [f"{low}/low.hpp ({low}) includes {high}/high.hpp ({high})"]
    pairs = [(a, b) for a in LAYERS for b in LAYERS if a < b and LAYERS[a] == LAYERS[b]]
    if pairs:  # two folders of one layer, side by side
        a, b = pairs[0]
        files[f"{a}/a.hpp"] = f'#  include "{b}/b.hpp"\n'
        files[f"{b}/b.hpp"] = ""
        expected.append(f"{a}/a.hpp ({a}) includes {b}/b.hpp ({b})")
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    assert sorted(wrong_includes(tmp_path)) == sorted(expected)
    assert unplaced_files(tmp_path) == ["nowhere/x.hpp"]


def imported_modules(path: pathlib.Path, package: str) -> set[str]:
    """The absolute names of the modules a file imports (from X import y: X.y too, since y may be a module)."""
    names = set()
    parts = path.relative_to(ROOT).with_suffix("").parts
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            names.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = ".".join(parts[: len(parts) - node.level])
                module = f"{base}.{node.module}" if node.module else base
            else:
                module = node.module or ""
            names.add(module)
            names.update(f"{module}.{alias.name}" for alias in node.names)
    return names


def package_files(package: str) -> list[pathlib.Path]:
    return sorted((ROOT / package).rglob("*.py"))


def is_private_of(name: str, other: str) -> bool:
    parts = name.split(".")
    return parts[0] == other and any(part.startswith("_") and not part.startswith("__")
                                     for part in parts[1:])


def test_no_package_imports_another_ones_private_modules():
    packages = ["corvane_graph", "corvane_networkx"]
    wrong, known_used = [], set()
    for package in packages:
        for path in package_files(package):
            for name in imported_modules(path, package):
                for other in packages:
                    if other == package or not is_private_of(name, other):
                        continue
                    if name in KNOWN_PRIVATE_IMPORTS:
                        known_used.add(name)
                    else:
                        wrong.append(f"{path.relative_to(ROOT)} imports {name}")
    assert wrong == [], "\n".join(wrong)
    assert known_used == KNOWN_PRIVATE_IMPORTS, "drop what is no longer imported from KNOWN_PRIVATE_IMPORTS"


def test_corvane_graph_does_not_import_the_backend():
    wrong = [f"{path.relative_to(ROOT)} imports {name}"
             for path in package_files("corvane_graph")
             for name in imported_modules(path, "corvane_graph")
             if name.split(".")[0] == "corvane_networkx"]
    assert wrong == [], "\n".join(wrong)
