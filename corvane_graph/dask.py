"""Shortest-path lengths of one graph past one machine, on a Dask cluster.

    from dask.distributed import Client
    from corvane_graph.dask import distances_to_parquet, closeness_centrality

    client = Client()                          # a laptop: a local cluster of its cores
    client = Client("tcp://scheduler:8786")    # a cluster: the same code from here on
    distances_to_parquet(graph, "lengths/", cutoff=5_000.0)
    closeness = closeness_centrality(graph)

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

import argparse
import json
import math
import numbers
import os
import posixpath
import re
import sys
import time
import uuid
import warnings
from collections.abc import Callable, Mapping, Sequence
from concurrent.futures import CancelledError
from typing import TYPE_CHECKING, Any, NamedTuple, cast

import numpy as np

from corvane_graph import Graph
from corvane_graph._blocks import mean_reach

INSTALL_HINT = "pip install 'corvane[dask]'"

try:
    import distributed
    from distributed import WorkerPlugin
except ImportError as _error:
    raise ImportError(f"corvane_graph.dask needs dask.distributed; install it with: {INSTALL_HINT}") from _error

if TYPE_CHECKING:
    import pandas as pd

__all__ = [
    "ParquetOutput",
    "closeness_centrality",
    "distances_to_parquet",
    "eccentricity",
    "harmonic_centrality",
    "main",
    "summaries",
]

#: Rows in one Parquet row group (16 MiB of uncompressed columns).
ROW_GROUP_ROWS = 1 << 20
# A task searches its sources in pieces of about this many reached pairs, so
# that a worker holds a few pieces (~30 MiB each), whatever the block and n.
_PIECE_ENTRIES = 1 << 20
# A block of `distances_to_parquet` holds about this many rows by default, as
# estimated from the reach (a file of ~150 MiB).
_FILE_ENTRIES = 1 << 24
# Rounds of resubmission after the cluster dropped every task (a restart).
_ROUNDS = 5

_PART = re.compile(r"part-\d+\.parquet")
_TEMPORARY = re.compile(r"\.part-\d+\.parquet\.[0-9a-f]+\.tmp")
_DONE = "_SUCCESS"


class ParquetOutput(NamedTuple):
    """What `distances_to_parquet` wrote."""

    rows: int
    files: list[str]


# --- the workers' thread count ---------------------------------------------------------


class PoolThreads(WorkerPlugin):
    """Sizes corvane's pool in each worker process to that worker's Dask threads.

    The pool reads `CORVANE_NUM_THREADS` once, when the process's first search
    starts it; a worker plugin runs in every worker (also those that join or
    are restarted later) before it takes any task of ours.
    """

    name = "corvane-pool-threads"

    def setup(self, worker: distributed.Worker) -> None:
        if "CORVANE_NUM_THREADS" not in os.environ and "CORVANE_THREADS" not in os.environ:
            os.environ["CORVANE_NUM_THREADS"] = str(worker.state.nthreads)


def _client(client: distributed.Client | None) -> distributed.Client:
    """`client`, else the current one, else a new local cluster (with a warning saying so)."""
    if client is None:
        try:
            client = distributed.get_client()
        except ValueError:
            cluster = distributed.LocalCluster(processes=True, dashboard_address=None)
            client = distributed.Client(cluster, set_as_default=True)
            shape = cluster.scheduler_info["workers"].values()
            warnings.warn(
                f"corvane_graph.dask: no Dask client is running, so a local cluster of {len(shape)} worker "
                f"processes x {max((w['nthreads'] for w in shape), default=0)} threads was started "
                f"({cluster.scheduler_address}); it stays for later calls. To choose, create "
                "dask.distributed.Client(...) first or pass client=.",
                stacklevel=3,
            )
    client.register_plugin(PoolThreads(), name=PoolThreads.name)
    return client


# --- checks on the client, before any work ------------------------------------------------


def _check_graph(graph: object) -> Graph:
    if not isinstance(graph, Graph):
        raise TypeError(f"graph must be a corvane_graph.Graph, not {type(graph).__name__}")
    return graph


def _check_cutoff(cutoff: object) -> float | None:
    if cutoff is None:
        return None
    if isinstance(cutoff, bool) or not isinstance(cutoff, numbers.Real):
        raise TypeError(f"cutoff must be a real number or None, not {type(cutoff).__name__}")
    value = float(cutoff)
    if math.isnan(value) or value < 0:
        raise ValueError(f"cutoff must be >= 0, not {cutoff!r}")
    return value


def _source_ids(graph: Graph, sources: object) -> np.ndarray:
    """The source ids as a 1-d uint32 array, every one a node of `graph`."""
    nodes = np.asarray(graph.nodes)
    if sources is None:
        return nodes.astype(np.uint32, copy=False)
    ids = np.atleast_1d(np.asarray(sources))
    if ids.ndim != 1:
        raise ValueError(f"sources must be one-dimensional, not of shape {ids.shape}")
    if ids.size == 0:
        return ids.astype(np.uint32)
    if ids.dtype.kind not in "iu":
        raise TypeError(f"source ids must be integers, not {ids.dtype}")
    known = np.isin(ids, nodes)
    if not known.all():
        raise ValueError(f"unknown source id {ids[~known][0]}: not a node of the graph")
    return ids.astype(np.uint32)


def _check_rows(rows: object) -> int | None:
    if rows is None:
        return None
    if isinstance(rows, bool) or not isinstance(rows, numbers.Integral):
        raise TypeError(f"rows must be a positive integer or None, not {type(rows).__name__}")
    if rows < 1:
        raise ValueError(f"rows must be >= 1, not {rows}")
    return int(rows)


def _blocks(ids: np.ndarray, rows: int) -> list[np.ndarray]:
    return [ids[start:start + rows] for start in range(0, len(ids), rows)]


def _cluster_threads(client: distributed.Client) -> int:
    return max(1, sum(client.nthreads().values()))


# --- running blocks on the cluster ----------------------------------------------------------


class _Progress:
    """A one-line progress bar on stderr, redrawn at most twice a second."""

    def __init__(self, total: int, what: str, rows: bool = False) -> None:
        self.total, self.what, self.rows = total, what, rows
        self.start = self.drawn = time.monotonic()
        self.done = self.written = 0

    def advance(self, result: Any) -> None:
        self.done += 1
        if self.rows:
            self.written += result[0]
        now = time.monotonic()
        if now - self.drawn < 0.5 and self.done < self.total:
            return
        self.drawn = now
        elapsed = now - self.start
        left = elapsed / self.done * (self.total - self.done)
        filled = 30 * self.done // max(self.total, 1)
        note = f", {self.written:,} rows" if self.rows else ""
        sys.stderr.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {self.done}/{self.total} {self.what}"
                         f"{note}  {elapsed:.0f} s, ~{left:.0f} s left ")
        if self.done == self.total:
            sys.stderr.write("\n")
        sys.stderr.flush()


def _run_blocks(client: distributed.Client, graph: Graph, task: Callable[..., Any], blocks: list[np.ndarray],
                options: dict[str, Any], progress: _Progress | None) -> list[Any]:
    """`task(graph, block_number, block, **options)` for every block on the cluster; results in block order.

    The graph is scattered once to every worker. A task's own exception is
    raised here (the others are cancelled); a worker lost mid-task is Dask's to
    retry; tasks the cluster dropped altogether (a restart) are submitted again.
    """
    if not blocks:
        return []
    run = uuid.uuid4().hex[:12]
    results: list[Any] = [None] * len(blocks)
    finished = [False] * len(blocks)
    graph_future = None
    for attempt in range(_ROUNDS):
        missing = [i for i in range(len(blocks)) if not finished[i]]
        if not missing:
            break
        if attempt:
            time.sleep(0.5 * attempt)  # let a restarting cluster come back
        if graph_future is None or graph_future.status != "finished":
            graph_future = client.scatter(graph, broadcast=True, hash=False)
        submitted = client.map(task, [graph_future] * len(missing), missing, [blocks[i] for i in missing],
                               key=[f"corvane-{run}-{attempt}-{i}" for i in missing], **options)
        futures = dict(zip(submitted, missing))
        try:
            for future in distributed.as_completed(list(futures)):
                i = futures[future]
                try:
                    results[i] = future.result()  # a task's own exception is raised here
                except CancelledError:
                    continue  # dropped by the cluster: submitted again in the next round
                finished[i] = True
                if progress is not None:
                    progress.advance(results[i])
        finally:
            client.cancel([f for f in futures if f.status != "finished"])
    if not all(finished):
        raise RuntimeError(f"the cluster dropped the tasks of {finished.count(False)} blocks {_ROUNDS} times")
    client.cancel([graph_future])
    return results


# --- Parquet -------------------------------------------------------------------------------


def _filesystem(url: str) -> tuple[Any, str]:
    from fsspec.core import url_to_fs

    fs, path = url_to_fs(url)
    return fs, path.rstrip("/") or "/"


def _prepare_folder(url: str, overwrite: bool) -> None:
    """Runs on a worker: makes the folder, refuses or clears an earlier run's files, checks writing."""
    fs, folder = _filesystem(url)
    if fs.exists(folder):
        if not fs.isdir(folder):
            raise NotADirectoryError(f"{url} exists and is not a folder")
        names = [posixpath.basename(entry.rstrip("/")) for entry in fs.ls(folder, detail=False)]
        ours = [name for name in names if _PART.fullmatch(name) or _TEMPORARY.fullmatch(name) or name == _DONE]
        others = sorted(set(names) - set(ours))
        if others:
            raise FileExistsError(f"{url} holds files that distances_to_parquet did not write "
                                  f"({', '.join(others[:3])}{', ...' if len(others) > 3 else ''}); "
                                  "choose an empty or new folder")
        if ours and not overwrite:
            raise FileExistsError(f"{url} already holds the output of a run ({len(ours)} files); "
                                  "pass overwrite=True to replace it, or choose another folder")
        if ours:
            fs.rm([posixpath.join(folder, name) for name in ours])
    fs.makedirs(folder, exist_ok=True)
    probe = posixpath.join(folder, f".probe-{uuid.uuid4().hex}.tmp")
    fs.pipe_file(probe, b"")
    fs.rm(probe)


