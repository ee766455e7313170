"""Items computed one ahead, on a thread of the iteration's own, while the caller uses the current one."""

from __future__ import annotations

import threading
import weakref
from collections.abc import Callable, Iterator

from corvane_graph import _native


def one_ahead[T](compute: Callable[[int], T], count: int, *,
                 held: Callable[[T], object] = lambda item: item,
                 check: Callable[[], None] = lambda: None) -> Iterator[T]:
    """Yields compute(0), ..., compute(count - 1) in order.

    The items are made on a daemon thread of this iteration, which lives as
    long as the iteration does (no executor that the interpreter's exit
    hooks shut down while a thread still iterates). Item i + 2 is made only
    once item i is gone (`held(item)`, weakly referenced, has been freed) or
    once the caller asks for it: the iteration holds at most two items, the
    one the caller has and the one being made, plus what the caller keeps.
    The native searches release the interpreter lock, so the caller's Python
    code really runs meanwhile.

    `check` runs on the caller's thread once the thread has started (its
    stack and memory arena reserved) and before anything is made: where it
    raises (MemoryError), nothing is made.

    When the caller stops early (break, an exception, Ctrl-C while waiting),
    the item being made is stopped (its native calls run under a stop token
    that is then raised) and dropped; nothing more is made.
    """
    if count == 0:
        return
    maker = _Maker(compute, count, held)
    try:
        maker.start()
        check()
        maker.allow(2)
        for i in range(count):
            current = maker.take(i)
            yield current
            del current  # the caller's reference is then the only one
    finally:
        maker.stop()


class _Maker[T]:
    """The thread that makes the items, each when allowed, and what it has made."""

    def __init__(self, compute: Callable[[int], T], count: int, held: Callable[[T], object]) -> None:
        self._compute = compute
        self._count = count
        self._held = held
        self._changed = threading.Condition()
        self._allowed = 0  # items below this may be made
        self._made: dict[int, tuple[bool, object]] = {}  # index -> (made, item or exception)
        self._watched: dict[int, weakref.ref[object]] = {}
        self._stopped = False
        self._on_caller = False
        self._token = _native.stop_token()

    def start(self) -> None:
        """Starts the thread; returns once it runs. Where no thread can be started
        (3.12.1 allows none once the main thread has ended), the caller's own
        thread makes each item when it asks for it."""
        started = threading.Event()
        thread = threading.Thread(target=self._run, args=(started,), name="corvane_graph-ahead", daemon=True)
        try:
            thread.start()
        except RuntimeError:
            self._on_caller = True
            return
        started.wait()

    def allow(self, limit: int) -> None:
        """Items below `limit` may be made."""
        with self._changed:
            if limit > self._allowed:
                self._allowed = limit
                self._changed.notify_all()

    def take(self, i: int) -> T:
        """Item i, once made; raises what making it raised."""
        if self._on_caller:
            return self._compute(i)
        self.allow(i + 1)
        with self._changed:
            while i not in self._made:
                self._changed.wait()
            made, value = self._made.pop(i)
        if not made:
            assert isinstance(value, BaseException)
            raise value
        item: T = value  # type: ignore[assignment]
        try:
            self._watched[i] = weakref.ref(self._held(item), lambda _ref, i=i: self._gone(i))
        except TypeError:  # not weakly referable: its going cannot be seen
            self.allow(i + 2)
        return item

    def stop(self) -> None:
        """Nothing more is made; the item being made is stopped and dropped."""
        _native.raise_stop(self._token)
        with self._changed:
            self._stopped = True
            self._made.clear()
            self._watched.clear()
            self._changed.notify_all()

    def _gone(self, i: int) -> None:
        self._watched.pop(i, None)
        self.allow(i + 3)

    def _run(self, started: threading.Event) -> None:
        _native.run_under(self._token)
        started.set()
        for i in range(self._count):
            with self._changed:
                while not self._stopped and i >= self._allowed:
                    self._changed.wait()
                if self._stopped:
                    return
            try:
                outcome: tuple[bool, object] = (True, self._compute(i))
            except BaseException as error:  # noqa: BLE001 - handed to the caller, who raises it
                outcome = (False, error)
            with self._changed:
                if self._stopped:
                    return
                self._made[i] = outcome
                self._changed.notify_all()
            made = outcome[0]
            del outcome
            if not made:
                return
