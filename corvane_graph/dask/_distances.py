"""`distances_to_parquet`: every block of sources written as one Parquet file by the workers."""

from __future__ import annotations

import contextlib
import hashlib
import os
import uuid
from collections.abc import Sequence
from typing import NamedTuple, cast

import distributed
import numpy as np

from corvane_graph import Graph
from corvane_graph._blocks import mean_reach
from corvane_graph._hierarchy import Method
from corvane_graph.dask import INSTALL_HINT, _checks, _cluster, _folder, _session, _tasks
from corvane_graph.dask._parquet import ROW_GROUP_ROWS, write_block

# A block holds about this many rows by default, as estimated from the reach
# (a file of ~150 MiB).
FILE_ENTRIES = 1 << 24
# What a graph pickles as before its hierarchy: offsets, targets, weights, node ids, directed.
GRAPH_PARTS = 5


class ParquetOutput(NamedTuple):
    """What `distances_to_parquet` wrote."""

    rows: int
    files: list[str]


def distances_to_parquet(graph: Graph, path: str, *, sources: Sequence[int] | np.ndarray | None = None,
                         cutoff: float | None = None, client: distributed.Client | None = None,
                         rows: int | None = None, overwrite: bool = False, resume: bool = False,
                         row_group_rows: int = ROW_GROUP_ROWS, progress: bool = False,
                         targets: Sequence[int] | np.ndarray | None = None, method: Method = "auto") -> ParquetOutput:
    """Write the lengths from `sources` (node ids; None: every node) as Parquet files under `path`.

    The files hold uint32 node ids: a graph of labels is refused (TypeError).

    `path` is a local folder or any fsspec URL (``s3://bucket/lengths``) that
    the workers can write; it is made if missing. Each block of `rows`
    sources (None: chosen from the graph and the cluster's threads) becomes
    one file ``part-NNNNN-RUN.parquet`` (RUN: the run's id) of rows ``(source
    uint32, target uint32, length float64)``: only the reached pairs (the
    source itself included, at 0), in source order (as given, repeats
    included) and target index order, in row groups of `row_group_rows`.
    Lengths above `cutoff` are left out; a length equal to it stays. When
    every block is written, a ``_SUCCESS`` file (JSON: rows, files, sources,
    cutoff (null for none), run) marks the folder complete.

    One run writes a folder at a time: a second one started meanwhile is
    refused with `FileExistsError`, and so is a folder that holds a run's
    output, unless `overwrite=True` (which removes that output first) or
    `resume=True` (which finishes an interrupted run: with the same graph,
    sources, cutoff and block size, only the missing files are computed; other
    arguments are refused with `ValueError` saying what differs). A folder
    holding any file this did not write is always refused, and never
    cleared. A file appears under its final name only once complete; an
    interrupted run removes its temporaries on the way out where it can.

    `targets` (node ids, repeats allowed; None: every node) keeps only the
    pairs to those nodes, in `targets` order within each source (an
    origin-destination table). `method` as in ``graph.distances``: a
    hierarchy the question asks for is built here, once, and scattered with
    the graph.

    Returns the number of rows written and the files' paths, in block order.
    `progress=True` draws a progress bar on stderr. `client=None` uses the
    current Dask client, else starts a local cluster for this call.
    """
    graph = _checks.graph(graph)
    _checks.int_ids(graph, "distances_to_parquet")
    cutoff = _checks.cutoff(cutoff)
    method = _checks.method(method)
    ids = _checks.source_ids(graph, sources)
    columns = _checks.target_ids(graph, targets)
    rows = _checks.rows(rows)
    row_group_rows = cast(int, _checks.rows(row_group_rows, "row_group_rows", optional=False))
    if overwrite and resume:
        raise ValueError("pass overwrite=True or resume=True, not both")
    try:
        import pyarrow  # noqa: F401
    except ImportError as error:
        raise ImportError(f"distances_to_parquet needs pyarrow; install it with: {INSTALL_HINT}") from error
    path = os.fspath(path)
    method = _checks.ahead(graph, method, len(ids), cutoff)
    started = False
    try:
        with _cluster.client_for(client) as (cluster, started):
            return _write(cluster, graph, path, ids, columns, cutoff, method, rows, overwrite, resume,
                          row_group_rows, progress)
    except BaseException:
        if started:  # its workers are gone: what they left is ours to remove
            with contextlib.suppress(Exception):
                _folder.tidy(path)
        raise


def _write(client: distributed.Client, graph: Graph, path: str, ids: np.ndarray, targets: np.ndarray | None,
           cutoff: float | None, method: Method, rows: int | None, overwrite: bool, resume: bool,
           row_group_rows: int, progress: bool) -> ParquetOutput:
    # Sized by the whole reach also with targets: a search runs until its last target, often most of its reach.
    reach = mean_reach(graph, ids, cutoff)
    block_rows = rows or max(1, min(-(-len(ids) // (4 * _cluster.threads(client))), int(FILE_ENTRIES // reach)))
    count = -(-len(ids) // block_rows)
    plan = {"run": uuid.uuid4().hex[:12], "graph": fingerprint(graph), "sources": digest(ids), "count": len(ids),
            "cutoff": cutoff, "rows": block_rows, "blocks": count, "width": max(5, len(str(count - 1))),
            "row_group_rows": row_group_rows, **({} if targets is None else {"targets": digest(targets)})}
    session = _session.Session(client, path)
    claim, done = session.claim(plan, rows_given=rows is not None, overwrite=overwrite, resume=resume)
    try:
        parts: dict[int, tuple[int, str]] = dict(done)
        if claim["complete"]:
            session.release()
        else:
            blocks = _tasks.split(ids, claim["rows"])
            missing = [number for number in range(len(blocks)) if number not in parts]
            bar = _tasks.Progress(len(missing), "file", rows=True) if progress and missing else None
            options = {"cutoff": cutoff, "reach": reach, "url": path, "run": claim["run"], "session": session.id,
                       "width": claim["width"], "row_group_rows": row_group_rows, "targets": targets,
                       "method": method}
            results = _tasks.run(client, graph, write_block, [blocks[i] for i in missing], options, bar,
                                  numbers=missing)
            parts.update(zip(missing, results))
            session.finish(parts, {"rows": sum(count for count, _ in parts.values()), "files": len(parts),
                                   "sources": len(ids), "cutoff": cutoff})
    except BaseException:
        session.release()
        raise
    fs, _ = _folder.filesystem(path)
    protocol = "://" in path
    files = [fs.unstrip_protocol(file) if protocol else file for _, file in (parts[i] for i in sorted(parts))]
    return ParquetOutput(sum(count for count, _ in parts.values()), files)


def fingerprint(graph: Graph) -> str:
    """A digest of what the graph is: the arrays and flags it pickles as (nodes, arcs, weights, direction),
    without the hierarchy it may carry (built or not, the graph and its lengths are the same)."""
    digest_of = hashlib.blake2b(digest_size=16)
    for part in graph.__reduce__()[1][:GRAPH_PARTS]:
        if isinstance(part, np.ndarray):
            array = np.ascontiguousarray(part)
            digest_of.update(f"{array.dtype.str}{array.shape}".encode())
            digest_of.update(memoryview(array).cast("B"))
        else:
            digest_of.update(repr(part).encode())
    return digest_of.hexdigest()


def digest(ids: np.ndarray) -> str:
    return hashlib.blake2b(np.ascontiguousarray(ids, dtype=np.uint32).tobytes(), digest_size=16).hexdigest()
