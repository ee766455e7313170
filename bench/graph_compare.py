"""corvane_graph against scipy, NetworKit, igraph and graph-tool, answer for answer,
then corvane_graph's summaries and its memory.

    python bench/graph_compare.py [--cases rome-all,gnm-all,grid-200,grid-closeness]
                                  [--libs scipy,networkit,igraph,graph-tool] [--repeat N] [--budget S]
                                  [--no-memory]

Every case hands each library the same edge arrays (node ids 0..n-1, each
unordered pair once with its smallest weight, no self-loops) and asks for the
same answer: the dense float64 (k, n) matrix of lengths from k sources, inf
where a node is not reached, or for closeness one number per node. Each
(case, library) runs in a fresh process: the graph is built (timed apart,
"build s"), one warm-up call, then up to N timed calls (median), stopping
early once they pass --budget seconds. The timed call includes turning the
library's answer into that matrix (NetworKit and graph-tool mark unreached
nodes with the largest double, made inf). corvane_graph runs first; its answer
is saved, and every other library's answer is checked against it in that
library's own process ('exact', or 'close' within rel 1e-12). graph-tool runs
under the system Python (Debian's python3-graph-tool).

Then corvane_graph alone, each in a fresh process: summaries against
distances on Rome (medians of alternating calls), and the peak memory of
distances, summaries and iter_distances (the rise of the peak resident size
over the call: /proc/self/clear_refs resets the peak, VmHWM reads it).
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
AIMS = {"rome-all": 3.0, "gnm-all": 3.0, "grid-200": 3.0, "grid-closeness": 2.0}
CASES = {
    # case: (graph, weighted, sources (None: all, int: that many drawn), peers)
    "rome-all": ("rome", True, None, ["scipy", "networkit", "igraph", "graph-tool"]),
    "gnm-all": ("gnm", True, None, ["scipy", "networkit", "igraph", "graph-tool"]),
    "grid-200": ("grid", True, 200, ["scipy", "networkit", "igraph"]),
    "grid-closeness": ("grid", False, None, ["networkit", "igraph"]),
}
PEER_PYTHON = {"graph-tool": "/usr/bin/python3"}
GRID_SIDE = 316
GRID_REMOVED = 0.03


# ---------------------------------------------------------------- the graphs


def make_graph(name: str) -> dict[str, np.ndarray]:
    """Edge arrays u, v, w of a benchmark graph, with n (main process only)."""
    rng = np.random.default_rng(2026)
    if name == "rome":
        sys.path.insert(0, str(HERE))
        from graphs import rome

        edges = np.array(rome())
        ids, inverse = np.unique(edges[:, :2].astype(np.int64), return_inverse=True)
        u, v = inverse.reshape(-1, 2).T
        w, n = edges[:, 2], len(ids)
    elif name == "gnm":
        import networkx as nx

        n = 2000
        u, v = np.array(list(nx.gnm_random_graph(n, 8000, seed=1).edges())).T
        w = rng.uniform(1.0, 100.0, len(u))
    else:
        side = GRID_SIDE
        n = side * side
        nodes = np.arange(n).reshape(side, side)
        u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
        v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
        kept = rng.random(len(u)) >= GRID_REMOVED
        u, v = u[kept], v[kept]
        w = rng.uniform(1.0, 100.0, len(u))
    return dict(zip("uvw", simple_graph(u, v, w, n)), n=np.array(n))


def simple_graph(u, v, w, n):
    """Each unordered pair once, with its smallest weight; self-loops dropped."""
    a, b = np.minimum(u, v).astype(np.int64), np.maximum(u, v).astype(np.int64)
    keep = a != b
    a, b, w = a[keep], b[keep], np.asarray(w, dtype=float)[keep]
    order = np.lexsort((w, a * n + b))
    a, b, w = a[order], b[order], w[order]
    first = np.r_[True, (a[1:] != a[:-1]) | (b[1:] != b[:-1])]
    return a[first], b[first], w[first]


# ---------------------------------------------------------------- the libraries
# Each takes (u, v, w or None, n) and returns (build, query): build() makes the
# library's graph, query(graph, sources) the answer (sources None: all nodes).


def corvane_graph_lib(u, v, w, n, closeness):
    from corvane_graph import Graph

    def build():
        return Graph(u, v, w, num_nodes=n)

    if closeness:
        def query(graph, sources):
            result = graph.summaries(sources)
            return np.column_stack((result["reached"].astype(float), result["total"]))
    else:
        def query(graph, sources):
            return graph.distances(sources)
    return build, query


def scipy_lib(u, v, w, n, closeness):
    from scipy.sparse import csr_array
    from scipy.sparse.csgraph import dijkstra

    def build():
        weights = np.ones(len(u)) if w is None else w
        # Both directions stored: directed search on them is scipy's fastest undirected way.
        return csr_array((np.r_[weights, weights], (np.r_[u, v], np.r_[v, u])), shape=(n, n))

    def query(graph, sources):
        return dijkstra(graph, directed=True, indices=sources, unweighted=w is None)

    return build, query


def networkit_lib(u, v, w, n, closeness):
    import networkit as nk

    def build():
        graph = nk.Graph(n, weighted=w is not None, directed=False)
        graph.addEdges((u.astype(np.uint64), v.astype(np.uint64)) if w is None
                       else (w, (u.astype(np.uint64), v.astype(np.uint64))))
        return graph

    if closeness:
        def query(graph, sources):
            return np.array(nk.centrality.Closeness(graph, True, nk.centrality.ClosenessVariant.GENERALIZED)
                            .run().scores())
    else:
        def query(graph, sources):
            search = nk.distance.APSP(graph) if sources is None else nk.distance.SPSP(graph, sources.tolist())
            return unreached_as_inf(np.asarray(search.run().getDistances(asarray=True), dtype=np.float64))
    return build, query


def igraph_lib(u, v, w, n, closeness):
    import igraph

    def build():
        graph = igraph.Graph(n=n, edges=list(zip(u.tolist(), v.tolist())))
        if w is not None:
            graph.es["weight"] = w.tolist()
        return graph

    if closeness:
        def query(graph, sources):
            return np.array(graph.closeness(), dtype=float)
    else:
        def query(graph, sources):
            return np.array(graph.distances(source=None if sources is None else sources.tolist(),
                                            weights=None if w is None else "weight"), dtype=np.float64)
    return build, query


def graph_tool_lib(u, v, w, n, closeness):
    import graph_tool
    from graph_tool.topology import shortest_distance

    def build():
        graph = graph_tool.Graph(directed=False)
        graph.add_vertex(n)
        weight = graph.new_edge_property("double")
        graph.add_edge_list(np.column_stack((u, v, w)), eprops=[weight])
        return graph, weight

    def query(built, sources):
        graph, weight = built
        if sources is None:
            # get_2d_array: row j holds every source's length to node j.
            lengths = shortest_distance(graph, weights=weight).get_2d_array(range(n)).T
        else:
            lengths = np.array([shortest_distance(graph, source=s, weights=weight).a for s in sources])
        return unreached_as_inf(np.ascontiguousarray(lengths, dtype=np.float64))

    return build, query


LIBS = {"corvane_graph": corvane_graph_lib, "scipy": scipy_lib, "networkit": networkit_lib,
        "igraph": igraph_lib, "graph-tool": graph_tool_lib}


def unreached_as_inf(lengths: np.ndarray) -> np.ndarray:
    lengths[lengths == np.finfo(np.float64).max] = np.inf
    return lengths


# ---------------------------------------------------------------- one library, one case


def worker(case: str, lib: str, data: Path, repeat: int, budget: float) -> dict:
    graph_name, weighted, _, _ = CASES[case]
    closeness = case == "grid-closeness"
    arrays = np.load(data / f"{graph_name}.npz")
    u, v, n = arrays["u"], arrays["v"], int(arrays["n"])
    w = arrays["w"] if weighted else None
    sources = np.load(data / f"{case}-sources.npy") if (data / f"{case}-sources.npy").exists() else None
    try:
        build, query = LIBS[lib](u, v, w, n, closeness)
    except ImportError as error:
        return {"skipped": f"not installed ({error})"}
    start = time.perf_counter()
    graph = build()
    built = time.perf_counter() - start
    if closeness:  # a warm-up on a small grid: one call here takes a minute or more
        small = {"u": np.arange(99), "v": np.arange(1, 100), "w": None, "n": 100}
        small_build, _ = LIBS[lib](**small, closeness=True)
        query(small_build(), None)
    else:
        query(graph, sources)
    calls = []
    while len(calls) < repeat and sum(calls) < budget:
        start = time.perf_counter()
        answer = query(graph, sources)
        calls.append(time.perf_counter() - start)
    report = {"median": statistics.median(calls), "runs": len(calls), "build": built}
    if lib == "corvane_graph":
        np.save(data / f"{case}-answer.npy", answer)
        report["check"] = "baseline"
    else:
        report["check"] = check(np.load(data / f"{case}-answer.npy"), answer, lib if closeness else None, n)
    return report


def check(ours: np.ndarray, theirs: np.ndarray, closeness_of: str | None, n: int) -> str:
    if closeness_of:  # ours holds (reached, total) per node: the peer's closeness from them
        reached, total = ours[:, 0] - 1, ours[:, 1]
        with np.errstate(divide="ignore", invalid="ignore"):
            ours = reached / total
            if closeness_of == "networkit":  # generalized: scaled by the share of nodes reached
                ours = np.where(total > 0, ours * reached / (n - 1), 0.0)
    if ours.shape != theirs.shape:
        return f"DIFFERENT (shape {theirs.shape}, ours {ours.shape})"
    if np.array_equal(ours, theirs, equal_nan=True):
        return "exact"
    if np.allclose(theirs, ours, rtol=1e-12, atol=0, equal_nan=True):
        return f"close ({int(np.sum(ours != theirs))} differ in the last bits)"
    bad = np.argwhere(~np.isclose(theirs, ours, rtol=1e-12, atol=0, equal_nan=True))
    first = tuple(bad[0])
    return f"DIFFERENT ({len(bad)} entries, e.g. {first}: {theirs[first]!r} vs ours {ours[first]!r})"


# ---------------------------------------------------------------- corvane_graph alone


def peak_rise(call) -> tuple[object, int]:
    """call()'s result and the rise of the peak resident size over it, in bytes."""
    Path("/proc/self/clear_refs").write_text("5")  # the peak (VmHWM) := the current size
    before = status_bytes("VmRSS")
    result = call()
    return result, status_bytes("VmHWM") - before


