"""Shortest-path lengths of one graph past one machine, on a Dask cluster.

    from dask.distributed import Client
    from corvane_graph import Graph
    from corvane_graph.dask import closeness_centrality, distances_to_parquet, read_edges

    if __name__ == "__main__":                     # a local cluster's workers import the script again
        graph = Graph(*read_edges("roads.gr"))     # DIMACS .gr, Parquet or CSV edges
        with Client() as client:                   # a laptop; Client("tcp://scheduler:8786") for a cluster
            distances_to_parquet(graph, "lengths/", cutoff=5_000.0, client=client)
            closeness = closeness_centrality(graph, client=client)

Each worker process gets one copy of the graph (scattered once, not sent with
every task); the sources are split into blocks and each task searches one block
on its worker's corvane pool, where its result is written (one Parquet file per
block) or reduced (`summaries`), so only file names and per-source numbers
travel back. A worker lost mid-run has its blocks run again elsewhere by Dask.

Worker threads: before its first search, each worker process sets
`CORVANE_NUM_THREADS` to its own Dask thread count (unless its environment
already sets `CORVANE_NUM_THREADS` or `CORVANE_THREADS`), so that processes x
threads on a machine matches what Dask was told to use, with no oversubscription.

Needs the `dask` extra (dask.distributed, pyarrow, pandas, scipy):
`pip install 'corvane[dask]'`. Also a command:
`python -m corvane_graph.dask EDGES OUT ...` (or `corvane-apsp`), see `--help`.
"""

from __future__ import annotations

INSTALL_HINT = "pip install 'corvane[dask]'"

try:
    import distributed  # noqa: F401
except ImportError as _error:
    raise ImportError(f"corvane_graph.dask needs dask.distributed; install it with: {INSTALL_HINT}") from _error

from corvane_graph.dask._centrality import closeness_centrality, eccentricity, harmonic_centrality
from corvane_graph.dask._cli import main
from corvane_graph.dask._distances import ParquetOutput, distances_to_parquet
from corvane_graph.dask._edges import read_edges
from corvane_graph.dask._parquet import ROW_GROUP_ROWS
from corvane_graph.dask._summaries import summaries

__all__ = [
    "ROW_GROUP_ROWS",
    "ParquetOutput",
    "closeness_centrality",
    "distances_to_parquet",
    "eccentricity",
    "harmonic_centrality",
    "main",
    "read_edges",
    "summaries",
]
