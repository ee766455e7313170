"""networkx's closeness, harmonic centrality and eccentricity, from `summaries` on the cluster."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING

import distributed
import numpy as np

from corvane_graph import Graph
from corvane_graph.dask import _checks
from corvane_graph.dask._summaries import summaries

if TYPE_CHECKING:
    import pandas as pd


def _inward(graph: Graph) -> Graph:
    """The graph whose searches from u give the lengths *to* u (networkx's closeness and harmonic)."""
    return graph.reversed() if graph.directed else graph


def closeness_centrality(graph: Graph, *, nodes: Sequence[int] | np.ndarray | None = None,
                         wf_improved: bool = True, client: distributed.Client | None = None,
                         rows: int | None = None, progress: bool = False) -> pd.Series:
    """networkx's `closeness_centrality` of `nodes` (None: all), computed on the cluster.

    As networkx: from the lengths *to* u (in a directed graph, the graph's
    reverse), C(u) = (r - 1) / total, with r the nodes reaching u (u
    included) and total the sum of their lengths; scaled by (r - 1) / (n - 1)
    when `wf_improved` (Wasserman and Faust, for disconnected graphs); 0 when
    total is 0 or n is 1. An unweighted graph gives the hop-count closeness.
    Returns a pandas Series indexed by node id.
    """
    import pandas as pd

    graph = _checks.graph(graph)
    table = summaries(_inward(graph), sources=nodes, client=client, rows=rows, progress=progress, frame=False)
    n = len(graph.nodes)
    others = table["reached"].astype(np.float64) - 1.0
    with np.errstate(divide="ignore", invalid="ignore"):
        value = np.where(table["total"] > 0, others / table["total"], 0.0) if n > 1 else np.zeros(len(others))
    if wf_improved and n > 1:
        value = value * (others / (n - 1))
    return pd.Series(value, index=pd.Index(table["source"], name="source"), name="closeness")


def harmonic_centrality(graph: Graph, *, nodes: Sequence[int] | np.ndarray | None = None,
                        client: distributed.Client | None = None, rows: int | None = None,
                        progress: bool = False) -> pd.Series:
    """Harmonic centrality of `nodes` (None: all): the sum of 1/d(v, u) over the other nodes v reaching u.

    networkx's `harmonic_centrality` with all nodes as sources. A length of
    0 from another node (zero-weight edges) counts as 1/0 = inf here, where
    networkx 3.x skips that pair. Returns a pandas Series indexed by node id.
    """
    import pandas as pd

    graph = _checks.graph(graph)
    table = summaries(_inward(graph), sources=nodes, client=client, rows=rows, progress=progress, frame=False)
    return pd.Series(table["harmonic"], index=pd.Index(table["source"], name="source"), name="harmonic")


def eccentricity(graph: Graph, *, nodes: Sequence[int] | np.ndarray | None = None,
                 client: distributed.Client | None = None, rows: int | None = None,
                 progress: bool = False) -> pd.Series:
    """networkx's `eccentricity` of `nodes` (None: all): the largest length from each to any node.

    A node that does not reach every node gets inf (networkx raises instead).
    Returns a pandas Series indexed by node id.
    """
    import pandas as pd

    graph = _checks.graph(graph)
    table = summaries(graph, sources=nodes, client=client, rows=rows, progress=progress, frame=False)
    value = np.where(table["reached"] == len(graph.nodes), table["farthest"], np.inf)
    return pd.Series(value, index=pd.Index(table["source"], name="source"), name="eccentricity")

