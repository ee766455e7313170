"""The command: all lengths of an edge file's graph, written to Parquet on a Dask cluster.

Errors are one line on stderr and a non-zero status, never a traceback;
Ctrl-C stops the run (its temporaries removed) with status 130.
"""

from __future__ import annotations

import argparse
import contextlib
import logging
import math
import os
import signal
import sys
import time
from collections.abc import Iterator
from typing import NoReturn

import distributed
import numpy as np

from corvane_graph import Graph
from corvane_graph._blocks import mean_reach
from corvane_graph.dask import _checks, _folder
from corvane_graph.dask._distances import distances_to_parquet
from corvane_graph.dask._edges import read_edges

# Parquet bytes per row of (source, target, length) as written (dictionary
# sources, snappy): about 11 measured on road-like grids; 12 to be safe.
BYTES_PER_ROW = 12
# Above this estimate, a run without a cutoff asks for --yes.
CONFIRM_BYTES = 10 * 10**9
INTERRUPTED = 130


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def _count(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not an integer") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _cutoff(text: str) -> float | None:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if math.isnan(value) or value < 0:
        raise argparse.ArgumentTypeError(f"must be a length >= 0, not {text}")
    return _checks.cutoff(value)  # an infinite cutoff is none: the size is said, --yes asked for


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog="corvane-apsp" if os.path.basename(sys.argv[0]) == "corvane-apsp" else "python -m corvane_graph.dask",
        description="Shortest-path lengths of a graph on a Dask cluster, written as a folder of Parquet files "
                    "(source uint32, target uint32, length float64).")
    parser.add_argument("edges", help="edge file: DIMACS .gr, or a .parquet / .csv edge list (u, v[, weight])")
    parser.add_argument("out", help="output folder or fsspec URL the workers can write")
    parser.add_argument("--cutoff", type=_cutoff, help="leave out lengths above this")
    parser.add_argument("--directed", action="store_true", help="edges are arcs u -> v (default: undirected)")
    parser.add_argument("--unweighted", action="store_true", help="ignore weights: every edge counts 1")
    parser.add_argument("--sources", help="file of source ids, one a line (default: every node)")
    parser.add_argument("--rows", type=_count, help="sources per file (default: chosen from the graph and cluster)")
    again = parser.add_mutually_exclusive_group()
    again.add_argument("--overwrite", action="store_true", help="replace the output of an earlier run in OUT")
    again.add_argument("--resume", action="store_true",
                       help="finish an interrupted run in OUT (same graph, sources, cutoff and rows)")
    parser.add_argument("--yes", action="store_true",
                        help="go ahead without a cutoff even when the output is estimated above 10 GB")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=_count, help="start a local cluster of this many worker processes")
    parser.add_argument("--threads", type=_count, default=1, help="threads per local worker process (default 1)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    return parser


def main(argv: list[str] | None = None) -> int:
    """``python -m corvane_graph.dask EDGES OUT``: all lengths of an edge file's graph, written to Parquet."""
    parser = _parser()
    args = parser.parse_args(argv)
    try:
        return _run(args)
    except KeyboardInterrupt:
        print(f"{parser.prog}: interrupted; {_resume_hint(args)}", file=sys.stderr)
        return INTERRUPTED
    except Exception as error:  # noqa: BLE001 - the command's errors are one line, not a traceback
        print(f"{parser.prog}: error: {_in_flags(error)}", file=sys.stderr)
        return 1


def _run(args: argparse.Namespace) -> int:
    start = time.monotonic()
    u, v, weight = read_edges(args.edges)
    graph = Graph(u, v, None if args.unweighted else weight, directed=args.directed)
    sources = np.loadtxt(args.sources, dtype=np.int64, ndmin=1) if args.sources else None
    say(f"{args.edges}: {_edges_read(graph, u, v)}, {graph.num_nodes:,} nodes, read in "
        f"{time.monotonic() - start:.1f} s")
    if len(u) == 0:
        say(f"{args.edges} holds no edges (its problem line says so): the output holds no rows")
    if args.cutoff is None:
        ids = _checks.source_ids(graph, sources)
        rows = round(len(ids) * mean_reach(graph, ids, None, measure=True))
        size = rows * BYTES_PER_ROW
        say(f"without --cutoff this writes about {rows:,} rows, about {_size(size)} "
            "(estimated from the reach of a few sources)")
        if size > CONFIRM_BYTES and not args.yes:
            raise ValueError(f"about {_size(size)} is more than {_size(CONFIRM_BYTES)}: pass --yes to write it, "
                             "or --cutoff to write less")
    with _client(args) as client:
        workers, threads = len(client.nthreads()), sum(client.nthreads().values())
        say(f"cluster: {workers} worker{'s' * (workers != 1)}, {threads} thread{'s' * (threads != 1)} "
            f"at {client.scheduler_info()['address']}")
        start = time.monotonic()
        output = distances_to_parquet(graph, args.out, sources=sources, cutoff=args.cutoff, client=client,
                                      rows=args.rows, overwrite=args.overwrite, resume=args.resume,
                                      progress=not args.quiet)
        seconds = time.monotonic() - start
    say(f"wrote {output.rows:,} rows in {len(output.files):,} files to {args.out} in {seconds:.1f} s "
        f"({output.rows / max(seconds, 1e-9):,.0f} rows/s)")
    return 0


@contextlib.contextmanager
def _client(args: argparse.Namespace) -> Iterator[distributed.Client]:
    """The cluster to run on: the scheduler given, else a local cluster, closed (and tidied after) at the end."""
    if args.scheduler:
        with distributed.Client(args.scheduler) as client:
            yield client
        return
    workers = args.workers or max(1, (os.cpu_count() or 1) // args.threads)
    try:
        # Ctrl-C in a terminal reaches every process of its group: the worker
        # processes, started with SIGINT ignored (which they keep), leave it to
        # this one, which stops the run and closes them. Quiet: the command
        # reports errors itself, in one line.
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=args.threads, processes=True,
                                               dashboard_address=None, silence_logs=logging.CRITICAL)
        finally:
            signal.signal(signal.SIGINT, previous)
        with cluster, distributed.Client(cluster) as client:
            yield client
    except BaseException:
        # The local workers are gone: a temporary they were writing is ours to remove.
        with contextlib.suppress(Exception):
            _folder.tidy(args.out)
        raise


def _edges_read(graph: Graph, u: np.ndarray, v: np.ndarray) -> str:
    lines = f"{len(u):,} edge lines"
    if graph.directed:
        return f"{lines} read: {graph.num_edges:,} distinct arcs"
    loops = int(np.unique(u[u == v]).size)
    return (f"{lines} read: {graph.num_edges:,} distinct undirected edges, searched as "
            f"{2 * graph.num_edges - loops:,} arcs (each edge both ways)")


def _size(count: float) -> str:
    for unit, scale in (("TB", 1e12), ("GB", 1e9), ("MB", 1e6)):
        if count >= scale:
            return f"{count / scale:.1f} {unit}"
    return f"{count / 1e3:.1f} kB"


def _in_flags(error: BaseException) -> str:
    """An error's text, with the function's parameters named as the command's options."""
    text = str(error) or type(error).__name__
    for parameter, flag in (("overwrite=True", "--overwrite"), ("resume=True", "--resume"), ("rows=", "--rows ")):
        text = text.replace(parameter, flag)
    if isinstance(error, FileNotFoundError) and error.filename:
        text = f"no such file: {error.filename}"
    return " ".join(text.split())


def _resume_hint(args: argparse.Namespace) -> str:
    return f"the files written so far stay in {args.out}; --resume finishes the run"


def say(text: str) -> None:
    print(text, file=sys.stderr, flush=True)