def _finish_folder(url: str, summary: dict[str, Any]) -> None:
    """Runs on a worker: removes temporaries of lost attempts and marks the folder complete."""
    fs, folder = _filesystem(url)
    stale = [entry for entry in fs.ls(folder, detail=False)
             if _TEMPORARY.fullmatch(posixpath.basename(entry.rstrip("/")))]
    if stale:
        fs.rm(stale)
    fs.pipe_file(posixpath.join(folder, _DONE), json.dumps(summary).encode())


def _schema() -> Any:
    import pyarrow as pa

    return pa.schema([("source", pa.uint32()), ("target", pa.uint32()), ("length", pa.float64())])


def _part_name(number: int, width: int) -> str:
    return f"part-{number:0{width}d}.parquet"


def _write_block(graph: Graph, number: int, ids: np.ndarray, *, cutoff: float | None, reach: float, url: str,
                 width: int, row_group_rows: int) -> tuple[int, str]:
    """Runs on a worker: the lengths from `ids` as block `number`'s Parquet file; returns (rows, its path).

    Written under a hidden temporary name (readers skip names starting with a
    dot) and renamed when complete, so a file named part-*.parquet is whole.
    """
    import pyarrow as pa
    import pyarrow.parquet as pq

    fs, folder = _filesystem(url)
    name = _part_name(number, width)
    final = posixpath.join(folder, name)
    temporary = posixpath.join(folder, f".{name}.{uuid.uuid4().hex}.tmp")
    nodes = np.asarray(graph.nodes).astype(np.uint32, copy=False)
    # Each search call costs O(n) besides its rows: pieces of many sources.
    threads = distributed.get_worker().state.nthreads
    piece = max(4 * threads, int(_PIECE_ENTRIES // reach))
    schema = _schema()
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
            table = pa.Table.from_arrays([pa.array(c[:whole]) for c in columns], schema=schema)
            writer.write_table(table, row_group_size=row_group_rows)
            written += whole
        pending = [tuple(c[whole:] for c in columns)] if whole < pending_rows else []
        pending_rows -= whole

    try:
        with fs.open(temporary, "wb") as stream, pq.ParquetWriter(stream, schema, use_dictionary=["source"]) as writer:
            for block_ids, block in graph.iter_distances(ids, cutoff=cutoff, rows=piece, sparse=True):
                block = cast(Any, block)  # a scipy.sparse.csr_array
                counts = np.diff(block.indptr)
                pending.append((np.repeat(np.asarray(block_ids, dtype=np.uint32), counts),
                                nodes[block.indices], np.asarray(block.data, dtype=np.float64)))
                pending_rows += int(counts.sum())
                if pending_rows >= row_group_rows:
                    flush(writer, everything=False)
            flush(writer, everything=True)
        fs.mv(temporary, final)
    except BaseException:
        try:
            fs.rm(temporary)
        except OSError:
            pass
        raise
    return written, final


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
    graph = _check_graph(graph)
    cutoff = _check_cutoff(cutoff)
    ids = _source_ids(graph, sources)
    rows = _check_rows(rows)
    if _check_rows(row_group_rows) is None:
        raise TypeError("row_group_rows must be a positive integer")
    try:
        import pyarrow  # noqa: F401
    except ImportError as error:
        raise ImportError(f"distances_to_parquet needs pyarrow; install it with: {INSTALL_HINT}") from error
    path = os.fspath(path)
    client = _client(client)
    reach = mean_reach(graph, ids, cutoff)
    if rows is None:
        rows = max(1, min(-(-len(ids) // (4 * _cluster_threads(client))), int(_FILE_ENTRIES // reach)))
    blocks = _blocks(ids, rows)
    client.submit(_prepare_folder, path, overwrite, pure=False).result()
    width = max(5, len(str(len(blocks) - 1)))
    bar = _Progress(len(blocks), "files", rows=True) if progress else None
    results = _run_blocks(client, graph, _write_block, blocks, {"cutoff": cutoff, "reach": reach, "url": path,
                                                                 "width": width, "row_group_rows": row_group_rows}, bar)
    written = sum(count for count, _ in results)
    fs, _ = _filesystem(path)
    protocol = "://" in path
    files = [fs.unstrip_protocol(file) if protocol else file for _, file in results]
    client.submit(_finish_folder, path, {"rows": written, "files": len(files), "sources": len(ids),
                                         "cutoff": cutoff}, pure=False).result()
    return ParquetOutput(written, files)


# --- summaries and the centralities on them ----------------------------------------------------

_SUMMARY_COLUMNS = ("reached", "total", "farthest", "harmonic")


def _summarise_block(graph: Graph, number: int, ids: np.ndarray, *, cutoff: float | None) -> Mapping[str, Any]:
    return graph.summaries(ids, cutoff=cutoff)


def summaries(graph: Graph, *, sources: Sequence[int] | np.ndarray | None = None, cutoff: float | None = None,
              client: distributed.Client | None = None, rows: int | None = None, frame: bool = True,
              progress: bool = False) -> pd.DataFrame | dict[str, np.ndarray]:
    """`Graph.summaries` of `sources` (node ids; None: every node), computed in blocks on the cluster.

    Returns a pandas DataFrame indexed by source id (``source``, in the order
    given) with the columns ``reached`` (uint64), ``total``, ``farthest`` and
    ``harmonic`` (float64), each equal to what ``graph.summaries`` gives on one
    machine. With ``frame=False``, a dict of numpy arrays instead: ``source``
    and the four columns. `rows` sources go to one task (None: chosen from the
    cluster's threads).
    """
    graph = _check_graph(graph)
    cutoff = _check_cutoff(cutoff)
    ids = _source_ids(graph, sources)
    rows = _check_rows(rows)
    if frame:
        try:
            import pandas as pd
        except ImportError as error:
            raise ImportError(f"summaries(frame=True) needs pandas; install it with: {INSTALL_HINT}") from error
    client = _client(client)
    if rows is None:
        rows = max(1, min(-(-len(ids) // (8 * _cluster_threads(client))), 1 << 14))
    blocks = _blocks(ids, rows)
    bar = _Progress(len(blocks), "blocks") if progress else None
    parts = _run_blocks(client, graph, _summarise_block, blocks, {"cutoff": cutoff}, bar)
    columns = {name: (np.concatenate([np.asarray(part[name]) for part in parts]) if parts
                      else np.zeros(0, np.uint64 if name == "reached" else np.float64))
               for name in _SUMMARY_COLUMNS}
    if not frame:
        return {"source": ids, **columns}
    return pd.DataFrame(columns, index=pd.Index(ids, name="source"))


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

    graph = _check_graph(graph)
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

    graph = _check_graph(graph)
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

    graph = _check_graph(graph)
    table = summaries(graph, sources=nodes, client=client, rows=rows, progress=progress, frame=False)
    value = np.where(table["reached"] == len(graph.nodes), table["farthest"], np.inf)
    return pd.Series(value, index=pd.Index(table["source"], name="source"), name="eccentricity")


# --- the command ------------------------------------------------------------------------------


def read_edges(path: str) -> tuple[np.ndarray, np.ndarray, np.ndarray | None]:
    """(u, v, weight) of an edge file: DIMACS ``.gr`` (arcs ``a U V W``), Parquet or CSV.

    In a Parquet or CSV file the first two columns are the ends and a third,
    if present, the weight (a CSV file may have a header line or not). Local
    paths or fsspec URLs; ``.gz`` files are read through gzip.
    """
    import fsspec

    name = path.lower().removesuffix(".gz")
    if name.endswith(".gr"):
        with fsspec.open(path, "rt", compression="infer", encoding="ascii") as lines:
            arcs = [line[2:] for line in lines if line.startswith("a ")]
        values = np.array(" ".join(arcs).split(), dtype=np.float64).reshape(-1, 3)
        return values[:, 0].astype(np.int64), values[:, 1].astype(np.int64), values[:, 2]
    if name.endswith((".parquet", ".pq")):
        import pyarrow.parquet as pq

        with fsspec.open(path, "rb") as stream:
            table = pq.read_table(stream)
    elif name.endswith((".csv", ".tsv", ".txt")):
        import pyarrow.csv as pcsv

        delimiter = "\t" if name.endswith(".tsv") else ","
        with fsspec.open(path, "rb", compression="infer") as stream:
            data = stream.read()
        options = pcsv.ParseOptions(delimiter=delimiter)
        table = pcsv.read_csv(_buffer(data), parse_options=options)
        if all(_is_number(column) for column in table.column_names):  # no header line
            table = pcsv.read_csv(_buffer(data), parse_options=options,
                                  read_options=pcsv.ReadOptions(autogenerate_column_names=True))
    else:
        raise ValueError(f"{path}: unknown edge file type (expected .gr, .parquet or .csv)")
    if table.num_columns < 2:
        raise ValueError(f"{path}: an edge list needs at least two columns, found {table.num_columns}")
    u, v = (table.column(i).to_numpy() for i in (0, 1))
    weight = table.column(2).to_numpy().astype(np.float64) if table.num_columns > 2 else None
    return u, v, weight


def _buffer(data: bytes) -> Any:
    import pyarrow as pa

    return pa.BufferReader(data)


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def main(argv: list[str] | None = None) -> int:
    """``python -m corvane_graph.dask EDGES OUT``: all lengths of an edge file's graph, written to Parquet."""
    parser = argparse.ArgumentParser(
        prog="corvane-apsp" if os.path.basename(sys.argv[0]) == "corvane-apsp" else "python -m corvane_graph.dask",
        description="Shortest-path lengths of a graph on a Dask cluster, written as a folder of Parquet files "
                    "(source uint32, target uint32, length float64).")
    parser.add_argument("edges", help="edge file: DIMACS .gr, or a .parquet / .csv edge list (u, v[, weight])")
    parser.add_argument("out", help="output folder or fsspec URL the workers can write")
    parser.add_argument("--cutoff", type=float, help="leave out lengths above this")
    parser.add_argument("--directed", action="store_true", help="edges are arcs u -> v (default: undirected)")
    parser.add_argument("--unweighted", action="store_true", help="ignore weights: every edge counts 1")
    parser.add_argument("--sources", help="file of source ids, one a line (default: every node)")
    parser.add_argument("--rows", type=int, help="sources per file (default: chosen from the graph and cluster)")
    parser.add_argument("--overwrite", action="store_true", help="replace the output of an earlier run in OUT")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, help="start a local cluster of this many worker processes")
    parser.add_argument("--threads", type=int, default=1, help="threads per local worker process (default 1)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)

    start = time.monotonic()
    u, v, weight = read_edges(args.edges)
    graph = Graph(u, v, None if args.unweighted else weight, directed=args.directed)
    sources = np.loadtxt(args.sources, dtype=np.int64, ndmin=1) if args.sources else None
    print(f"{len(graph.nodes):,} nodes, {len(u):,} edges read in {time.monotonic() - start:.1f} s", file=sys.stderr)
    if args.scheduler:
        client = distributed.Client(args.scheduler)
    else:
        workers = args.workers or max(1, (os.cpu_count() or 1) // max(args.threads, 1))
        client = distributed.Client(distributed.LocalCluster(
            n_workers=workers, threads_per_worker=args.threads, processes=True, dashboard_address=None))
    with client:
        print(f"cluster: {len(client.nthreads())} workers, {sum(client.nthreads().values())} threads "
              f"at {client.scheduler_info()['address']}", file=sys.stderr)
        start = time.monotonic()
        output = distances_to_parquet(graph, args.out, sources=sources, cutoff=args.cutoff, client=client,
                                      rows=args.rows, overwrite=args.overwrite, progress=not args.quiet)
        seconds = time.monotonic() - start
        if not args.scheduler:
            client.cluster.close()  # type: ignore[union-attr]
    print(f"wrote {output.rows:,} rows in {len(output.files):,} files to {args.out} in {seconds:.1f} s "
          f"({output.rows / max(seconds, 1e-9):,.0f} rows/s)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    # Run through the package's module, not this __main__ copy, so that the
    # tasks pickled for the workers name functions they can import.
    from corvane_graph.dask import main as _main  # noqa: PLW0406 - on purpose, see above

    sys.exit(_main())
