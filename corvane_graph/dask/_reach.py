"""How many nodes a source reaches, estimated before any block is sized."""

from __future__ import annotations

import numpy as np

from corvane_graph import Graph

# Sources searched on the client to estimate the reach under a cutoff.
PROBES = 32


def mean_reach(graph: Graph, ids: np.ndarray, cutoff: float | None) -> float:
    """Nodes a source reaches, on average: n without a cutoff, else measured on a few sources."""
    n = len(graph.nodes)
    if cutoff is None or len(ids) == 0:
        return float(max(n, 1))
    # At random: evenly spaced ids can fall on one border of a grid.
    probes = np.random.default_rng(0).choice(ids, min(len(ids), PROBES), replace=False)
    return max(1.0, float(np.mean(graph.summaries(probes, cutoff=cutoff)["reached"])))