def status_bytes(field: str) -> int:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(field)


def own_worker(task: str, data: Path, repeat: int) -> dict:
    from corvane_graph import Graph

    graph_name = "rome" if task.startswith("rome") else "grid"
    arrays = np.load(data / f"{graph_name}.npz")
    graph = Graph(arrays["u"], arrays["v"], arrays["w"], num_nodes=int(arrays["n"]))
    graph.distances([0])  # the pool and the searches' memory, outside the figures
    graph.summaries([0])
    n = graph.num_nodes
    if task == "rome-summaries":
        times: dict[str, list[float]] = {"distances": [], "summaries": []}
        for _ in range(repeat):
            for name, spent in times.items():
                start = time.perf_counter()
                getattr(graph, name)()
                spent.append(time.perf_counter() - start)
        return {name: statistics.median(values) for name, values in times.items()}
    if task == "rome-memory":
        _, rise_distances = peak_rise(graph.distances)
        _, rise_summaries = peak_rise(graph.summaries)
        return {"n": n, "output": n * n * 8, "graph": graph_bytes(graph),
                "distances": rise_distances, "summaries": rise_summaries}
    # grid-blocks: every source, cutoff a tenth of the diameter (estimated by a double sweep)
    far = int(np.argmax(graph.distances([0])[0]))
    diameter = float(graph.summaries([far])["farthest"][0])
    cutoff = diameter / 10

    def stream():
        reached = 0
        for _, block in graph.iter_distances(cutoff=cutoff):
            reached += int(np.count_nonzero(np.isfinite(block)))
        return reached

    start = time.perf_counter()
    reached, rise = peak_rise(stream)
    return {"n": n, "diameter": diameter, "cutoff": cutoff, "seconds": time.perf_counter() - start,
            "rise": rise, "peak": status_bytes("VmHWM"), "reached": reached}


