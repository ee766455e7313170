"""Peak memory of one call against the size of the result it returns.

    python bench/peak_memory.py [--graphs random,grid,rome]

Each graph runs in a fresh process: the growth of the peak resident set
(ru_maxrss) across the first call, next to the result's own size, which is
sys.getsizeof of every dict plus 24 bytes per float.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys

from graphs import GRAPHS


def measure(graph: str) -> dict:
    import corvane

    edges = GRAPHS[graph]()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    result = corvane.all_pairs_dijkstra_path_length(edges)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    size = sys.getsizeof(result) + sum(sys.getsizeof(row) + 24 * len(row) for row in result.values())
    return {"peak_growth_mib": (peak - before) / 1024, "result_mib": size / 2**20}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--graphs", default=",".join(GRAPHS))
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(measure(args.worker)))
        return 0
    print(f"{'graph':<8}{'peak growth MiB':>16}{'result MiB':>12}{'ratio':>8}")
    for graph in args.graphs.split(","):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", graph],
                              capture_output=True, text=True, check=True)
        figures = json.loads(done.stdout)
        ratio = figures["peak_growth_mib"] / figures["result_mib"]
        print(f"{graph:<8}{figures['peak_growth_mib']:>16.1f}{figures['result_mib']:>12.1f}{ratio:>7.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
