"""What a result costs in memory, per entry (one reachable ordered pair, the
node itself included), on the benchmark graphs.

    python bench/memory.py [--graphs random,grid,rome]

Each graph runs in a fresh process. `held` is what the returned dict of dicts
keeps (tracemalloc: every int, float and dict of the result); `peak` is the
rise of the process's peak resident size over the call, which also counts the
native result maps that exist while the dicts are being made; `peak/size` is
that rise against the result's own size (sys.getsizeof of every dict plus 24
bytes per float).
"""

from __future__ import annotations

import argparse
import json
import resource
import subprocess
import sys
import tracemalloc

from graphs import GRAPHS


def measure(graph: str) -> dict:
    import corvane

    edges = GRAPHS[graph]()
    corvane.all_pairs_dijkstra_path_length(edges[:10])  # start the pool outside the figures
    base_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    # The peak first, untraced: tracemalloc's own record of every allocation
    # would more than double it.
    result = corvane.all_pairs_dijkstra_path_length(edges)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - base_peak
    entries = sum(map(len, result.values()))
    size = sys.getsizeof(result) + sum(sys.getsizeof(row) + 24 * len(row) for row in result.values())
    del result
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    result = corvane.all_pairs_dijkstra_path_length(edges)
    held = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    return {"nodes": len(result), "entries": entries, "held": held, "peak": peak, "size": size}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graphs", default=",".join(GRAPHS))
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(measure(args.worker)))
        return 0
    print(f"{'graph':8}{'nodes':>8}{'entries':>13}{'held B/entry':>14}{'peak B/entry':>14}{'peak/size':>11}")
    for graph in args.graphs.split(","):
        done = subprocess.run([sys.executable, __file__, "--worker", graph],
                              capture_output=True, text=True, check=True)
        m = json.loads(done.stdout)
        print(f"{graph:8}{m['nodes']:>8,}{m['entries']:>13,}{m['held'] / m['entries']:>14.1f}"
              f"{m['peak'] / m['entries']:>14.1f}{m['peak'] / m['size']:>11.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
