"""Seeded edge lists and an independent oracle for the corvane_graph tests.

The oracle merges parallel edges in a plain dict (smallest weight wins) and
asks scipy.sparse.csgraph.dijkstra, so it shares nothing with the package's
own numpy build of the compact graph.
"""

from __future__ import annotations

import zlib
from dataclasses import dataclass

import numpy as np
from scipy.sparse import csr_array
from scipy.sparse.csgraph import dijkstra

# The environment of child processes: the current folder off sys.path, so that
# they import the installed corvane_graph (or the sanitized build's, through
# PYTHONPATH) and never the source tree, which has no native module.
INSTALLED = {"PYTHONSAFEPATH": "1"}


@dataclass(frozen=True)
class Case:
    """A random graph: `used` nodes carry the edges; `spare` more exist only with num_nodes."""

    name: str
    used: int
    edges: int
    directed: bool = False
    weighted: bool = True
    parallel: bool = False  # a fifth of the edges named again with other weights
    spare: int | None = None  # None: ids scattered over 0..2**32-1, nodes are the ids used
    ties: bool = False  # small integer weights, zeros included: many equal and zero lengths
    seed: int = 0


CASES = [
    Case("undirected", 300, 900),
    Case("directed", 300, 900, directed=True),
    Case("undirected-unweighted", 300, 700, weighted=False),
    Case("directed-unweighted", 300, 900, directed=True, weighted=False),
    Case("parallel", 200, 600, parallel=True),
    Case("parallel-directed", 200, 600, directed=True, parallel=True),
    Case("parallel-unweighted", 200, 600, weighted=False, parallel=True),
    Case("isolated", 250, 500, spare=60),
    Case("isolated-directed-unweighted", 250, 600, directed=True, weighted=False, spare=40),
    Case("components", 400, 260),
    Case("ties-and-zeros", 200, 500, ties=True),
    Case("ties-directed", 200, 700, directed=True, ties=True, parallel=True),
]


@dataclass
class Edges:
    u: np.ndarray
    v: np.ndarray
    weight: np.ndarray | None
    num_nodes: int | None
    nodes: np.ndarray  # the node ids in increasing order: the rows' order


def edges_of(case: Case) -> Edges:
    rng = np.random.default_rng([case.seed, zlib.crc32(case.name.encode())])
    u = rng.integers(0, case.used, case.edges)
    v = rng.integers(0, case.used, case.edges)
    if case.ties:
        weight = rng.integers(0, 4, case.edges).astype(float)
    else:
        weight = rng.uniform(0.5, 10.0, case.edges)
    if case.parallel:
        again = rng.choice(case.edges, case.edges // 5)
        flip = rng.random(len(again)) < 0.5  # the same pair, named either way round
        u, v = (np.concatenate((u, np.where(flip, v[again], u[again]))),
                np.concatenate((v, np.where(flip, u[again], v[again]))))
        weight = np.concatenate((weight, rng.uniform(0.0, 12.0, len(again))))
    if case.spare is None:
        ids = np.sort(rng.choice(2**32, case.used, replace=False))
        u, v = ids[u], ids[v]
        nodes = np.unique(np.concatenate((u, v)))
        num_nodes = None
    else:
        num_nodes = case.used + case.spare
        nodes = np.arange(num_nodes)
    return Edges(u, v, weight if case.weighted else None, num_nodes, nodes)


def oracle(edges: Edges, directed: bool, sources=None, cutoff: float | None = None) -> np.ndarray:
    """Lengths from each source id (None: every node) to every node, from scipy."""
    index = {int(node): i for i, node in enumerate(edges.nodes)}
    weights = edges.weight if edges.weight is not None else np.ones(len(edges.u))
    best: dict[tuple[int, int], float] = {}
    for a, b, w in zip(edges.u.tolist(), edges.v.tolist(), weights.tolist()):
        for pair in [(index[a], index[b])] + ([] if directed else [(index[b], index[a])]):
            if pair[0] != pair[1]:
                best[pair] = min(best.get(pair, np.inf), w)
    n = len(edges.nodes)
    rows = [p[0] for p in best]
    cols = [p[1] for p in best]
    # csgraph takes a stored 0 as an edge of length 0 (a missing entry is no edge).
    matrix = csr_array((np.array(list(best.values()), dtype=float), (rows, cols)), shape=(n, n))
    indices = None if sources is None else [index[int(s)] for s in sources]
    if indices == []:
        return np.empty((0, n))
    return dijkstra(matrix, directed=True, indices=indices, unweighted=edges.weight is None,
                    limit=np.inf if cutoff is None else cutoff).reshape(-1, n)


def graph_of(edges: Edges, directed: bool):
    from corvane_graph import Graph

    return Graph(edges.u, edges.v, edges.weight, directed=directed, num_nodes=edges.num_nodes)
