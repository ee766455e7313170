"""`distances_to_parquet`: every block of sources written as one Parquet file by the workers."""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import NamedTuple, cast

import distributed
import numpy as np

from corvane_graph import Graph
from corvane_graph.dask import INSTALL_HINT, _blocks, _checks, _cluster, _folder
from corvane_graph.dask._parquet import ROW_GROUP_ROWS, write_block
from corvane_graph.dask._reach import mean_reach

# A block holds about this many rows by default, as estimated from the reach
# (a file of ~150 MiB).
FILE_ENTRIES = 1 << 24


class ParquetOutput(NamedTuple):
    """What `distances_to_parquet` wrote."""

    rows: int
    files: list[str]


def distances_to_parquet(graph: Graph, path: str, *, sources: Sequence[int] | np.ndarray | None = None,
                         cutoff: float | None = None, client: distributed.Client | None = None,
                         rows: int | None = None, overwrite: bool = False,
                         row_group_rows: int = ROW_GROUP_ROWS, progress: bool = False) -> ParquetOutput:
    """Write the lengths from `sources` (node ids; None: every node) as Parquet files under `path`.

    `path` is a local folder or any fsspec URL (``s3://bucket/lengths``) that
    the workers can write; it is made if missing. Each block of `rows`
    sources (None: chosen from the graph and the cluster's threads) becomes
    one file ``part-NNNNN.parquet`` of rows ``(source uint32, target uint32,
    length float64)``: only the reached pairs (the source itself included, at
    0), in source order (as given, repeats included) and target index order,
    in row groups of `row_group_rows`. Lengths above `cutoff` are left out;
    a length equal to it stays. When every block is written, a ``_SUCCESS``
    file (JSON: rows, files, sources, cutoff) marks the folder complete.

    A folder that already holds a run's files is refused with
    `FileExistsError`, unless `overwrite=True`: then that run's files are
    removed first. A folder holding any other file is always refused. A block
    file appears under its final name only once complete, so a lost worker's
    retried block or an interrupted run never leaves a partial
    ``part-*.parquet``.

    Returns the number of rows written and the files' paths, in block order.
    `progress=True` draws a progress bar on stderr.
    """
    graph = _checks.graph(graph)
    cutoff = _checks.cutoff(cutoff)
    ids = _checks.source_ids(graph, sources)
    rows = _checks.rows(rows)
    row_group_rows = cast(int, _checks.rows(row_group_rows, "row_group_rows", optional=False))
    try:
        import pyarrow  # noqa: F401
    except ImportError as error:
        raise ImportError(f"distances_to_parquet needs pyarrow; install it with: {INSTALL_HINT}") from error
    path = os.fspath(path)
    with _cluster.client_for(client) as cluster:
        reach = mean_reach(graph, ids, cutoff)
        if rows is None:
            rows = max(1, min(-(-len(ids) // (4 * _cluster.threads(cluster))), int(FILE_ENTRIES // reach)))
        blocks = _blocks.split(ids, rows)
        cluster.submit(_folder.prepare, path, overwrite, pure=False).result()
        width = max(5, len(str(len(blocks) - 1)))
        bar = _blocks.Progress(len(blocks), "files", rows=True) if progress and blocks else None
        results = _blocks.run(cluster, graph, write_block, blocks,
                              {"cutoff": cutoff, "reach": reach, "url": path, "width": width,
                               "row_group_rows": row_group_rows}, bar)
        written = sum(count for count, _ in results)
        fs, _ = _folder.filesystem(path)
        protocol = "://" in path
        files = [fs.unstrip_protocol(file) if protocol else file for _, file in results]
        cluster.submit(_folder.finish, path, {"rows": written, "files": len(files), "sources": len(ids),
                                             "cutoff": cutoff}, pure=False).result()
    return ParquetOutput(written, files)
