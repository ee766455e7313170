"""All-pairs lengths from the engine, in the value types networkx gives them."""

from __future__ import annotations

from collections.abc import Hashable, Iterator

import corvane

from .graph import EdgeList

# One row of the engine's answer: node id -> length, or None for a node that no
# edge names (networkx gives it {node: 0}).
RawRow = dict[int, float] | None


def raw_rows(edges: EdgeList, cutoff: float | None = None) -> Iterator[tuple[Hashable, RawRow]]:
    """(node, engine row) for every node in the graph's own order."""
    found = corvane.all_pairs_dijkstra_path_length(edges.edges, cutoff)
    if edges.labelled:
        return zip(edges.nodes, map(found.get, range(len(edges.nodes))))
    return zip(edges.nodes, map(found.get, edges.nodes))


def labelled_rows(edges: EdgeList, cutoff: float | None = None) -> Iterator[tuple[Hashable, dict]]:
    """networkx's `all_pairs_dijkstra_path_length` items; the engine runs before the first is taken."""
    rows = raw_rows(edges, cutoff)
    return _labelled(rows, edges.nodes if edges.labelled else None, edges.int_lengths)


def _labelled(
    rows: Iterator[tuple[Hashable, RawRow]], labels: list | None, ints: bool
) -> Iterator[tuple[Hashable, dict]]:
    for node, row in rows:
        if row is None:
            yield node, {node: 0}
            continue
        if labels is None:
            if ints:
                row = dict(zip(row, map(int, row.values())))
        elif ints:
            row = dict(zip(map(labels.__getitem__, row), map(int, row.values())))
        else:
            row = dict(zip(map(labels.__getitem__, row), row.values()))
        row[node] = 0  # networkx's source entry is the int 0
        yield node, row
