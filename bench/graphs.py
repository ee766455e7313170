"""Seeded graphs for the benchmarks, each a list of (u, v, weight) edges.

This is the one definition of the benchmark graphs: compare.py and memory.py
call GRAPHS, and the engine benchmark reads the files this writes:

    python bench/graphs.py DIR [--graphs random,grid,rome]   # DIR/random.gr, DIR/grid.gr, DIR/rome.gr

LARGE_GRAPHS are too large for all-pairs answers; the engine benchmark times
their hierarchy and a sample of searches (`--graphs road_grid`). FLOAT_GRAPHS
have float weights, for the hierarchy's exact sweeps.
"""

from __future__ import annotations

import argparse
import random
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))

from dimacs import Edge, read_gr


def random_connected(n: int = 4000, m: int = 16000, seed: int = 1) -> list[Edge]:
    """A random spanning tree on n nodes plus random extra distinct edges, m edges in all."""
    if not n - 1 <= m <= n * (n - 1) // 2:
        raise ValueError(f"no simple connected graph has {n} nodes and {m} edges")
    rng = random.Random(seed)
    order = list(range(n))
    rng.shuffle(order)
    pairs = {_pair(order[i], order[rng.randrange(i)]) for i in range(1, n)}
    while len(pairs) < m:
        u, v = rng.randrange(n), rng.randrange(n)
        if u != v:
            pairs.add(_pair(u, v))
    return [(u, v, _weight(rng)) for u, v in sorted(pairs)]


def grid(side: int = 64, seed: int = 2) -> list[Edge]:
    """A side x side grid, each node joined to its right and lower neighbours."""
    rng = random.Random(seed)
    edges = []
    for row in range(side):
        for col in range(side):
            node = row * side + col
            if col + 1 < side:
                edges.append((node, node + 1, _weight(rng)))
            if row + 1 < side:
                edges.append((node, node + side, _weight(rng)))
    return edges


def rome() -> list[Edge]:
    """The road network of Rome, 1999 (lengths in metres)."""
    return read_gr(str(EXAMPLES / "data" / "rome99.gr"))


def road_grid(side: int = 316, removed: float = 0.03, seed: int = 3) -> list[Edge]:
    """A side x side grid with a share of its edges removed and whole weights 1..10,
    as road networks are: planar-like, sparse, with integer lengths."""
    rng = random.Random(seed)
    edges = []
    for row in range(side):
        for col in range(side):
            node = row * side + col
            for other in ((node + 1) if col + 1 < side else None, (node + side) if row + 1 < side else None):
                if other is not None and rng.random() >= removed:
                    edges.append((node, other, float(rng.randint(1, 10))))
    return edges


def rome_scaled(factor: float = 0.3048) -> list[Edge]:
    """Rome with its lengths times a non-integer factor (feet to metres): float weights."""
    return [(u, v, w * factor) for u, v, w in rome()]


def road_grid_float(side: int = 316, removed: float = 0.03, seed: int = 3) -> list[Edge]:
    """The road grid's edges with weights drawn uniformly from [1, 10)."""
    rng = random.Random(seed + 100)
    return [(u, v, rng.uniform(1.0, 10.0)) for u, v, _ in road_grid(side, removed, seed)]


def road_grid_metres(side: int = 316, removed: float = 0.03, seed: int = 3) -> list[Edge]:
    """The road grid's edges with street lengths in metres to 2 decimals (10.00 .. 500.00),
    as street-network tools write them."""
    rng = random.Random(seed + 200)
    return [(u, v, round(rng.uniform(10.0, 500.0), 2)) for u, v, _ in road_grid(side, removed, seed)]


GRAPHS = {
    "random": random_connected,
    "grid": lambda: grid(64),
    "rome": rome,
}

LARGE_GRAPHS = {
    "road_grid": road_grid,
}

FLOAT_GRAPHS = {
    "rome_scaled": rome_scaled,
    "road_grid_float": road_grid_float,
    "road_grid_metres": road_grid_metres,
}
"""Float weights, for the hierarchy's exact sweeps (`engine_bench --hierarchy-only`)."""


def _pair(u: int, v: int) -> tuple[int, int]:
    return (u, v) if u < v else (v, u)


def _weight(rng: random.Random) -> float:
    """A float drawn uniformly from the open interval (1, 100)."""
    while True:
        weight = rng.uniform(1.0, 100.0)
        if 1.0 < weight < 100.0:
            return weight


def write_gr(path: Path, edges: list[Edge], comment: str) -> None:
    """Writes `edges` as a `.gr` file that read_gr reads back: one arc per edge,
    weights as shortest round-trip decimals, so they come back bit for bit."""
    nodes = len({node for u, v, _ in edges for node in (u, v)})
    with open(path, "w", encoding="ascii") as out:
        out.write(f"c {comment}\np sp {nodes} {len(edges)}\n")
        out.writelines(f"a {u} {v} {weight!r}\n" for u, v, weight in edges)


def main() -> int:
    parser = argparse.ArgumentParser(description="Write the benchmark graphs as .gr files.")
    parser.add_argument("directory", type=Path)
    parser.add_argument("--graphs", default=",".join(GRAPHS))
    args = parser.parse_args()
    args.directory.mkdir(parents=True, exist_ok=True)
    for name in args.graphs.split(","):
        make = GRAPHS.get(name) or LARGE_GRAPHS.get(name) or FLOAT_GRAPHS[name]
        write_gr(args.directory / f"{name}.gr", make(), f"the benchmark graph '{name}' of bench/graphs.py")
    return 0


if __name__ == "__main__":
    sys.exit(main())
