"""The task that writes one block's lengths as one Parquet file, on a worker."""

from __future__ import annotations

import posixpath
import time
from typing import Any, cast

import distributed
import numpy as np

from corvane_graph import Graph
from corvane_graph._hierarchy import Method
from corvane_graph.dask import _folder

#: Rows in one Parquet row group (16 MiB of uncompressed columns).
ROW_GROUP_ROWS = 1 << 20
# A task searches its sources in pieces of about this many reached pairs, so
# that a worker holds a few pieces (~30 MiB each), whatever the block and n.
PIECE_ENTRIES = 1 << 20


def schema() -> Any:
    import pyarrow as pa

    return pa.schema([("source", pa.uint32()), ("target", pa.uint32()), ("length", pa.float64())])


# A task checks this often that its session still holds the folder.
CHECK_SECONDS = 1.0


class Abandoned(RuntimeError):
    """The session of a task no longer holds the folder: the task stops and leaves nothing."""


def write_block(graph: Graph, number: int, ids: np.ndarray, *, cutoff: float | None, reach: float, url: str,
                run: str, session: str, width: int, row_group_rows: int, targets: np.ndarray | None = None,
                method: Method = "auto") -> tuple[int, str]:
    """Runs on a worker: the lengths from `ids` as block `number`'s Parquet file; returns (rows, its path).

    Written under a hidden temporary name (readers skip names starting with a
    dot) and renamed when complete, so a file named part-*.parquet is whole;
    renamed only while `session` holds the folder, and given up (its
    temporary removed) as soon as it does not.
    """
    import pyarrow as pa
    import pyarrow.parquet as pq

    fs, folder = _folder.filesystem(url)
    final = posixpath.join(folder, _folder.part_name(number, width, run))
    temporary = posixpath.join(folder, _folder.temporary_name(number, width, run))
    checked = time.monotonic()

    def check() -> None:
        nonlocal checked
        if not _folder.holds(url, session):
            raise Abandoned(f"{url}: the run that started block {number} no longer writes this folder")
        checked = time.monotonic()

    check()
    # The id of each column: every node, or the targets in their order.
    nodes = np.asarray(graph.nodes if targets is None else targets).astype(np.uint32, copy=False)
    # Each search call costs O(n) besides its rows: pieces of many sources.
    threads = distributed.get_worker().state.nthreads
    piece = max(4 * threads, int(PIECE_ENTRIES // reach))
    table_schema = schema()
    written = 0
    pending: list[tuple[np.ndarray, ...]] = []
    pending_rows = 0

    def flush(writer: Any, everything: bool) -> None:
        nonlocal pending, pending_rows, written
        if not pending:
            return
        columns = [np.concatenate(parts) for parts in zip(*pending)]
        whole = pending_rows if everything else pending_rows - pending_rows % row_group_rows
        if whole:
            table = pa.Table.from_arrays([pa.array(c[:whole]) for c in columns], schema=table_schema)
            writer.write_table(table, row_group_size=row_group_rows)
            written += whole
        pending = [tuple(c[whole:] for c in columns)] if whole < pending_rows else []
        pending_rows -= whole

    try:
        with fs.open(temporary, "wb") as stream, \
                pq.ParquetWriter(stream, table_schema, use_dictionary=["source"]) as writer:
            for block_ids, block in graph.iter_distances(ids, cutoff=cutoff, rows=piece, sparse=True,
                                                            targets=targets, method=method):
                block = cast(Any, block)  # a scipy.sparse.csr_array
                counts = np.diff(block.indptr)
                pending.append((np.repeat(np.asarray(block_ids, dtype=np.uint32), counts),
                                nodes[block.indices], np.asarray(block.data, dtype=np.float64)))
                pending_rows += int(counts.sum())
                if pending_rows >= row_group_rows:
                    flush(writer, everything=False)
                if time.monotonic() - checked > CHECK_SECONDS:
                    check()
            flush(writer, everything=True)
        check()
        fs.mv(temporary, final)
    except BaseException:
        try:
            fs.rm(temporary)
        except OSError:
            pass  # gone already: removed by the run that stopped this one
        raise
    return written, final
