"""pandana's origin-destination table on the road grid of hierarchy_compare.py's "table" case.

    python bench/pandana_table.py [--repeat N]

The same 316 x 316 grid (3% of edges removed, whole weights 1..10) and the
same 1,000 origins and 1,000 destinations; pandana's network (its own
contraction hierarchy) is built beforehand, as corvane_graph's hierarchy is
there, and `shortest_path_lengths` is timed on the 1,000,000 pairs. pandana is
a peer for timing only: install it into an environment of its own
(`pip install pandana`); this script needs nothing of corvane. Prints the
median of N timed calls after one warm-up, and `uptime` first.
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).parent))
from graphs import road_grid


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    import pandana

    print(subprocess.run(["uptime"], check=False, capture_output=True, text=True).stdout.strip())
    edges = np.array(road_grid())
    u, v, w = edges[:, 0].astype(np.int64), edges[:, 1].astype(np.int64), edges[:, 2]
    nodes = np.unique(np.concatenate((u, v)))  # the order of corvane_graph's Graph(u, v, w).nodes
    side = 316
    positions = pd.DataFrame({"x": nodes % side, "y": nodes // side}, index=nodes)
    start = time.perf_counter()
    network = pandana.Network(positions["x"], positions["y"], pd.Series(u), pd.Series(v),
                              pd.DataFrame({"weight": w}), twoway=True)
    print(f"pandana {pandana.__version__}: network built in {time.perf_counter() - start:.2f} s")
    rng = np.random.default_rng(1)
    origins, destinations = rng.choice(len(nodes), 1000), rng.choice(len(nodes), 1000)
    sources = np.repeat(nodes[origins], len(destinations))
    targets = np.tile(nodes[destinations], len(origins))
    network.shortest_path_lengths(sources[:1000], targets[:1000])  # warm-up
    seconds = []
    for _ in range(args.repeat):
        start = time.perf_counter()
        network.shortest_path_lengths(sources, targets)
        seconds.append(time.perf_counter() - start)
    print(f"  1000 x 1000 table: pandana shortest_path_lengths {statistics.median(seconds):.3f} s "
          f"(median of {args.repeat})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
