"""The Dask recipe in examples/: one call per connected component on a
LocalCluster of two worker processes gives what one direct call gives; and
the README's Dask snippet and closeness formula, as a new user takes them."""
import pathlib
import random
import sys

import corvane
import pytest
from conftest import SANITIZED, random_edges

pytest.importorskip("dask.distributed")
pytestmark = pytest.mark.skipif(SANITIZED, reason="worker processes would not carry the sanitizer runtime")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples"))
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


README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


@pytest.mark.skipif(not README.exists(), reason="the source tree's README is not here")
def test_the_readme_dask_snippet_runs_as_a_script(tmp_path):
    """Pasted into a script, as a new user would: a local cluster of worker processes and an edge file."""
    import subprocess

    pq = pytest.importorskip("pyarrow.parquet")
    section = README.read_text().split("## One large graph on a Dask cluster", 1)[1]
    snippet = section.split("```python\n", 1)[1].split("```", 1)[0]
    (tmp_path / "roads.gr").write_text("p sp 4 4\na 1 2 1.5\na 2 3 2.0\na 3 4 4.0\na 4 1 1.0\n")
    (tmp_path / "script.py").write_text(snippet)
    result = subprocess.run([sys.executable, "-P", "script.py"], cwd=tmp_path, capture_output=True, text=True,
                            timeout=180, check=False)
    assert result.returncode == 0, result.stderr
    # 4 nodes on a cycle, all within the cutoff of 5,000: 16 rows.
    assert pq.read_table(tmp_path / "lengths").num_rows == 16


@pytest.mark.skipif(not README.exists(), reason="the source tree's README is not here")
def test_the_readme_closeness_formula_is_networkx_closeness():
    import re

    import networkx as nx
    import numpy as np

    from corvane_graph import Graph

    formula = re.search(r"networkx's closeness\s+\(`wf_improved=False`\) is `([^`]+)`", README.read_text()).group(1)
    graph = Graph([0, 1, 3], [1, 2, 3], [1.0, 2.0, 1.0])  # 3 alone, with a self-loop
    summary = graph.summaries()
    with np.errstate(all="raise"):
        value = eval(formula, {"np": np}, {"reached": summary["reached"], "total": summary["total"]})
    g = nx.Graph()
    g.add_weighted_edges_from([(0, 1, 1.0), (1, 2, 2.0)])
    g.add_node(3)
    want = nx.closeness_centrality(g, distance="weight", wf_improved=False)
    assert value.tolist() == pytest.approx([want[node] for node in range(4)])
