"""All shortest path lengths of the road network of Rome, computed with corvane.

    python examples/demo.py [GR_FILE] [--cutoff METRES] [--compare]

GR_FILE defaults to examples/data/rome99.gr (arc lengths in metres).
--compare also runs networkx on the same graph, checks that both give the
same lengths and prints the speed-up.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from pathlib import Path

from dimacs import GrFile, read_gr_file

ROME = Path(__file__).resolve().parent / "data" / "rome99.gr"


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        import corvane
    except ImportError:
        print("corvane is not importable: run `make demo`, or `pip install .` first", file=sys.stderr)
        return 2
    try:
        gr = read_gr_file(args.path)
    except (OSError, ValueError) as error:
        print(error, file=sys.stderr)
        return 2
    describe_graph(args.path, gr)
    lengths, seconds = timed(corvane.all_pairs_dijkstra_path_length, gr.edges, args.cutoff)
    print(f"corvane            {duration(seconds)} for the call{cutoff_note(args.cutoff)}")
    describe_lengths(lengths)
    if args.compare:
        return compare_with_networkx(gr.edges, args.cutoff, lengths, seconds)
    return 0


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("path", nargs="?", default=str(ROME), help="DIMACS .gr file (default: Rome)")
    parser.add_argument("--cutoff", type=float, help="leave out pairs farther apart than this length")
    parser.add_argument("--compare", action="store_true",
                        help="also time networkx and check that it finds the same lengths")
    return parser.parse_args(argv)


def timed(function, *args):
    start = time.perf_counter()
    result = function(*args)
    return result, time.perf_counter() - start


def cutoff_note(cutoff: float | None) -> str:
    return "" if cutoff is None else f" (cutoff {cutoff:,g} m)"


def describe_graph(path: str, gr: GrFile) -> None:
    nodes = {node for u, v, _ in gr.edges for node in (u, v)}
    pairs = {(min(u, v), max(u, v)) for u, v, _ in gr.edges}
    unused = gr.nodes - len(nodes)
    note = f" ({gr.nodes:,} declared, {unused:,} in no arc)" if unused > 0 else ""
    print(f"graph              {shown_path(path)}")
    print(f"nodes              {len(nodes):,}{note}")
    print(f"edges              {len(pairs):,} undirected, from {len(gr.edges):,} arcs")


def shown_path(path: str) -> str:
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def describe_lengths(lengths: dict[int, dict[int, float]]) -> None:
    pairs = sum(map(len, lengths.values())) - len(lengths)  # without each node to itself
    print(f"reachable pairs    {pairs:,} ordered pairs of distinct nodes")
    if pairs == 0:
        return
    length, source, target = farthest(lengths)
    mean = math.fsum(math.fsum(row.values()) for row in lengths.values()) / pairs
    print(f"farthest pair      {source} -> {target}: {metres(length)}")
    print(f"mean distance      {metres(mean)}")


def farthest(lengths: dict[int, dict[int, float]]) -> tuple[float, int, int]:
    """Return (length, source, target) of a pair of nodes farthest apart."""
    best = (-math.inf, 0, 0)
    for source, row in lengths.items():
        length = max(row.values())
        if length > best[0]:
            target = next(node for node, value in row.items() if value == length)
            best = (length, source, target)
    return best


def duration(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def metres(length: float) -> str:
    return f"{length:,.0f} m ({length / 1000:,.1f} km)"


def compare_with_networkx(edges, cutoff, lengths, seconds: float) -> int:
    """Time networkx from the same edges to the same dict; 1 if the lengths differ."""
    try:
        import networkx as nx
    except ImportError:
        print("networkx           not installed: comparison skipped")
        return 0

    def networkx_lengths():
        graph = nx.Graph()
        graph.add_weighted_edges_from(edges)
        return dict(nx.all_pairs_dijkstra_path_length(graph, cutoff=cutoff))

    expected, nx_seconds = timed(networkx_lengths)
    same = expected == lengths
    print(f"networkx           {duration(nx_seconds)}, {'same lengths' if same else 'DIFFERENT lengths'}")
    print(f"speed-up           {nx_seconds / seconds:,.1f}x")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
