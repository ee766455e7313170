"""corvane_graph.dask on a local cluster: Parquet rows per second and workers' peak memory,
and closeness of every node through `summaries` against igraph's single-machine closeness().

    python bench/graph_dask.py [--side 450] [--workers 1 2] [--closeness-sources K]
                               [--methods dijkstra hierarchy auto] [--sources K] [--whole-weights]

The graph is road-like: a side x side grid with random weights (uniform 1..10)
and 3% of its edges removed. The Parquet run uses a cutoff at a twentieth of the
graph's diameter (estimated by a double sweep). Each cluster has 1-thread
worker processes; each is warmed up (imports, the graph scattered) by a small
run before the timed one. A worker's peak is its process's peak resident size
(getrusage), next to its size before the timed run. The workers' CPU seconds
(user + system, all their threads) give a per-core rate that a busy machine
disturbs less than the wall time. Each of --methods writes the same rows
(`method=` of the writer); a hierarchy is built (and timed) on the client
before the runs that ask for one. --sources K writes the rows of K sources
spread evenly over the nodes instead of all; --whole-weights rounds the weights
to whole numbers (the only ones "auto" sweeps a hierarchy for).

Closeness: the unweighted graph, wf_improved=False (what igraph computes,
(reached - 1) / total over the reached nodes), checked equal to igraph's. igraph
runs in its own process after a warm-up. With --closeness-sources K both
compute K random nodes only (igraph takes minutes for all of them).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import time

import numpy as np


def road_grid(side: int, drop: float, seed: int = 450,
              whole: bool = False) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    rng = np.random.default_rng(seed)
    index = np.arange(side * side).reshape(side, side)
    u = np.concatenate([index[:, :-1].ravel(), index[:-1, :].ravel()])
    v = np.concatenate([index[:, 1:].ravel(), index[1:, :].ravel()])
    keep = rng.random(len(u)) >= drop
    weight = rng.uniform(1.0, 10.0, int(keep.sum()))
    return u[keep], v[keep], np.round(weight) if whole else weight


def diameter_estimate(graph) -> float:
    """A double sweep: the farthest node from a corner, then the farthest from it."""
    row = graph.distances([0])[0]
    far = int(np.argmax(np.where(np.isfinite(row), row, -1.0)))
    row = graph.distances([far])[0]
    return float(row[np.isfinite(row)].max())


def worker_state(client) -> dict[str, tuple[int, int, float]]:
    """(current, peak) resident bytes and the CPU seconds used so far of each worker process."""
    def measure() -> tuple[int, int, float]:
        import resource

        import psutil

        process = psutil.Process()
        times = process.cpu_times()
        return (process.memory_info().rss, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
                times.user + times.system)

    return client.run(measure)


def cluster(workers: int):
    from dask.distributed import Client, LocalCluster

    local = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                         dashboard_address=None)
    return local, Client(local)


def parquet_runs(graph, cutoff: float, workers_list: list[int], methods: list[str], sources: int | None) -> None:
    from corvane_graph.dask import distances_to_parquet

    chosen = None if sources is None else np.linspace(0, graph.num_nodes - 1, num=sources, dtype=np.int64)
    for method in methods:
        if method == "hierarchy" and not graph.has_hierarchy:
            start, cpu = time.perf_counter(), time.process_time()
            stats = graph.build_hierarchy()
            print(f"hierarchy built on the client in {time.perf_counter() - start:.1f} s "
                  f"(its CPU {time.process_time() - cpu:.1f} s): {stats['shortcuts']:,} shortcuts, "
                  f"upward search {stats['mean_upward_search']:.0f} nodes, exact {stats['exact']}")
        for workers in workers_list:
            local, client = cluster(workers)
            with local, client, tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as folder:
                distances_to_parquet(graph, f"{folder}/warm", sources=np.asarray(graph.nodes)[:200], cutoff=cutoff,
                                     client=client, method=method)
                before = worker_state(client)
                start = time.perf_counter()
                output = distances_to_parquet(graph, f"{folder}/run", sources=chosen, cutoff=cutoff, client=client,
                                              method=method)
                seconds = time.perf_counter() - start
                after = worker_state(client)
                size = sum(os.path.getsize(f) for f in output.files)
                cpu = sum(after[a][2] - before[a][2] for a in after)
                print(f"parquet, method={method!r}, {workers} worker process(es) x 1 thread: {output.rows:,} rows "
                      f"in {len(output.files)} files ({size / 2**20:,.0f} MiB) in {seconds:.1f} s = "
                      f"{output.rows / seconds / 1e6:.2f} M rows/s; workers' CPU {cpu:.1f} s = "
                      f"{output.rows / cpu / 1e6:.2f} M rows per CPU second")
                for address in sorted(after):
                    print(f"  worker {address}: {before[address][0] / 2**20:,.0f} MiB before the run, "
                          f"peak {after[address][1] / 2**20:,.0f} MiB")


IGRAPH_CHILD = textwrap.dedent("""
    import json, sys, time
    import igraph
    import numpy as np
    n, u, v, chosen = (np.load(sys.argv[1])[k] for k in ("n", "u", "v", "chosen"))
    g = igraph.Graph(n=int(n), edges=np.column_stack([u, v]).tolist(), directed=False)
    vertices = None if len(chosen) == 0 else chosen.tolist()
    g.closeness(vertices=list(range(100)))  # warm-up
    start, cpu = time.perf_counter(), time.process_time()
    values = g.closeness(vertices=vertices)
    seconds, cpu = time.perf_counter() - start, time.process_time() - cpu
    np.save(sys.argv[2], np.asarray(values, dtype=np.float64))
    print(json.dumps({"seconds": seconds, "cpu": cpu}))
