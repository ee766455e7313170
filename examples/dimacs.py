"""Reader for the shortest-path graphs of the 9th DIMACS Implementation Challenge.

A `.gr` file has comment lines starting with `c`, one problem line
`p sp NODES ARCS`, and one line `a U V LENGTH` per arc. Each arc is read as an
undirected edge `(U, V, float(LENGTH))`, the form corvane takes.
"""

from __future__ import annotations

from typing import NamedTuple

Edge = tuple[int, int, float]


class GrFile(NamedTuple):
    nodes: int  # as declared on the problem line; some may appear in no arc
    arcs: int
    edges: list[Edge]


def read_gr(path: str) -> list[Edge]:
    """Return the arcs of a DIMACS `.gr` file as a list of (u, v, weight)."""
    return read_gr_file(path).edges


def read_gr_file(path: str) -> GrFile:
    """Return the problem line's counts together with the arcs of a `.gr` file."""
    problem: tuple[int, int] | None = None
    edges: list[Edge] = []
    with open(path, encoding="ascii") as lines:
        for number, line in enumerate(lines, 1):
            fields = line.split()
            if not fields or fields[0] == "c":
                continue
            try:
                if fields[0] == "a" and len(fields) == 4:
                    edges.append((int(fields[1]), int(fields[2]), float(fields[3])))
                elif fields[0] == "p" and len(fields) == 4 and fields[1] == "sp" and problem is None:
                    problem = (int(fields[2]), int(fields[3]))
                else:
                    raise ValueError("unexpected line")
            except ValueError as error:
                raise ValueError(f"{path}:{number}: {error}: {line.strip()!r}") from None
    if problem is None:
        raise ValueError(f"{path}: no 'p sp NODES ARCS' line")
    if problem[1] != len(edges):
        raise ValueError(f"{path}: the problem line declares {problem[1]} arcs, the file has {len(edges)}")
    return GrFile(problem[0], problem[1], edges)
