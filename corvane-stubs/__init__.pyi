"""All-pairs shortest path lengths of undirected weighted graphs, computed in parallel native code."""

from collections.abc import Sequence

__all__ = ["all_pairs_dijkstra_path_length"]

def all_pairs_dijkstra_path_length(
    edges: Sequence[tuple[int, int, float]], cutoff: float | None = None
) -> dict[int, dict[int, float]]:
    """Lengths of the shortest paths between all pairs of connected nodes.

    ``edges`` is a sequence of ``(u, v, weight)`` tuples: an undirected edge
    between the nodes ``u`` and ``v`` (integers from 0 to 4294967295) of
    length ``weight``. A pair named twice keeps its last weight.

    Returns a new dict that maps every node named by an edge to a dict of the
    nodes reachable from it, itself included at ``0.0``, and their lengths,
    always as floats. One Dijkstra search runs per node, in parallel on a pool
    of worker threads.

    ``cutoff``: when given, a node whose length from the source is greater
    than ``cutoff`` is left out, and so is anything reachable only through it;
    a length equal to the cutoff stays in. The source itself is always there.
    A NaN or infinite cutoff is the same as none.

    Raises ``TypeError``, ``ValueError`` or ``OverflowError`` for arguments it
    refuses (not a sequence, an item that is not a 3-tuple, a node id out of
    range, a weight that is not a number). A negative weight that would make
    a finished length shorter ends the call with ``InternalFailure``
    ("Contradictory paths found: negative weights?"), which derives from
    ``BaseException``, not ``Exception``, and is not an attribute of the
    module: catch it with ``except BaseException as error`` and test
    ``type(error).__name__ == "InternalFailure"``. Every such failure is also
    reported on standard error. Out of memory raises ``MemoryError``.
    """
