"""The default worker count against one worker, the machine's bound and other libraries.

    python bench/workers.py [--graphs rome,gnm,grid] [--rounds 7] [--build NAME=DIR ...]
                            [--peers scipy,igraph,networkit,graph-tool]

Each call runs in a fresh process (one warm-up call on the same graph first),
the configurations taken in turns, round after round; medians are reported.
A configuration is a build (the installed module, or the module found in DIR
when given as NAME=DIR) with the default worker count or CORVANE_NUM_THREADS=1,
or a peer library going from the same edge list to the same dict of dicts
(bench/peers.py, and NetworKit here). `bound` is the CPU time of a one-worker
call (its searches and its conversion) divided by the cores: the time the call
would take if its work were spread over every core without loss. `caller` is
the calling thread's own CPU time in a one-worker call (mostly conversion).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

from peers import PEER_PYTHON, PEERS, rows_to_dicts


def gnm(n: int = 2000, m: int = 8000, seed: int = 42) -> list[tuple[int, int, float]]:
    """networkx's gnm_random_graph(n, m) with weights uniform in [1, 100)."""
    import networkx as nx

    rng = random.Random(seed)
    return [(u, v, rng.uniform(1.0, 100.0)) for u, v in nx.gnm_random_graph(n, m, seed=seed).edges()]


def sources() -> dict:
    from graphs import GRAPHS

    return {"gnm": gnm, **GRAPHS}


def load_networkit():
    import networkit as nk
    from peers import indexed

    def lengths(edges):
        ids, pairs, weights = indexed(edges)
        graph = nk.Graph(len(ids), weighted=True)
        for (u, v), w in zip(pairs, weights):
            graph.addEdge(u, v, w)
        apsp = nk.distance.APSP(graph)
        apsp.run()
        far = sys.float_info.max  # NetworKit's mark for an unreachable node
        return rows_to_dicts(ids, ([d if d != far else float("inf") for d in row] if far in row else row
                                   for row in apsp.getDistances()))

    return lengths


def load_corvane():
    import corvane

    return corvane.all_pairs_dijkstra_path_length


LOADERS = {"corvane": load_corvane, "networkit": load_networkit, **PEERS}


def child(lib: str, edges_file: str) -> dict:
    with open(edges_file) as f:
        edges = [tuple(e) for e in json.load(f)]
    lengths = LOADERS[lib]()
    lengths(edges)
    wall, cpu, caller = time.perf_counter(), time.process_time(), time.thread_time()
    result = lengths(edges)
    wall, cpu, caller = time.perf_counter() - wall, time.process_time() - cpu, time.thread_time() - caller
    return {"wall": wall, "cpu": cpu, "caller": caller, "entries": sum(map(len, result.values()))}


def busy_share(seconds: float = 1.0) -> float:
    """The share of the processors that were busy over the next `seconds` (/proc/stat)."""

    def sample() -> tuple[int, int]:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
        idle = fields[3] + fields[4]
        return sum(fields) - idle, sum(fields)

    busy, total = sample()
    time.sleep(seconds)
    busy2, total2 = sample()
    return (busy2 - busy) / max(total2 - total, 1)


def wait_for_quiet(limit: float | None) -> None:
    """On a shared machine: waits until others keep at most `limit` of the processors busy."""
    while limit is not None and busy_share() > limit:
        time.sleep(5)


def run(lib: str, edges_file: str, directory: str = "", threads: str | None = None) -> dict:
    env = dict(os.environ)
    env.pop("CORVANE_NUM_THREADS", None)
    if threads:
        env["CORVANE_NUM_THREADS"] = threads
    if directory:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [directory, env.get("PYTHONPATH")]))
    python = PEER_PYTHON.get(lib, sys.executable)
    done = subprocess.run([python, __file__, "--child", lib, edges_file], env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graphs", default="rome,gnm,grid")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--build", action="append", default=[], metavar="NAME=DIR",
                        help="a build to time (default: the installed module only)")
    parser.add_argument("--peers", default="", help="libraries to time too, comma-separated")
    parser.add_argument("--quiet", type=float, metavar="SHARE",
                        help="before each call, wait until other processes keep at most this share "
                             "of the processors busy (a shared machine)")
    parser.add_argument("--child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(child(*args.child)))
        return 0
    builds = [tuple(b.split("=", 1)) for b in args.build] or [("installed", "")]
    configs = [(name, directory, threads) for name, directory in builds for threads in (None, "1")]
    peers = [p for p in args.peers.split(",") if p]
    graphs = args.graphs.split(",")
    times: dict = {}
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for graph in graphs:
            files[graph] = os.path.join(tmp, f"{graph}.json")
            with open(files[graph], "w") as f:
                json.dump(sources()[graph](), f)
        for round_ in range(args.rounds):
            print(f"round {round_ + 1} of {args.rounds}", file=sys.stderr, flush=True)
            for graph in graphs:
                for name, directory, threads in configs:
                    wait_for_quiet(args.quiet)
                    times.setdefault((graph, name, threads), []).append(
                        run("corvane", files[graph], directory, threads))
                for peer in peers:
                    wait_for_quiet(args.quiet)
                    times.setdefault((graph, peer), []).append(run(peer, files[graph]))
    cores = os.cpu_count() or 1
    print(f"{args.rounds} rounds, {cores} cores; medians in seconds")
    print(f"{'graph':6}{'build':>10}{'default':>9}{'1 worker':>10}{'cpu(1)':>8}{'caller':>8}{'bound':>7}"
          f"{'def/bound':>10}{'def/1w':>8}")

    def median(key, field="wall"):
        return statistics.median(m[field] for m in times[key])

    for graph in graphs:
        for name, _ in builds:
            default, one = median((graph, name, None)), median((graph, name, "1"))
            cpu, caller = median((graph, name, "1"), "cpu"), median((graph, name, "1"), "caller")
            bound = cpu / cores
            print(f"{graph:6}{name:>10}{default:>9.3f}{one:>10.3f}{cpu:>8.3f}{caller:>8.3f}{bound:>7.3f}"
                  f"{default / bound:>10.2f}{default / one:>8.2f}")
        for peer in peers:
            wall = median((graph, peer))
            against = ", ".join(f"{wall / median((graph, name, None)):.2f}x {name}" for name, _ in builds)
            print(f"{graph:6}{peer:>10}{wall:>9.3f}  cpu {median((graph, peer), 'cpu'):.3f}; "
                  f"the default is faster by {against}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
