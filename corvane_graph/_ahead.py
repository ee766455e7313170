"""Items computed one ahead on a background thread while the caller uses the current one."""

from __future__ import annotations

from collections.abc import Callable, Iterator
from concurrent.futures import Future, ThreadPoolExecutor


def one_ahead[T](compute: Callable[[int], T], count: int) -> Iterator[T]:
    """Yields compute(0), ..., compute(count - 1) in order.

    compute(i + 1) runs on a background thread while the caller holds item i,
    and only then: at most two items exist at once on this side (the one the
    caller has and the one being made). The native searches release the
    interpreter lock, so the caller's Python code really runs meanwhile.

    When the caller stops early (break, an exception, Ctrl-C while waiting),
    the item being made is finished on its thread and dropped; nothing more
    is started.
    """
    if count == 0:
        return
    executor = ThreadPoolExecutor(max_workers=1, thread_name_prefix="corvane_graph-ahead")
    ahead: Future[T] | None = executor.submit(compute, 0)
    try:
        for i in range(count):
            assert ahead is not None
            current = ahead.result()
            ahead = executor.submit(compute, i + 1) if i + 1 < count else None
            yield current
            del current  # the caller's reference is then the only one
    finally:
        if ahead is not None:
            ahead.cancel()
        executor.shutdown(wait=False, cancel_futures=True)
