"""One run's hold on its output folder, driven from the client: claim, beat, finish or release."""

from __future__ import annotations

import logging
import threading
import uuid
from typing import Any

import distributed

from corvane_graph.dask import _folder

_log = logging.getLogger(__name__)
# How long the way out waits for the folder to be released (a stuck cluster
# must not hold up an interrupted call).
RELEASE_SECONDS = 30.0


class Session:
    """A run's hold on `url`: `claim` it, then `finish` or `release` it; beats while it holds it."""

    def __init__(self, client: distributed.Client, url: str) -> None:
        self.client, self.url = client, url
        self.id = uuid.uuid4().hex
        self._stop = threading.Event()
        self._beater: threading.Thread | None = None

    def claim(self, plan: dict[str, Any], **options: Any) -> _folder.Claim:
        claim = self.client.submit(_folder.claim, self.url, plan, session=self.id, pure=False, **options).result()
        if isinstance(claim, _folder.Refusal):
            raise claim.error
        self._beater = threading.Thread(target=self._beat, name="corvane-folder-beat", daemon=True)
        self._beater.start()
        return claim

    def _on_a_worker(self, function: Any, *args: Any, timeout: float) -> None:
        """`function(*args)` on one worker, on its event loop: not behind the tasks in its slots
        (ours still running after a cancel, or anyone's)."""
        workers = list(self.client.nthreads())
        if workers:
            self.client.run(function, *args, workers=workers[:1], callback_timeout=timeout)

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
