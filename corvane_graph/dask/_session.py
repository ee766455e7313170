"""One run's hold on its output folder, driven from the client: claim, beat, finish or release."""

from __future__ import annotations

import logging
import threading
import time
import uuid
from typing import Any

import distributed

from corvane_graph.dask import _folder

_log = logging.getLogger(__name__)
# How long the way out waits for the folder to be released (a stuck cluster
# must not hold up an interrupted call).
RELEASE_SECONDS = 30.0
CLAIM_SECONDS = 120.0


class Session:
    """A run's hold on `url`: `claim` it, then `finish` or `release` it; beats while it holds it."""

    def __init__(self, client: distributed.Client, url: str) -> None:
        self.client, self.url = client, url
        self.id = uuid.uuid4().hex
        self._stop = threading.Event()
        self._beater: threading.Thread | None = None

    def claim(self, plan: dict[str, Any], **options: Any) -> tuple[_folder.Claim, dict[int, tuple[int, str]]]:
        """The folder claimed (or the reason raised), and the parts already whole: number -> (rows, path)."""
        claim = self._on_a_worker(_folder.claim, self.url, plan, session=self.id, timeout=CLAIM_SECONDS, **options)
        if isinstance(claim, _folder.Busy):  # take it over if its beat stands still
            time.sleep(_folder.STALE_SECONDS)
            claim = self._on_a_worker(_folder.claim, self.url, plan, session=self.id, seen_beat=claim.beat,
                                      watched=True, timeout=CLAIM_SECONDS, **options)
        if isinstance(claim, _folder.Refusal):
            raise claim.error
        self._beater = threading.Thread(target=self._beat, name="corvane-folder-beat", daemon=True)
        self._beater.start()
        try:
            done = (self.client.submit(_folder.whole_parts, self.url, claim["run"], claim["done"], pure=False).result()
                    if claim["done"] else {})
        except BaseException:
            self.release()
            raise
        return claim, done

    def _on_a_worker(self, function: Any, *args: Any, timeout: float, **options: Any) -> Any:
        """`function(*args, **options)` on one worker, on its event loop: not behind the tasks in its
        slots (ours still running after a cancel, or anyone's)."""
        workers = list(self.client.nthreads())
        if not workers:
            raise RuntimeError("the Dask cluster has no workers")
        results = self.client.run(function, *args, workers=workers[:1], callback_timeout=timeout, **options)
        return next(iter(results.values()))

    def _beat(self) -> None:
        count = 0
        while not self._stop.wait(_folder.BEAT_SECONDS):
            count += 1
            try:
                self._on_a_worker(_folder.beat, self.url, self.id, count, timeout=_folder.STALE_SECONDS)
            except Exception as error:  # noqa: BLE001 - a missed beat is only a later one
                _log.debug("corvane_graph.dask: a beat of %s failed: %r", self.url, error)

    def _stop_beating(self) -> None:
        self._stop.set()
        if self._beater is not None:
            self._beater.join()

    def finish(self, parts: dict[int, tuple[int, str]], summary: dict[str, Any]) -> None:
        self._stop_beating()
        self.client.submit(_folder.finish, self.url, self.id, parts, summary, pure=False).result()

    def release(self) -> None:
        """The folder unlocked and our temporaries removed, as far as the cluster lets us."""
        self._stop_beating()
        try:
            self._on_a_worker(_folder.release, self.url, self.id, timeout=RELEASE_SECONDS)
        except Exception as error:  # noqa: BLE001 - on the way out: the error that ended the run matters
            _log.warning("corvane_graph.dask: could not release %s: %r", self.url, error)
