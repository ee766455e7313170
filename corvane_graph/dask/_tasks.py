"""Blocks of sources run as tasks on the cluster, with an optional progress bar."""

from __future__ import annotations

import time
import uuid
from collections.abc import Callable, Sequence
from concurrent.futures import CancelledError
from typing import Any

import distributed
import numpy as np

from corvane_graph import Graph

# How often a block whose task the cluster dropped (a restart forgets every
# task) is submitted again; a task's own error is Dask's to retry (`retries`).
RESUBMISSIONS = 5
# Task errors retried by Dask: a storage hiccup, a worker's transient failure.
RETRIES = 2


def split(ids: np.ndarray, rows: int) -> list[np.ndarray]:
    return [ids[start:start + rows] for start in range(0, len(ids), rows)]


class Progress:
    """A progress bar (tqdm, on stderr) over blocks; `rows` adds the rows the blocks wrote."""

    def __init__(self, total: int, what: str, rows: bool = False) -> None:
        from tqdm import tqdm

        self.bar = tqdm(total=total, unit=what, dynamic_ncols=True, mininterval=0.5)
        self.rows = rows
        self.written = 0

    def advance(self, result: Any) -> None:
        if self.rows:
            self.written += result[0]
            self.bar.set_postfix_str(f"{self.written:,} rows", refresh=False)
        self.bar.update(1)

    def close(self) -> None:
        self.bar.close()


def run(client: distributed.Client, graph: Graph, task: Callable[..., Any], blocks: Sequence[np.ndarray],
        options: dict[str, Any], progress: Progress | None = None, numbers: Sequence[int] | None = None) -> list[Any]:
    """`task(graph, number, block, **options)` for every block on the cluster; results in block order.

    `numbers` are the blocks' numbers (default 0, 1, ...). The graph is
    scattered once to every worker. A task's own exception is raised here
    (after Dask's retries; the other tasks are cancelled); a worker lost
    mid-task is Dask's to rerun; a block whose task the cluster dropped (a
    restart) is submitted again.
    """
    if not blocks:
        return []
    numbers = list(range(len(blocks))) if numbers is None else list(numbers)
    run_id = uuid.uuid4().hex[:12]
    results: list[Any] = [None] * len(blocks)
    todo = list(range(len(blocks)))
    graph_future = None
    for attempt in range(RESUBMISSIONS + 1):
        if attempt:
            time.sleep(0.5 * attempt)  # let a restarting cluster come back
        if graph_future is None or graph_future.status != "finished":  # a restart forgets it too
            graph_future = client.scatter(graph, broadcast=True, hash=False)
        futures = client.map(task, [graph_future] * len(todo), [numbers[i] for i in todo], [blocks[i] for i in todo],
                             key=[f"corvane-{run_id}-{attempt}-{i}" for i in todo], retries=RETRIES, **options)
        block_of = dict(zip(futures, todo))
        dropped = []
        try:
            for future in distributed.as_completed(futures, loop=client.loop):
                i = block_of[future]
                try:
                    results[i] = future.result()  # a task's own exception is raised here
                except CancelledError:
                    dropped.append(i)
                    continue
                if progress is not None:
                    progress.advance(results[i])
        except BaseException:
            client.cancel(futures + [graph_future])
            if progress is not None:
                progress.close()
            raise
        todo = sorted(dropped)
        if not todo:
            break
    client.cancel([graph_future])
    if progress is not None:
        progress.close()
    if todo:
        raise RuntimeError(f"the cluster dropped the tasks of {len(todo)} blocks {RESUBMISSIONS + 1} times")
    return results
