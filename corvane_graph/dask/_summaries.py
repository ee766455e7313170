"""`summaries`: `Graph.summaries` of many sources, computed in blocks on the cluster."""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Any

import distributed
import numpy as np

from corvane_graph import Graph
from corvane_graph._hierarchy import Method
from corvane_graph.dask import INSTALL_HINT, _checks, _cluster, _tasks

if TYPE_CHECKING:
    import pandas as pd

COLUMNS = ("reached", "total", "farthest", "harmonic")


def _summarise_block(graph: Graph, number: int, ids: np.ndarray, *, cutoff: float | None,
                     method: Method) -> Mapping[str, Any]:
    return graph.summaries(ids, cutoff=cutoff, method=method)


def summaries(graph: Graph, *, sources: Sequence[Any] | np.ndarray | None = None, cutoff: float | None = None,
              client: distributed.Client | None = None, rows: int | None = None, frame: bool = True,
              progress: bool = False, method: Method = "auto") -> pd.DataFrame | dict[str, np.ndarray]:
    """`Graph.summaries` of `sources` (node ids or labels; None: every node), computed in blocks on the cluster.

    Returns a pandas DataFrame indexed by source (``source``, in the order
    given) with the columns ``reached`` (uint64), ``total``, ``farthest`` and
    ``harmonic`` (float64), each equal to what ``graph.summaries`` gives on one
    machine. With ``frame=False``, a dict of numpy arrays instead: ``source``
    and the four columns. `rows` sources go to one task (None: chosen from the
    cluster's threads). `method` as in ``graph.summaries``: a hierarchy the
    question asks for is built here, once, and scattered with the graph.
    """
    graph = _checks.graph(graph)
    cutoff = _checks.cutoff(cutoff)
    method = _checks.method(method)
    ids = _checks.source_ids(graph, sources)
    rows = _checks.rows(rows)
    if frame:
        try:
            import pandas as pd
        except ImportError as error:
            raise ImportError(f"summaries(frame=True) needs pandas; install it with: {INSTALL_HINT}") from error
    method = _checks.ahead(graph, method, len(ids), cutoff)
    with _cluster.client_for(client) as (cluster, _):
        if rows is None:
            rows = max(1, min(-(-len(ids) // (8 * _cluster.threads(cluster))), 1 << 14))
        blocks = _tasks.split(ids, rows)
        bar = _tasks.Progress(len(blocks), "block") if progress and blocks else None
        parts = _tasks.run(cluster, graph, _summarise_block, blocks, {"cutoff": cutoff, "method": method}, bar)
    columns = {name: (np.concatenate([np.asarray(part[name]) for part in parts]) if parts
                      else np.zeros(0, np.uint64 if name == "reached" else np.float64))
               for name in COLUMNS}
    if not frame:
        return {"source": ids, **columns}
    return pd.DataFrame(columns, index=pd.Index(ids, name="source"))