""")


def closeness_run(u: np.ndarray, v: np.ndarray, n: int, sample: int | None, workers: int) -> None:
    from corvane_graph import Graph
    from corvane_graph.dask import closeness_centrality

    graph = Graph(u, v, None, num_nodes=n)
    chosen = None if sample is None else np.sort(np.random.default_rng(7).choice(n, sample, replace=False))
    what = "every node" if sample is None else f"{sample:,} random nodes"
    local, client = cluster(workers)
    with local, client:
        closeness_centrality(graph, nodes=np.arange(100), wf_improved=False, client=client)  # warm-up
        before = worker_state(client)
        start = time.perf_counter()
        ours = closeness_centrality(graph, nodes=chosen, wf_improved=False, client=client)
        seconds = time.perf_counter() - start
        after = worker_state(client)
    cpu = sum(after[a][2] - before[a][2] for a in after)
    print(f"closeness (unweighted) of {what}, corvane_graph.dask on {workers} worker process(es) x 1 thread: "
          f"{seconds:.1f} s (workers' CPU {cpu:.1f} s)")

    with tempfile.TemporaryDirectory() as folder:
        np.savez(f"{folder}/graph.npz", n=n, u=u, v=v, chosen=np.zeros(0, np.int64) if chosen is None else chosen)
        child = subprocess.run([sys.executable, "-c", IGRAPH_CHILD, f"{folder}/graph.npz", f"{folder}/values.npy"],
                               capture_output=True, text=True, check=True)
        theirs = np.load(f"{folder}/values.npy")
    measured = json.loads(child.stdout)
    igraph_seconds = measured["seconds"]
    finite = np.isfinite(theirs)  # igraph gives NaN to an isolated node, we give 0
    assert np.allclose(ours.to_numpy()[finite], theirs[finite], rtol=1e-12, atol=0), "closeness differs from igraph"
    print(f"closeness (unweighted) of {what}, igraph closeness() on one machine: {igraph_seconds:.1f} s "
          f"(CPU {measured['cpu']:.1f} s) -> corvane_graph.dask {igraph_seconds / seconds:.1f}x faster; "
          f"per CPU second {measured['cpu'] / cpu:.1f}x (values equal)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=450)
    parser.add_argument("--drop", type=float, default=0.03, help="share of the grid's edges removed")
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2], help="worker processes of each Parquet run")
    parser.add_argument("--closeness-sources", type=int, help="closeness of this many random nodes (default: all)")
    parser.add_argument("--closeness-workers", type=int, default=2)
    parser.add_argument("--skip", choices=["parquet", "closeness"], action="append", default=[])
    parser.add_argument("--methods", nargs="+", choices=["auto", "dijkstra", "hierarchy"], default=["auto"],
                        help="the writer's method= of each Parquet run")
    parser.add_argument("--sources", type=int, help="rows of this many sources, spread evenly (default: all)")
    parser.add_argument("--whole-weights", action="store_true", help="weights rounded to whole numbers")
    args = parser.parse_args()

    from corvane_graph import Graph

    u, v, weight = road_grid(args.side, args.drop, whole=args.whole_weights)
    n = args.side * args.side
    graph = Graph(u, v, weight, num_nodes=n)
    diameter = diameter_estimate(graph)
    cutoff = diameter / 20
    print(f"graph: {args.side} x {args.side} grid, {n:,} nodes, {len(u):,} edges ({args.drop:.0%} removed), "
          f"{'whole' if args.whole_weights else 'real'} weights 1..10, diameter ~{diameter:.0f}, cutoff {cutoff:.1f}")
    if "parquet" not in args.skip:
        parquet_runs(graph, cutoff, args.workers, args.methods, args.sources)
    if "closeness" not in args.skip:
        closeness_run(u, v, n, args.closeness_sources, args.closeness_workers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
