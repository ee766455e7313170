"""networkx's closeness, harmonic centrality and eccentricity, from `summaries` on the cluster.

The formulas are corvane_graph's own (`corvane_graph._measures`), applied to
the summaries the cluster computed: the same answers as on one machine.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import distributed
import numpy as np

from corvane_graph import Graph, _measures
from corvane_graph._hierarchy import Method
from corvane_graph.dask import _checks
from corvane_graph.dask._summaries import summaries

if TYPE_CHECKING:
    import pandas as pd


def _chosen(nodes: Sequence[Any] | np.ndarray | None, sources: Sequence[Any] | np.ndarray | None
            ) -> Sequence[Any] | np.ndarray | None:
    """The nodes whose measure is asked: `sources`, or `nodes` (its older name)."""
    if nodes is not None and sources is not None:
        raise TypeError("give the nodes as sources= or as nodes=, not both")
    return sources if sources is not None else nodes


def closeness_centrality(graph: Graph, *, sources: Sequence[Any] | np.ndarray | None = None,
                         wf_improved: bool = True, cutoff: float | None = None,
                         client: distributed.Client | None = None, rows: int | None = None,
                         progress: bool = False, nodes: Sequence[Any] | np.ndarray | None = None,
                         method: Method = "auto") -> pd.Series:
    """`corvane_graph.closeness_centrality` of `sources` (None: all nodes), computed on the cluster.

    networkx's closeness from the lengths *to* each node (on a directed
    graph, its reverse), as on one machine: the same formula over the same
    summaries. `nodes` is an older name of `sources`. `method` as in
    `summaries`. Returns a pandas Series indexed by node (``source``).
    """
    import pandas as pd

    graph = _checks.graph(graph)
    method = _checks.method(method)
    table = summaries(_measures.inward(graph), sources=_chosen(nodes, sources), cutoff=cutoff, client=client,
                      rows=rows, progress=progress, frame=False, method=method)
    value = _measures.closeness_of(table["reached"], table["total"], graph.num_nodes, wf_improved)
    return pd.Series(value, index=pd.Index(table["source"], name="source"), name="closeness")


def harmonic_centrality(graph: Graph, *, sources: Sequence[Any] | np.ndarray | None = None,
                        cutoff: float | None = None, client: distributed.Client | None = None,
                        rows: int | None = None, progress: bool = False,
                        nodes: Sequence[Any] | np.ndarray | None = None, method: Method = "auto") -> pd.Series:
    """`corvane_graph.harmonic_centrality` of `sources` (None: all nodes), computed on the cluster.

    The sum of 1/d(v, u) over the other nodes v reaching u, pairs at length 0
    skipped as networkx 3.x does (the few sources with such a pair are summed
    again here, from their rows). `sources` is networkx's `nbunch`; `nodes`
    is an older name of it; `method` as in `summaries`. Returns a pandas
    Series indexed by node.
    """
    import pandas as pd

    graph = _checks.graph(graph)
    method = _checks.method(method)
    reverse = _measures.inward(graph)
    table = summaries(reverse, sources=_chosen(nodes, sources), cutoff=cutoff, client=client, rows=rows,
                      progress=progress, frame=False, method=method)
    value = _measures.harmonic_of(table["harmonic"], reverse, table["source"], _checks.cutoff(cutoff), method)
    return pd.Series(value, index=pd.Index(table["source"], name="source"), name="harmonic")


def eccentricity(graph: Graph, *, sources: Sequence[Any] | np.ndarray | None = None, cutoff: float | None = None,
                 client: distributed.Client | None = None, rows: int | None = None, progress: bool = False,
                 nodes: Sequence[Any] | np.ndarray | None = None, method: Method = "auto") -> pd.Series:
    """`corvane_graph.eccentricity` of `sources` (None: all nodes), computed on the cluster.

    The largest length from each node; inf for one that does not reach every
    node (networkx raises instead). `nodes` is an older name of `sources`;
    `method` as in `summaries`. Returns a pandas Series indexed by node.
    """
    import pandas as pd

    graph = _checks.graph(graph)
    table = summaries(graph, sources=_chosen(nodes, sources), cutoff=cutoff, client=client, rows=rows,
                      progress=progress, frame=False, method=method)
    value = _measures.eccentricity_of(table["reached"], table["farthest"], graph.num_nodes)
    return pd.Series(value, index=pd.Index(table["source"], name="source"), name="eccentricity")
