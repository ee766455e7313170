"""corvane_graph.dask on a real LocalCluster of two worker processes: the Parquet
rows and the summaries against the single-machine answers, the centralities
against networkx, a lost worker, a second run, bad input and the command."""
import json
import math
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from conftest import SANITIZED

pytest.importorskip("dask.distributed")
pq = pytest.importorskip("pyarrow.parquet")
pytest.importorskip("pandas")
pytestmark = pytest.mark.skipif(SANITIZED, reason="worker processes would not carry the sanitizer runtime")

from corvane_graph import Graph
from corvane_graph import dask as cd


@pytest.fixture(scope="module")
def client():
    import dask
    from dask.distributed import Client, LocalCluster

    # The workers inherit this process's environment: leave the pool's size to them.
    with pytest.MonkeyPatch.context() as patch:
        patch.delenv("CORVANE_NUM_THREADS", raising=False)
        patch.delenv("CORVANE_THREADS", raising=False)
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
    # A killed worker's nanny is closed if no worker of its name is back after this
    # delay from its loss; a restart later in the module must not fall into it.
    with dask.config.set({"distributed.deploy.lost-worker-timeout": "1h"}), cluster, Client(cluster) as client:
        yield client


def random_graph(seed, nodes=120, edges=300, directed=False, weighted=True):
    """Scattered ids, parallel edges, self-loops, a few isolated nodes (num_nodes-free: ids that occur)."""
    rng = np.random.default_rng(seed)
    ids = rng.choice(2**32 - 1, nodes, replace=False)
    u, v = ids[rng.integers(0, nodes - 5, edges)], ids[rng.integers(0, nodes - 5, edges)]
    # Isolated nodes appear through self-loops only.
    u = np.concatenate([u, ids[-5:]])
    v = np.concatenate([v, ids[-5:]])
    weight = np.round(rng.uniform(0.5, 10.0, len(u)), 1) if weighted else None
    return Graph(u, v, weight, directed=directed)


def expected_rows(graph, sources, cutoff):
    """(source, target, length) of the reached pairs, from one `distances` call."""
    ids = np.asarray(graph.nodes if sources is None else sources)
    dense = graph.distances(sources, cutoff=cutoff)
    row, column = np.nonzero(np.isfinite(dense))
    return ids[row].astype(np.uint32), np.asarray(graph.nodes)[column].astype(np.uint32), dense[row, column]


def sorted_rows(source, target, length):
    order = np.lexsort((length, target, source))
    return source[order], target[order], length[order]


def folder_names(folder):
    return sorted(os.listdir(folder))


