"""The command: all lengths of an edge file's graph, written to Parquet on a Dask cluster."""

from __future__ import annotations

import argparse
import os
import sys
import time

import distributed
import numpy as np

from corvane_graph import Graph
from corvane_graph.dask._distances import distances_to_parquet
from corvane_graph.dask._edges import read_edges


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
