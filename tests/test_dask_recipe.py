"""The Dask recipe in examples/: one call per connected component on a
LocalCluster of two worker processes gives what one direct call gives."""
import pathlib
import random
import sys

import corvane
import pytest
from conftest import SANITIZED, random_edges

pytest.importorskip("dask.distributed")
pytestmark = pytest.mark.skipif(SANITIZED, reason="worker processes would not carry the sanitizer runtime")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import dask_components as recipe


def several_components(seed=5):
    """Random components of assorted sizes (a lone edge and a self-loop among them), ids scattered."""
    rng = random.Random(seed)
    ids = rng.sample(range(2**32), 400)
    edges, start = [], 0
    for size in (120, 90, 60, 30, 2, 1):
        nodes = ids[start:start + size]
        start += size
        edges += random_edges(rng, nodes, size, lambda r: r.uniform(1, 50), spanning_tree=True)
    rng.shuffle(edges)
    return edges


def test_components_on_a_local_cluster_match_one_direct_call():
    from dask.distributed import Client, LocalCluster

    edges = several_components()
    components = recipe.split_components(edges)
    assert [len(c) for c in components] == sorted(map(len, components), reverse=True)
    assert sorted(edge for component in components for edge in component) == sorted(edges)

    whole = corvane.all_pairs_dijkstra_path_length(edges)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client:
        summaries = recipe.on_cluster(client, components)
        # The full results too, gathered and merged, equal the direct call.
        rows = client.gather(client.map(corvane.all_pairs_dijkstra_path_length, components))
        workers = client.run(lambda: __import__("os").getpid())
    assert len(set(workers.values())) == 2

    merged = {source: row for result in rows for source, row in result.items()}
    assert merged == whole
    assert len(summaries) == 6
    assert [s.nodes for s in summaries] == [120, 90, 60, 30, 2, 1]
    assert summaries[-1] == recipe.Summary(1, 0, None)
    assert recipe.merge(summaries) == recipe.summarise(whole)