CASES = {
    "undirected, weighted, all sources": {"directed": False, "weighted": True, "sources": None, "cutoff": None},
    "directed, cutoff, sources repeated": {"directed": True, "weighted": True, "sources": "some", "cutoff": "a length"},
    "unweighted, cutoff 2": {"directed": False, "weighted": False, "sources": None, "cutoff": 2.0},
}


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("as_url", [False, True], ids=["folder", "file-url"])
def test_parquet_rows_equal_distances(client, tmp_path, case, as_url):
    spec = CASES[case]
    graph = random_graph(3, directed=spec["directed"], weighted=spec["weighted"])
    nodes = np.asarray(graph.nodes)
    sources = None
    if spec["sources"] == "some":
        rng = np.random.default_rng(4)
        sources = rng.choice(nodes, 40)  # any order, repeats likely
        sources = np.concatenate([sources, sources[:3]])
    cutoff = spec["cutoff"]
    if cutoff == "a length":  # a length that occurs: the pairs at exactly the cutoff stay
        whole = graph.distances(sources)
        cutoff = float(np.median(whole[np.isfinite(whole) & (whole > 0)]))
    folder = tmp_path / "lengths"
    output = cd.distances_to_parquet(graph, ("file://" if as_url else "") + str(folder), sources=sources,
                                     cutoff=cutoff, client=client, rows=7, row_group_rows=64)

    table = pq.read_table(folder)
    assert table.schema.names == ["source", "target", "length"]
    assert [str(t) for t in table.schema.types] == ["uint32", "uint32", "double"]
    got = sorted_rows(*(table.column(name).to_numpy() for name in ("source", "target", "length")))
    want = sorted_rows(*expected_rows(graph, sources, cutoff))
    for got_column, want_column in zip(got, want):
        np.testing.assert_array_equal(got_column, want_column)
    assert output.rows == table.num_rows

    # One file per block of 7 sources, in block order, each in source order with full row groups.
    count = len(nodes if sources is None else sources)
    assert len(output.files) == -(-count // 7)
    mark = json.loads((folder / "_SUCCESS").read_text())
    assert mark["rows"] == output.rows and mark["cutoff"] == cutoff
    run = mark["run"]
    assert [os.path.basename(f) for f in output.files] == [f"part-{i:05d}-{run}.parquet"
                                                           for i in range(len(output.files))]
    assert all(f.startswith("file://") == as_url for f in output.files)
    order = np.asarray(nodes if sources is None else sources, dtype=np.uint32)
    for number, file in enumerate(output.files):
        part = pq.ParquetFile(file.removeprefix("file://"))
        groups = [part.metadata.row_group(i).num_rows for i in range(part.num_row_groups)]
        assert all(g == 64 for g in groups[:-1]) and 0 < groups[-1] <= 64
        assert sum(groups) == part.metadata.num_rows
        runs = part.read().column("source").to_numpy()
        runs = runs[np.r_[True, runs[1:] != runs[:-1]]]
        block = order[7 * number:7 * number + 7]
        np.testing.assert_array_equal(runs, block[np.r_[True, block[1:] != block[:-1]]])
    assert folder_names(folder) == sorted([os.path.basename(f) for f in output.files] + ["_SUCCESS"])


def test_second_run_is_refused_or_replaces(client, tmp_path):
    graph = random_graph(8)
    folder = tmp_path / "lengths"
    first = cd.distances_to_parquet(graph, str(folder), client=client, rows=10)
    before = {name: (folder / name).read_bytes() for name in folder_names(folder)}

    with pytest.raises(FileExistsError, match="overwrite=True"):
        cd.distances_to_parquet(graph, str(folder), client=client, rows=10)
    assert {name: (folder / name).read_bytes() for name in folder_names(folder)} == before

    # Fewer, larger files and a cutoff: nothing of the first run may remain.
    second = cd.distances_to_parquet(graph, str(folder), client=client, rows=50, cutoff=4.0, overwrite=True)
    assert len(second.files) < len(first.files)
    assert pq.read_table(folder).num_rows == second.rows == len(expected_rows(graph, None, 4.0)[0])
    assert folder_names(folder) == sorted([os.path.basename(f) for f in second.files] + ["_SUCCESS"])

    # A file it did not write: refused even with overwrite, and kept.
    (folder / "notes.txt").write_text("mine")
    with pytest.raises(FileExistsError, match="notes.txt"):
        cd.distances_to_parquet(graph, str(folder), client=client, overwrite=True)
    assert (folder / "notes.txt").read_text() == "mine"
    assert pq.read_table(folder, ignore_prefixes=[".", "_", "notes"]).num_rows == second.rows


def read_rows(folder):
    table = pq.read_table(folder)
    return sorted_rows(*(table.column(name).to_numpy() for name in ("source", "target", "length")))


def assert_rows(folder, graph, sources, cutoff):
    for got_column, want_column in zip(read_rows(folder), sorted_rows(*expected_rows(graph, sources, cutoff))):
        np.testing.assert_array_equal(got_column, want_column)


@pytest.mark.parametrize("foreign", ["part-7.parquet", "part-00000.parquet", "_SUCCESS"])
def test_files_named_like_ours_are_foreign(client, tmp_path, foreign):
    graph = random_graph(8)
    folder = tmp_path / "lengths"
    cd.distances_to_parquet(graph, str(folder), client=client, rows=30)
    before = {name: (folder / name).read_bytes() for name in folder_names(folder)}
    # Another tool's file beside a finished run of ours, and alone in a folder.
    (folder / foreign).write_bytes(b"")
    (tmp_path / "theirs").mkdir()
    (tmp_path / "theirs" / foreign).write_bytes(b"")
    for target in (folder, tmp_path / "theirs"):
        for options in ({}, {"overwrite": True}, {"resume": True}):
            with pytest.raises(FileExistsError, match=foreign):
                cd.distances_to_parquet(graph, str(target), client=client, **options)
    assert {name: (folder / name).read_bytes() for name in folder_names(folder)} == {**before, foreign: b""}
    assert folder_names(tmp_path / "theirs") == [foreign]


def test_two_runs_at_once_into_one_folder(client, tmp_path):
    graph = grid(30)
    folder = tmp_path / "lengths"
    outcomes = {}
    start = threading.Barrier(2)

    def run(cutoff):
        start.wait()
        try:
            outcomes[cutoff] = cd.distances_to_parquet(graph, str(folder), cutoff=cutoff, client=client, rows=30)
        except FileExistsError as error:
            outcomes[cutoff] = error

    threads = [threading.Thread(target=run, args=(cutoff,)) for cutoff in (None, 25.0)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    refused = [cutoff for cutoff, outcome in outcomes.items() if isinstance(outcome, FileExistsError)]
    assert len(outcomes) == 2 and len(refused) == 1, outcomes
    (winner,) = set(outcomes) - set(refused)
    assert_rows(folder, graph, None, winner)
    assert folder_names(folder) == sorted([os.path.basename(f) for f in outcomes[winner].files] + ["_SUCCESS"])


def test_a_run_that_beats_is_not_taken_over_and_one_that_stopped_is(client, tmp_path):
    from corvane_graph.dask import _folder, _session

    graph = random_graph(8)
    folder = tmp_path / "lengths"
    holder = _session.Session(client, str(folder))  # a run between its claim and its end
    holder.claim({"run": "0123456789ab", "graph": "", "sources": "", "count": 0, "cutoff": None, "rows": 1,
                  "blocks": 0, "width": 5, "row_group_rows": 64}, rows_given=True, overwrite=False, resume=False)
    first = (folder / _folder.BEAT).read_bytes()
    wait_for(lambda: (folder / _folder.BEAT).read_bytes() != first)
    with pytest.raises(FileExistsError, match="another run now"):
        cd.distances_to_parquet(graph, str(folder), client=client, overwrite=True)

    holder._stop_beating()  # as a killed client: the lock stays, the beat stands still
    output = cd.distances_to_parquet(graph, str(folder), client=client, overwrite=True)
    assert_rows(folder, graph, None, None)
    assert folder_names(folder) == sorted([os.path.basename(f) for f in output.files] + ["_SUCCESS"])
    assert not _folder.holds(str(folder), holder.id)


def test_success_mark_is_json_with_null_for_no_cutoff(client, tmp_path):
    graph = random_graph(9)

    def strict(text):
        return json.loads(text, parse_constant=lambda name: pytest.fail(f"{name} is not JSON"))

    for cutoff in (math.inf, None, 3.0):
        folder = tmp_path / f"cutoff-{cutoff}"
        output = cd.distances_to_parquet(graph, str(folder), cutoff=cutoff, client=client)
        mark = strict((folder / "_SUCCESS").read_text())
        assert mark["cutoff"] == (3.0 if cutoff == 3.0 else None)
        assert (mark["rows"], mark["files"], mark["sources"]) == (output.rows, len(output.files), len(graph.nodes))


KILLED_RUN = """
import pickle, sys
from dask.distributed import Client
from corvane_graph import dask as cd

if __name__ == "__main__":
    graph = pickle.load(open(sys.argv[1], "rb"))
    with Client(sys.argv[2]) as client:
        cd.distances_to_parquet(graph, sys.argv[3], cutoff=25.0, client=client, rows=9)
"""


def wait_for(condition, seconds=60):
    """Polls `condition` until it holds; fails if it does not within `seconds`."""
    give_up = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < give_up, "not within the time allowed"
        time.sleep(0.02)


def test_a_killed_run_is_resumed_with_only_its_missing_parts(client, tmp_path):
    import pickle

    graph = grid(30)
    (tmp_path / "graph.pickle").write_bytes(pickle.dumps(graph))
    (tmp_path / "run.py").write_text(KILLED_RUN)
    folder = tmp_path / "lengths"
    child = subprocess.Popen([sys.executable, "-P", str(tmp_path / "run.py"), str(tmp_path / "graph.pickle"),
                              client.scheduler.address, str(folder)])
    try:
        wait_for(lambda: folder.exists() and sum(n.startswith("part-") for n in os.listdir(folder)) >= 3)
    finally:
        child.kill()
        child.wait(60)
    assert child.returncode == -signal.SIGKILL

    with pytest.raises(FileExistsError, match="resume=True"):
        cd.distances_to_parquet(graph, str(folder), cutoff=25.0, client=client, rows=9)
    for options, differs in [({"cutoff": 20.0, "rows": 9}, "cutoff"), ({"cutoff": 25.0, "rows": 10}, "rows"),
                             ({"cutoff": 25.0, "sources": np.asarray(graph.nodes)[:-1]}, "sources"),
                             ({"cutoff": 25.0, "graph": grid(29)}, "graph")]:
        with pytest.raises(ValueError, match=differs):
            cd.distances_to_parquet(options.pop("graph", graph), str(folder), client=client, resume=True, **options)
    kept = {name: os.stat(folder / name).st_mtime_ns for name in os.listdir(folder)
            if name.startswith("part-")}
    output = cd.distances_to_parquet(graph, str(folder), cutoff=25.0, client=client, resume=True)

    assert len(output.files) == 100
    assert_rows(folder, graph, None, 25.0)
    for name, stamp in kept.items():  # the parts found whole were not written again
        assert os.stat(folder / name).st_mtime_ns == stamp
    # The killed run's tasks still running give up, leaving nothing behind.
    wait_for(lambda: folder_names(folder) == sorted([os.path.basename(f) for f in output.files] + ["_SUCCESS"]))
    again = cd.distances_to_parquet(graph, str(folder), cutoff=25.0, client=client, resume=True)
    assert again == output  # a finished run: nothing to do


def test_no_sources_write_only_the_mark(client, tmp_path):
    graph = random_graph(6)
    output = cd.distances_to_parquet(graph, str(tmp_path / "none"), sources=[], client=client)
    assert output == (0, [])
    assert folder_names(tmp_path / "none") == ["_SUCCESS"]
    frame = cd.summaries(graph, sources=np.zeros(0, np.uint32), client=client)
    assert len(frame) == 0 and list(frame.columns) == ["reached", "total", "farthest", "harmonic"]


SUMMARY_CASES = [
    {"directed": False, "weighted": True, "cutoff": None, "sources": None},
    {"directed": True, "weighted": True, "cutoff": 6.5, "sources": "some"},
    {"directed": True, "weighted": False, "cutoff": None, "sources": None},
]


@pytest.mark.parametrize("spec", SUMMARY_CASES, ids=["undirected", "directed cutoff sources", "unweighted"])
def test_summaries_equal_single_machine(client, spec):
    graph = random_graph(11, directed=spec["directed"], weighted=spec["weighted"])
    sources = None
    if spec["sources"] == "some":
        sources = np.random.default_rng(2).choice(np.asarray(graph.nodes), 50)
    want = graph.summaries(sources, cutoff=spec["cutoff"])
    frame = cd.summaries(graph, sources=sources, cutoff=spec["cutoff"], client=client, rows=9)
    arrays = cd.summaries(graph, sources=sources, cutoff=spec["cutoff"], client=client, frame=False)
    ids = np.asarray(graph.nodes if sources is None else sources)
    np.testing.assert_array_equal(frame.index.to_numpy(), ids)
    np.testing.assert_array_equal(arrays["source"], ids)
    assert frame["reached"].dtype == np.uint64
    for name in ("reached", "total", "farthest", "harmonic"):
        # Each source's numbers come from the same engine whatever the block: equal to the last bit.
        np.testing.assert_array_equal(frame[name].to_numpy(), want[name])
        np.testing.assert_array_equal(arrays[name], want[name])


def networkx_graph(graph_args):
    import networkx as nx

    u, v, weight, directed = graph_args
    g = nx.DiGraph() if directed else nx.Graph()
    for a, b, w in zip(u.tolist(), v.tolist(), weight.tolist() if weight is not None else [1.0] * len(u)):
        if a != b and (not g.has_edge(a, b) or g[a][b]["weight"] > w):
            g.add_edge(a, b, weight=w)
    g.add_nodes_from(np.unique(np.concatenate([u, v])).tolist())
    return g


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
@pytest.mark.parametrize("weighted", [True, False], ids=["weighted", "unweighted"])
def test_centralities_match_networkx(client, directed, weighted):
    import networkx as nx

    rng = np.random.default_rng(21)
    # Two components and an isolated node: the Wasserman-Faust scaling matters.
    u = np.concatenate([rng.integers(0, 30, 70), rng.integers(30, 45, 30), [50]])
    v = np.concatenate([rng.integers(0, 30, 70), rng.integers(30, 45, 30), [50]])
    weight = np.round(rng.uniform(0.5, 5.0, len(u)), 2) if weighted else None
    graph = Graph(u, v, weight, directed=directed)
    g = networkx_graph((u, v, weight, directed))
    distance = "weight" if weighted else None

    for improved in (True, False):
        ours = cd.closeness_centrality(graph, wf_improved=improved, client=client, rows=8)
        theirs = nx.closeness_centrality(g, distance=distance, wf_improved=improved)
        assert ours.to_dict() == pytest.approx(theirs, rel=1e-12)
    harmonic = cd.harmonic_centrality(graph, client=client)
    assert harmonic.to_dict() == pytest.approx(nx.harmonic_centrality(g, distance=distance), rel=1e-12)

    some = np.asarray(graph.nodes)[[3, 0, 40]]
    partial = cd.closeness_centrality(graph, nodes=some, client=client)
    np.testing.assert_array_equal(partial.index.to_numpy(), some)

    # Eccentricity: networkx's own on a connected piece; inf where a node does not reach all.
    eccentricity = cd.eccentricity(graph, client=client)
    assert np.isinf(eccentricity.to_numpy()).all()
    square = [(0, 1), (1, 2), (2, 3), (3, 0), (1, 3)]
    su, sv = (np.array(side) for side in zip(*square))
    sw = np.array([1.0, 2.0, 3.0, 4.0, 2.5]) if weighted else None
    connected = Graph(su, sv, sw, directed=directed)
    if directed:
        su, sv, sw = np.r_[su, sv], np.r_[sv, su], (np.r_[sw, sw + 1] if weighted else None)
        connected = Graph(su, sv, sw, directed=True)
    want = nx.eccentricity(networkx_graph((su, sv, sw, directed)), weight=distance)
    assert cd.eccentricity(connected, client=client).to_dict() == pytest.approx(want, rel=1e-12)


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_centralities_on_labels_and_zero_lengths_equal_one_machine(client, directed):
    import networkx as nx

    import corvane_graph

    rng = np.random.default_rng(5)
    G = nx.DiGraph() if directed else nx.Graph()
    G.add_nodes_from(f"v{i}" for i in range(40))  # a few stay isolated
    for a, b in rng.integers(0, 36, (80, 2)):
        G.add_edge(f"v{a}", f"v{b}", weight=float(rng.integers(0, 4)))  # zero-length edges among them
    graph = Graph.from_networkx(G)
    some = ["v7", "v39", "v3", "v7"]
    for cutoff in (None, 2.0):
        for improved in (True, False):
            ours = cd.closeness_centrality(graph, wf_improved=improved, cutoff=cutoff, client=client, rows=8)
            np.testing.assert_array_equal(ours.to_numpy(), corvane_graph.closeness_centrality(
                graph, wf_improved=improved, cutoff=cutoff))
            assert list(ours.index) == list(G)
        harmonic = cd.harmonic_centrality(graph, sources=some, cutoff=cutoff, client=client, rows=3)
        np.testing.assert_array_equal(harmonic.to_numpy(),
                                      corvane_graph.harmonic_centrality(graph, sources=some, cutoff=cutoff))
        assert list(harmonic.index) == some
        eccentricity = cd.eccentricity(graph, nodes=some, cutoff=cutoff, client=client)
        np.testing.assert_array_equal(eccentricity.to_numpy(),
                                      corvane_graph.eccentricity(graph, sources=some, cutoff=cutoff))
    # networkx 3.x skips the pairs at length 0
    assert cd.harmonic_centrality(graph, client=client).to_dict() == pytest.approx(nx.harmonic_centrality(
        G, distance="weight"), rel=1e-12)
    with pytest.raises(TypeError, match="not both"):
        cd.closeness_centrality(graph, nodes=some, sources=some, client=client)
    with pytest.raises(ValueError, match="unknown source 'zz'"):
        cd.summaries(graph, sources=["v1", "zz"], client=client)
    with pytest.raises(TypeError, match="uint32 node ids"):
        cd.distances_to_parquet(graph, "never-written", client=client)


def whole_grid(side, seed, directed=False):
    """A road-like grid, 5% of its edges removed, whole weights 0..10 (zeros included)."""
    rng = np.random.default_rng(seed)
    nodes = np.arange(side * side).reshape(side, side)
    u = np.r_[nodes[:, :-1].ravel(), nodes[:-1].ravel()]
    v = np.r_[nodes[:, 1:].ravel(), nodes[1:].ravel()]
    if directed:
        u, v = np.r_[u, v], np.r_[v, u]
    keep = rng.random(len(u)) > 0.05
    return Graph(u[keep], v[keep], rng.integers(0, 11, int(keep.sum())).astype(float), directed=directed,
                 num_nodes=side * side)


def _refuse_builds():
    """On a worker: any hierarchy build raises (a worker must use the one scattered with the graph)."""
    import corvane_graph._hierarchy as hierarchy

    def refused(*args, **kwargs):
        raise RuntimeError("a worker built a hierarchy")

    hierarchy.build, hierarchy.saved_build = refused, getattr(hierarchy, "saved_build", hierarchy.build)


def _allow_builds():
    import corvane_graph._hierarchy as hierarchy

    hierarchy.build = getattr(hierarchy, "saved_build", hierarchy.build)


@pytest.mark.parametrize("directed", [False, True], ids=["undirected", "directed"])
def test_the_hierarchy_is_built_on_the_client_and_equals_dijkstra_on_the_workers(client, tmp_path, directed):
    import pyarrow.parquet as pq

    import corvane_graph

    # Blocks of 1,250 sources each: enough for "auto" to build on a worker that lacked one.
    fresh = {m: whole_grid(50, 31, directed) for m in ("auto", "hierarchy")}
    want = whole_grid(50, 31, directed)
    n = want.num_nodes
    client.run(_refuse_builds)
    try:
        for method, graph in fresh.items():
            for cutoff in (None, 40.0):
                got = cd.summaries(graph, cutoff=cutoff, client=client, rows=n // 2, frame=False, method=method)
                expected = want.summaries(cutoff=cutoff, method="dijkstra")
                for name in ("reached", "total", "farthest", "harmonic"):
                    np.testing.assert_array_equal(got[name].view(np.uint64), expected[name].view(np.uint64))
            assert graph.has_hierarchy  # built once, here
            for measure in ("closeness_centrality", "harmonic_centrality", "eccentricity"):
                ours = getattr(cd, measure)(graph, client=client, rows=n // 2, method=method).to_numpy()
                theirs = getattr(corvane_graph, measure)(want, method="dijkstra")
                np.testing.assert_array_equal(ours.view(np.uint64), theirs.view(np.uint64))
        graph = fresh["hierarchy"]
        sources = np.r_[np.arange(0, n, 2), [4, 4]]
        targets = np.array([n - 1, 0, 17, 17, n // 2], dtype=np.uint32)
        for given, method in ((None, "hierarchy"), (targets, "hierarchy"), (targets, "dijkstra")):
            folder = tmp_path / f"lengths-{method}-{given is None}"
            output = cd.distances_to_parquet(graph, str(folder), sources=sources, targets=given, cutoff=30.0,
                                             client=client, rows=n // 2, method=method)
            table = pq.read_table(folder)
            source, target, length = (table.column(c).to_numpy() for c in ("source", "target", "length"))
            dense = want.distances(sources, targets=given, cutoff=30.0, method="dijkstra")
            row, column = np.nonzero(np.isfinite(dense))  # row-major: source order, then targets order
            np.testing.assert_array_equal(source, sources[row])
            np.testing.assert_array_equal(target, (np.arange(n) if given is None else given)[column])
            np.testing.assert_array_equal(length.view(np.uint64), dense[row, column].view(np.uint64))
            assert output.rows == len(row)
    finally:
        client.run(_allow_builds)


def test_a_resumed_run_with_other_targets_is_refused_and_a_hierarchy_changes_no_fingerprint(client, tmp_path):
    from corvane_graph.dask._distances import fingerprint

    graph = whole_grid(12, 32)
    before = fingerprint(graph)
    graph.build_hierarchy()
    assert fingerprint(graph) == before
    folder = str(tmp_path / "lengths")
    cd.distances_to_parquet(graph, folder, targets=[1, 2], client=client, rows=50)
    with pytest.raises(ValueError, match="other targets"):
        cd.distances_to_parquet(graph, folder, targets=[2, 1], client=client, resume=True)


def test_pool_threads_follow_each_workers_thread_count(client):
    cd.summaries(random_graph(1), client=client)

    def pool():
        import corvane_graph._native

        return os.environ.get("CORVANE_NUM_THREADS"), corvane_graph._native.thread_count()

    assert set(client.run(pool).values()) == {("1", 1)}


def test_no_client_argument_uses_the_current_client(client):
    graph = random_graph(5)
    frame = cd.summaries(graph)  # the module's client is the current one
    np.testing.assert_array_equal(frame["total"].to_numpy(), graph.summaries()["total"])


def test_no_client_at_all_starts_a_local_cluster_and_says_so():
    # -P: the installed package, not a source folder in the working directory.
    result = subprocess.run([sys.executable, "-P", "-c", textwrap.dedent("""
        import warnings
        import numpy as np
        from corvane_graph import Graph
        from corvane_graph import dask as cd

        if __name__ == "__main__":
            graph = Graph([1, 2, 3], [2, 3, 4], [1.0, 2.0, 4.0])
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                frame = cd.summaries(graph)
            print(frame["total"].tolist())
            print([str(w.message) for w in caught if "Dask client" in str(w.message)])
            import multiprocessing
            print(multiprocessing.active_children())
    """)], capture_output=True, text=True, timeout=120, check=False)
    assert result.returncode == 0, result.stderr
    totals, messages, children = result.stdout.splitlines()[:3]
    assert totals == "[11.0, 9.0, 9.0, 17.0]"
    assert "no Dask client is running, so a local cluster" in messages
    assert children == "[]"  # the cluster it started is closed


def deadline(call, seconds=60):
    """Runs `call` in a thread; its exception, or a failure if it is still running after `seconds`."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as error:  # noqa: BLE001 - handed back to the test
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), f"still running after {seconds} s"
    return outcome.get("error")


BAD = {
    "path below a file": (lambda g, t: cd.distances_to_parquet(g, str(t / "file" / "out")),
                          (NotADirectoryError, FileExistsError), "file"),
    "negative cutoff": (lambda g, t: cd.distances_to_parquet(g, str(t / "out"), cutoff=-1.0), ValueError, "cutoff"),
    "NaN cutoff": (lambda g, t: cd.summaries(g, cutoff=math.nan), ValueError, "cutoff"),
    "unknown source": (lambda g, t: cd.distances_to_parquet(g, str(t / "out"), sources=[12345]),
                       ValueError, "12345"),
    "unknown summaries source": (lambda g, t: cd.summaries(g, sources=[7, 12345]), ValueError, "12345"),
    "float sources": (lambda g, t: cd.summaries(g, sources=[7.5]), TypeError, "integers"),
    "one source, not a sequence": (lambda g, t: cd.summaries(g, sources=7), TypeError, "sources"),
    "overwrite and resume": (lambda g, t: cd.distances_to_parquet(g, str(t / "out"), overwrite=True, resume=True),
                             ValueError, "resume"),
    "not a graph": (lambda g, t: cd.summaries([(1, 2, 1.0)]), TypeError, "Graph"),
    "rows 0": (lambda g, t: cd.distances_to_parquet(g, str(t / "out"), rows=0), ValueError, "rows"),
    "unknown method": (lambda g, t: cd.distances_to_parquet(g, str(t / "out"), method="astar"), ValueError, "method"),
    "method not a str": (lambda g, t: cd.summaries(g, method=1), TypeError, "method"),
    "unknown centrality method": (lambda g, t: cd.closeness_centrality(g, method="fast"), ValueError, "method"),
    "unknown harmonic method": (lambda g, t: cd.harmonic_centrality(g, method="fast"), ValueError, "method"),
    "unknown eccentricity method": (lambda g, t: cd.eccentricity(g, method="fast"), ValueError, "method"),
    "unknown target": (lambda g, t: cd.distances_to_parquet(g, str(t / "out"), targets=[8, 12345]),
                       ValueError, "12345"),
    "float targets": (lambda g, t: cd.distances_to_parquet(g, str(t / "out"), targets=[8.5]), TypeError, "integers"),
}


@pytest.mark.parametrize("case", BAD)
def test_bad_input_fails_on_the_client(client, tmp_path, case):
    call, kind, words = BAD[case]
    (tmp_path / "file").write_text("")
    graph = Graph([7, 8, 9], [8, 9, 10], [1.0, 1.0, 1.0])
    error = deadline(lambda: call(graph, tmp_path))
    assert isinstance(error, kind), repr(error)
    assert words in str(error)
    assert not (tmp_path / "out").exists()


EDGES = [(1, 2, 1.5), (2, 3, 2.0), (3, 1, 4.0), (3, 4, 0.5), (5, 6, 1.0)]
GR = "c a small graph\np sp 6 5\n" + "".join(f"a {a} {b} {w}\n" for a, b, w in EDGES)


@pytest.mark.parametrize("method", [[], ["--method", "hierarchy"]], ids=["auto", "hierarchy"])
def test_the_command_writes_the_folder(client, tmp_path, method):
    gr = tmp_path / "graph.gr"
    gr.write_text(GR)
    graph = Graph(*(np.array(column) for column in zip(*EDGES)))
    want = sorted_rows(*expected_rows(graph, None, 3.5))
    out = tmp_path / "out"
    result = subprocess.run(
        [sys.executable, "-P", "-m", "corvane_graph.dask", str(gr), str(out), "--cutoff", "3.5",
         "--scheduler", client.scheduler.address, "--rows", "2", *method],
        capture_output=True, text=True, timeout=120, check=False)
    assert result.returncode == 0, result.stderr
    assert f"wrote {len(want[0])} rows in 3 files" in result.stderr
    assert "5 distinct undirected edges, searched as 10 arcs" in result.stderr
    table = pq.read_table(out)
    got = sorted_rows(*(table.column(name).to_numpy() for name in ("source", "target", "length")))
    for got_column, want_column in zip(got, want):
        np.testing.assert_array_equal(got_column, want_column)


@pytest.mark.parametrize("form", ["gr", "gr with tabs", "csv with header", "csv without header", "parquet"])
def test_edge_files_read_as_given(tmp_path, form):
    import pyarrow as pa

    file = tmp_path / f"graph.{form.split()[0]}"
    if form == "gr":
        file.write_text(GR)
    elif form == "gr with tabs":
        file.write_text(GR.replace(" ", "\t"))
    elif form == "parquet":
        pq.write_table(pa.table({"from": [e[0] for e in EDGES], "to": [e[1] for e in EDGES],
                                 "w": [e[2] for e in EDGES]}), file)
    else:
        header = "u,v,weight\n" if form == "csv with header" else ""
        file.write_text(header + "".join(f"{a},{b},{w}\n" for a, b, w in EDGES))
    u, v, weight = cd.read_edges(str(file))
    assert list(zip(u.tolist(), v.tolist(), weight.tolist())) == EDGES


ODD_BUT_WELL_FORMED = {
    "csv with a byte order mark": ("graph.csv", b"\xef\xbb\xbf1,2,3\n2,3,4\n"),
    "csv header with a byte order mark": ("graph.csv", b"\xef\xbb\xbfu,v,w\n1,2,3\n2,3,4\n"),
    "gr with a byte order mark": ("graph.gr", b"\xef\xbb\xbfc roads\na 1 2 3\na 2 3 4\n"),
    "csv of quoted fields": ("graph.csv", b'"1","2","3"\n"2","3","4"\n'),
    "csv with CRLF and a blank line": ("graph.csv", b"u,v,w\r\n1,2,3\r\n\r\n2,3,4e0\r\n"),
    "csv with blank lines before its header": ("graph.csv", b"\n\r\nu,v,w\n1,2,3\n2,3,4\n"),
    "gr with CRLF and scientific weights": ("graph.gr", b"p sp 3 2\r\na 1 2 3e0\r\na 2 3 0.4E1\r\n"),
}


@pytest.mark.parametrize("case", ODD_BUT_WELL_FORMED)
def test_odd_but_well_formed_edge_files_lose_no_edge(tmp_path, case):
    name, data = ODD_BUT_WELL_FORMED[case]
    file = tmp_path / name
    file.write_bytes(data)
    u, v, weight = cd.read_edges(str(file))
    assert list(zip(u.tolist(), v.tolist(), weight.tolist())) == [(1, 2, 3.0), (2, 3, 4.0)]


MALFORMED = {
    "arc of 3 fields before one of 5": ("graph.gr", "a 1 2\na 3 4 5 6\n", "line 1"),
    "arc of 5 fields": ("graph.gr", "c x\na 1 2 1\na 3 4 5 6\n", "line 3"),
    "a fractional id": ("graph.gr", "a 1 2 1\na 1.7 2 1\n", "line 2: node id '1.7'"),
    "a weight that is not a number": ("graph.gr", "a 1 2 x\n", "line 1: weight 'x'"),
    "a line of another kind": ("graph.gr", "a 1 2 1\ne 1 2\n", "line 2"),
    "fewer arcs than the problem line says": ("graph.gr", "p sp 4 3\na 1 2 1\n", "line 1: the problem line"),
    "an empty .gr file": ("graph.gr", "", "no arc lines"),
    "comments only": ("graph.gr", "c nothing\n", "no arc lines"),
    "an empty csv file": ("graph.csv", "", "empty"),
    "a header only": ("graph.csv", "u,v,w\n", "header line only"),
    "a row of 4 fields": ("graph.csv", "u,v,w\n1,2,3\n\n3,4,5,6\n", "line 4: expected 3 fields, found 4"),
    "an empty weight": ("graph.csv", "1,2,3\n2,3,\n", "line 2: weight ''"),
    "a fractional id in a csv": ("graph.csv", "1,2,3\n2.5,3,1\n", "line 2: node id '2.5'"),
    # a header is a first line whose ends are not numbers: this one is an edge
    "an empty weight on the first line": ("graph.csv", "1,2,\n2,3,4\n", "line 1: weight ''"),
    "digits grouped in an id": ("graph.csv", "1,2,3\n1_0,2,3\n", "line 2: node id '1_0'"),
    "digits grouped in a .gr id": ("graph.gr", "a 1 2 3\na 1_0 2 3\n", "line 2: node id '1_0'"),
    "digits grouped in a weight": ("graph.gr", "a 1 2 3\na 1 2 1_5\n", "line 2: weight '1_5'"),
    "digits grouped in a csv weight": ("graph.csv", "1,2,3\n1,2,1_5\n", "line 2: weight '1_5'"),
}


def test_a_float_id_beyond_int64_in_parquet_is_named_as_written(tmp_path):
    import pyarrow as pa

    file = tmp_path / "graph.parquet"
    pq.write_table(pa.table({"u": [1.0, 1e20], "v": [2, 3]}), file)
    with pytest.raises(ValueError, match=re.escape(f"{file}, row 2: node id 1e+20 is out of range")):
        cd.read_edges(str(file))


@pytest.mark.parametrize("case", MALFORMED)
def test_malformed_edge_files_are_refused_with_their_line(tmp_path, case):
    name, text, words = MALFORMED[case]
    file = tmp_path / name
    file.write_text(text)
    with pytest.raises(ValueError, match=re.escape(f"{file}") + ".*" + re.escape(words)):
        cd.read_edges(str(file))


def test_a_graph_file_saying_it_has_no_arcs_reads_empty(tmp_path):
    file = tmp_path / "empty.gr"
    file.write_text("c no roads yet\np sp 0 0\n")
    assert [len(column) for column in cd.read_edges(str(file))] == [0, 0, 0]


def run_command(capsys, *argv):
    """`main(argv)` in this process: (status, stderr), the status of an argument error included."""
    try:
        status = cd.main([str(arg) for arg in argv])
    except SystemExit as stop:
        status = stop.code
    return status, capsys.readouterr().err


COMMAND_ERRORS = {
    "missing edge file": (["missing.gr", "out"], 1, "no such file"),
    "negative cutoff": (["graph.gr", "out", "--cutoff", "-1"], 2, "--cutoff"),
    "NaN cutoff": (["graph.gr", "out", "--cutoff", "nan"], 2, "--cutoff"),
    "rows 0": (["graph.gr", "out", "--rows", "0"], 2, "--rows"),
    "workers 0": (["graph.gr", "out", "--workers", "0"], 2, "--workers"),
    "threads 0": (["graph.gr", "out", "--threads", "0"], 2, "--threads"),
    "malformed edge file": (["bad.gr", "out"], 1, "bad.gr, line 1"),
    "overwrite and resume": (["graph.gr", "out", "--overwrite", "--resume"], 2, "--resume"),
}


@pytest.mark.parametrize("case", COMMAND_ERRORS)
def test_command_errors_are_one_line(tmp_path, monkeypatch, capsys, case):
    argv, status, words = COMMAND_ERRORS[case]
    (tmp_path / "graph.gr").write_text(GR)
    (tmp_path / "bad.gr").write_text("a 1 2\na 3 4 5 6\n")
    monkeypatch.chdir(tmp_path)
    got, err = run_command(capsys, *argv)
    assert got == status
    (line,) = err.strip().splitlines()
    assert words in line and "Traceback" not in err
    assert not (tmp_path / "out").exists()


def test_the_command_on_a_folder_in_use_names_its_options(client, tmp_path, capsys):
    (tmp_path / "graph.gr").write_text(GR)
    out = tmp_path / "out"
    common = [tmp_path / "graph.gr", out, "--scheduler", client.scheduler.address, "--quiet"]
    assert run_command(capsys, *common)[0] == 0
    status, err = run_command(capsys, *common)
    assert status == 1
    line = err.strip().splitlines()[-1]
    assert "--overwrite" in line and "--resume" in line and "=True" not in line and "Traceback" not in err
    assert run_command(capsys, *common, "--resume")[0] == 0  # complete already: kept


def test_the_command_says_what_it_will_write_and_asks_above_the_limit(client, tmp_path, capsys, monkeypatch):
    from corvane_graph.dask import _cli

    (tmp_path / "graph.gr").write_text(GR)
    out = tmp_path / "out"
    common = [tmp_path / "graph.gr", out, "--scheduler", client.scheduler.address, "--quiet"]
    monkeypatch.setattr(_cli, "CONFIRM_BYTES", 100)
    for no_cutoff in ([], ["--cutoff", "inf"], ["--cutoff", "1e999"]):  # an infinite cutoff is none
        status, err = run_command(capsys, *common, *no_cutoff)
        # Two components of 4 and 2 nodes: 4 * 4 + 2 * 2 rows.
        assert status == 1 and "about 20 rows" in err and "--yes" in err.strip().splitlines()[-1]
        assert not out.exists()
    status, err = run_command(capsys, *common, "--yes")
    assert status == 0 and "wrote 20 rows" in err
    status, err = run_command(capsys, tmp_path / "graph.gr", tmp_path / "cut", "--cutoff", "2",
                              "--scheduler", client.scheduler.address, "--quiet")
    assert status == 0 and "rows, about" not in err  # with a cutoff: no estimate, no question


def test_the_command_writes_no_mark_for_an_empty_file_but_does_for_a_file_of_no_arcs(client, tmp_path, capsys):
    (tmp_path / "empty.gr").write_text("")
    (tmp_path / "none.gr").write_text("p sp 0 0\n")
    common = ["--scheduler", client.scheduler.address, "--quiet"]
    status, err = run_command(capsys, tmp_path / "empty.gr", tmp_path / "a", *common)
    assert status == 1 and "no arc lines" in err and not (tmp_path / "a").exists()
    status, err = run_command(capsys, tmp_path / "none.gr", tmp_path / "b", *common)
    assert status == 0 and "holds no edges" in err and folder_names(tmp_path / "b") == ["_SUCCESS"]


def test_ctrl_c_stops_the_command_in_one_line_and_resume_finishes(client, tmp_path, capsys):
    side = 40
    index = np.arange(side * side).reshape(side, side)
    u = np.concatenate([index[:, :-1].ravel(), index[:-1, :].ravel()]) + 1
    v = np.concatenate([index[:, 1:].ravel(), index[1:, :].ravel()]) + 1
    weight = np.random.default_rng(side).integers(1, 4, len(u))
    (tmp_path / "grid.gr").write_text("".join(f"a {a} {b} {w}\n" for a, b, w in zip(u, v, weight)))
    out = tmp_path / "out"
    command = [tmp_path / "grid.gr", out, "--cutoff", "6", "--rows", "20", "--quiet"]
    # Its own session, as a terminal's job: Ctrl-C reaches the command and its worker processes.
    child = subprocess.Popen([sys.executable, "-P", "-m", "corvane_graph.dask", *map(str, command), "--workers", "1"],
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        wait_for(lambda: out.exists() and sum(name.startswith("part-") for name in os.listdir(out)) >= 3)
        os.killpg(child.pid, signal.SIGINT)
        err = child.communicate(timeout=120)[1]
    finally:
        child.kill()
    assert child.returncode == 130
    lines = err.strip().splitlines()
    assert lines[-1].endswith("--resume finishes the run") and lines[-2].startswith("cluster:"), err
    written = sorted(os.listdir(out))
    assert [name for name in written if not name.startswith("part-")] == ["_corvane_run.json"]  # no lock, no .tmp
    assert 3 <= len(written) - 1 < 80

    status, err = run_command(capsys, *command, "--resume", "--scheduler", client.scheduler.address)
    assert status == 0, err
    assert_rows(out, Graph(u, v, weight), None, 6.0)
    assert len(os.listdir(out)) == 81


def grid(side):
    """A side x side grid with weights: enough blocks that a run outlasts a killed worker's restart."""
    rng = np.random.default_rng(side)
    index = np.arange(side * side).reshape(side, side)
    u = np.concatenate([index[:, :-1].ravel(), index[:-1, :].ravel()])
    v = np.concatenate([index[:, 1:].ravel(), index[1:, :].ravel()])
    return Graph(u, v, rng.uniform(1.0, 3.0, len(u)))


@pytest.mark.parametrize("loss", ["kill one worker", "restart the cluster"])
def test_a_lost_worker_still_gives_every_row_once(client, tmp_path, loss):
    graph = grid(30)
    folder = tmp_path / "lengths"
    outcome = {}
    thread = threading.Thread(target=lambda: outcome.update(output=cd.distances_to_parquet(
        graph, str(folder), cutoff=25.0, client=client, rows=9)), daemon=True)
    thread.start()
    give_up = time.monotonic() + 60
    while not (folder.exists() and sum(name.startswith("part-") for name in os.listdir(folder)) >= 3):
        assert time.monotonic() < give_up and thread.is_alive()
        time.sleep(0.01)
    written_at_loss = sum(name.startswith("part-") for name in os.listdir(folder))
    if loss == "kill one worker":
        pids = client.run(os.getpid)
        os.kill(next(iter(pids.values())), signal.SIGKILL)
    else:
        client.restart()
    thread.join(90)
    assert not thread.is_alive()
    output = outcome["output"]
    assert written_at_loss < len(output.files) == 100  # the loss came mid-run

    table = pq.read_table(folder)
    got = sorted_rows(*(table.column(name).to_numpy() for name in ("source", "target", "length")))
    want = sorted_rows(*expected_rows(graph, None, 25.0))
    for got_column, want_column in zip(got, want):
        np.testing.assert_array_equal(got_column, want_column)
    assert output.rows == table.num_rows
    assert folder_names(folder) == sorted([os.path.basename(f) for f in output.files] + ["_SUCCESS"])
    client.wait_for_workers(2, timeout=60)