def graph_bytes(graph) -> int:
    return sum(array.nbytes for array in graph.__reduce__()[1][:4] if array is not None)


# ---------------------------------------------------------------- the main process


def spawn(args: list[str], python: str = sys.executable) -> dict:
    if not os.path.exists(python):
        return {"skipped": f"not installed ({python} missing)"}
    done = subprocess.run([python, str(Path(__file__).resolve()), *args], capture_output=True, text=True,
                          check=False)
    if done.returncode != 0:
        return {"error": (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[-1]}
    return json.loads(done.stdout.strip().splitlines()[-1])


def compare(cases: list[str], libs: list[str], data: Path, repeat: int, budget: float) -> bool:
    print(f"{'case':16}{'library':15}{'median s':>10}{'build s':>9}{'runs':>5}  {'ours x':>7}  answer")
    failed = False
    summary = []
    for case in cases:
        _, _, sources, peers = CASES[case]
        if isinstance(sources, int):
            n = int(np.load(data / f"{CASES[case][0]}.npz")["n"])
            np.save(data / f"{case}-sources.npy", np.random.default_rng(7).choice(n, sources, replace=False))
        ours = None
        best = None
        for lib in ["corvane_graph", *[peer for peer in peers if peer in libs]]:
            common = ["--repeat", str(repeat), "--budget", str(budget), "--data", str(data)]
            report = spawn(["--worker", case, lib, *common], PEER_PYTHON.get(lib, sys.executable))
            if "median" not in report:
                print(f"{case:16}{lib:15}{report.get('skipped') or 'error: ' + report['error']}")
                failed |= "error" in report
                continue
            if lib == "corvane_graph":
                ours = report["median"]
            elif best is None or report["median"] < best[1]:
                best = (lib, report["median"])
            ratio = f"{report['median'] / ours:.2f}x" if ours else "-"
            print(f"{case:16}{lib:15}{report['median']:>10.4f}{report['build']:>9.4f}{report['runs']:>5}"
                  f"  {ratio:>7}  {report['check']}", flush=True)
            failed |= report["check"].startswith("DIFFERENT")
        if ours and best:
            summary.append(f"{case}: {best[1] / ours:.2f}x the best peer ({best[0]}), aim >= {AIMS[case]:.1f}x")
    print("\n".join(["", "against the aims:", *summary]))
    return failed


def own_figures(data: Path, repeat: int) -> None:
    rome = spawn(["--own", "rome-summaries", "--repeat", str(max(repeat, 5)), "--data", str(data)])
    if "distances" in rome:
        ratio = rome["distances"] / rome["summaries"]
        print(f"\nRome, all sources: distances {rome['distances']:.4f} s, summaries {rome['summaries']:.4f} s "
              f"(medians of {max(repeat, 5)}, alternating): summaries {ratio:.2f}x faster, aim >= 1.5x")
    memory = spawn(["--own", "rome-memory", "--data", str(data)])
    if "output" in memory:
        mib = 2**20
        print(f"Rome, peak rise over one call: distances {memory['distances'] / mib:.1f} MiB for an output of "
              f"{memory['output'] / mib:.1f} MiB ({memory['distances'] / memory['output']:.3f}x, aim <= 1.1x; "
              f"graph {memory['graph'] / mib:.2f} MiB); summaries {memory['summaries'] / 2**10:.0f} KiB "
              f"({memory['summaries'] / memory['n']:.1f} bytes per node: O(n))")
    blocks = spawn(["--own", "grid-blocks", "--data", str(data)])
    if "peak" in blocks:
        print(f"grid ({blocks['n']:,} nodes), iter_distances over every source with cutoff "
              f"{blocks['cutoff']:.1f} (diameter ~{blocks['diameter']:.0f} / 10): {blocks['seconds']:.1f} s, "
              f"{blocks['reached']:,} lengths within it; peak rise {blocks['rise'] / 2**20:.0f} MiB, "
              f"process peak {blocks['peak'] / 2**20:.0f} MiB (aim < 1024 MiB)")
    for report in (rome, memory, blocks):
        if "error" in report:
            print("error:", report["error"])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--libs", default="scipy,networkit,igraph,graph-tool")
    parser.add_argument("--repeat", type=int, default=5, help="timed calls after the warm-up (default 5)")
    parser.add_argument("--budget", type=float, default=30.0,
                        help="no further timed calls once they add up to this (default 30 s)")
    parser.add_argument("--no-memory", action="store_true", help="only the comparison")
    parser.add_argument("--data", type=Path, help=argparse.SUPPRESS)
    parser.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    parser.add_argument("--own", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        print(json.dumps(worker(*args.worker, args.data, args.repeat, args.budget)))
        return 0
    if args.own:
        print(json.dumps(own_worker(args.own, args.data, args.repeat)))
        return 0
    cases = [case for case in args.cases.split(",") if case]
    with tempfile.TemporaryDirectory(prefix="graph-compare-") as folder:
        data = Path(folder)
        for name in {CASES[case][0] for case in cases} | ({"rome", "grid"} if not args.no_memory else set()):
            np.savez(data / f"{name}.npz", **make_graph(name))
        print(f"{os.cpu_count()} cores; corvane_graph, NetworKit and graph-tool search in parallel, "
              "scipy and igraph on one core")
        failed = compare(cases, args.libs.split(","), data, args.repeat, args.budget)
        if not args.no_memory:
            own_figures(data, args.repeat)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
