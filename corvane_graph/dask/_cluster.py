"""The Dask client a call runs on, and the worker plugin that sizes corvane's pool."""

from __future__ import annotations

import contextlib
import os
import warnings
from collections.abc import Iterator

import distributed
from distributed import WorkerPlugin


class PoolThreads(WorkerPlugin):
    """Sizes corvane's pool in each worker process to that worker's Dask threads.

    The pool reads `CORVANE_NUM_THREADS` once, when the process's first search
    starts it; a worker plugin runs in every worker (also those that join or
    are restarted later) before it takes any task of ours.
    """

    name = "corvane-pool-threads"

    def setup(self, worker: distributed.Worker) -> None:
        if "CORVANE_NUM_THREADS" not in os.environ and "CORVANE_THREADS" not in os.environ:
            os.environ["CORVANE_NUM_THREADS"] = str(worker.state.nthreads)


@contextlib.contextmanager
def client_for(client: distributed.Client | None) -> Iterator[tuple[distributed.Client, bool]]:
    """(`client`, else the current one, else a local cluster started for this call and closed after it;
    whether it was started)."""
    if client is not None:
        client.register_plugin(PoolThreads(), name=PoolThreads.name)
        yield client, False
        return
    try:
        current = distributed.get_client()
    except ValueError:
        current = None
    if current is not None:
        current.register_plugin(PoolThreads(), name=PoolThreads.name)
        yield current, False
        return
    with distributed.LocalCluster(processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster, set_as_default=False) as started:
        shape = cluster.scheduler_info["workers"].values()
        warnings.warn(
            f"corvane_graph.dask: no Dask client is running, so a local cluster of {len(shape)} worker "
            f"processes x {max((w['nthreads'] for w in shape), default=0)} threads was started for this "
            "call and is closed at its end. To keep one for several calls, create "
            "dask.distributed.Client(...) first or pass client=.",
            stacklevel=4,
        )
        started.register_plugin(PoolThreads(), name=PoolThreads.name)
        yield started, True


def threads(client: distributed.Client) -> int:
    """The cluster's worker threads, at least 1."""
    return max(1, sum(client.nthreads().values()))
