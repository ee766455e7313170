"""How many nodes a source reaches, estimated before any block is sized."""

from __future__ import annotations

import numpy as np

from corvane_graph import Graph

# Sources searched on the client to estimate the reach.
PROBES = 32


def mean_reach(graph: Graph, ids: np.ndarray, cutoff: float | None, *, measure: bool = False) -> float:
    """Nodes a source reaches, on average, measured on a few sources.

    Without a cutoff it is n (the most a source can reach: the block sizes
    stay safe for any graph) unless `measure`, which searches the few sources
    whole (an output's size on a disconnected graph).
    """
    n = len(graph.nodes)
    if len(ids) == 0 or (cutoff is None and not measure):
        return float(max(n, 1))
    # At random: evenly spaced ids can fall on one border of a grid.
    probes = np.random.default_rng(0).choice(ids, min(len(ids), PROBES), replace=False)
    return max(1.0, float(np.mean(graph.summaries(probes, cutoff=cutoff)["reached"])))
