"""How soon Ctrl-C frees the pool when it lands in an iteration over blocks.

    python bench/ctrl_c.py [--side 1000] [--rows 50] [--after 1.5] [--runs 3]

Each run is a fresh process: a side x side grid with random weights, then
`iter_distances(rows=...)` consumed until SIGINT arrives `--after` seconds in.
Printed per run: how long after the signal the KeyboardInterrupt reached the
caller, how long the next call `g.distances([0, 1])` then took (and the same
call before the iteration, alone on the pool), and how long the process took
to exit after its last line (measured from outside).
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import textwrap
import time

CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    from corvane_graph import Graph
    side, rows, after = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    nodes = np.arange(side * side).reshape(side, side)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    g = Graph(u, v, np.random.default_rng(1).uniform(1, 10, len(u)))
    g.distances([0, 1])  # the pool is up
    start = time.perf_counter()
    g.distances([0, 1])
    print(f"alone {time.perf_counter() - start:.3f}", flush=True)
    sent = []
    threading.Timer(after, lambda: (sent.append(time.perf_counter()),
                                    os.kill(os.getpid(), signal.SIGINT))).start()
    try:
        for ids, block in g.iter_distances(rows=rows):
            pass
        print("finished before the signal", flush=True)
    except KeyboardInterrupt:
        print(f"interrupt {time.perf_counter() - sent[0]:.3f}", flush=True)
    start = time.perf_counter()
    g.distances([0, 1])
    print(f"next {time.perf_counter() - start:.3f}", flush=True)
""")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--rows", type=int, default=50)
    parser.add_argument("--after", type=float, default=1.5)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.1f}")
    for _ in range(args.runs):
        child = subprocess.Popen([sys.executable, "-P", "-c", CHILD, str(args.side), str(args.rows), str(args.after)],
                                 stdout=subprocess.PIPE, text=True)
        assert child.stdout is not None
        lines = []
        for line in child.stdout:
            lines.append(line.split())
            if line.startswith("next"):
                last = time.perf_counter()
        child.wait()
        exit_time = time.perf_counter() - last
        figures = dict(lines) if all(len(line) == 2 for line in lines) else {"output": " ".join(map(" ".join, lines))}
        print(f"interrupt reached the caller after {figures.get('interrupt', '-')} s, next call "
              f"{figures.get('next', '-')} s (alone {figures.get('alone', '-')} s), exit {exit_time:.3f} s (status {child.returncode})")


if __name__ == "__main__":
    main()
