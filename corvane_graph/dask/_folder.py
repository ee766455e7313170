"""The output folder: made, refused or cleared before a run, marked complete after it."""

from __future__ import annotations

import json
import posixpath
import re
import uuid
from typing import Any

_PART = re.compile(r"part-\d+\.parquet")
_TEMPORARY = re.compile(r"\.part-\d+\.parquet\.[0-9a-f]+\.tmp")
_DONE = "_SUCCESS"


def filesystem(url: str) -> tuple[Any, str]:
    from fsspec.core import url_to_fs

    fs, path = url_to_fs(url)
    return fs, path.rstrip("/") or "/"


def prepare(url: str, overwrite: bool) -> None:
    """Runs on a worker: makes the folder, refuses or clears an earlier run's files, checks writing."""
    fs, folder = filesystem(url)
    if fs.exists(folder):
        if not fs.isdir(folder):
            raise NotADirectoryError(f"{url} exists and is not a folder")
        names = [posixpath.basename(entry.rstrip("/")) for entry in fs.ls(folder, detail=False)]
        ours = [name for name in names if _PART.fullmatch(name) or _TEMPORARY.fullmatch(name) or name == _DONE]
        others = sorted(set(names) - set(ours))
        if others:
            raise FileExistsError(f"{url} holds files that distances_to_parquet did not write "
                                  f"({', '.join(others[:3])}{', ...' if len(others) > 3 else ''}); "
                                  "choose an empty or new folder")
        if ours and not overwrite:
            raise FileExistsError(f"{url} already holds the output of a run ({len(ours)} files); "
                                  "pass overwrite=True to replace it, or choose another folder")
        if ours:
            fs.rm([posixpath.join(folder, name) for name in ours])
    fs.makedirs(folder, exist_ok=True)
    probe = posixpath.join(folder, f".probe-{uuid.uuid4().hex}.tmp")
    fs.pipe_file(probe, b"")
    fs.rm(probe)


def finish(url: str, summary: dict[str, Any]) -> None:
    """Runs on a worker: removes temporaries of lost attempts and marks the folder complete."""
    fs, folder = filesystem(url)
    stale = [entry for entry in fs.ls(folder, detail=False)
             if _TEMPORARY.fullmatch(posixpath.basename(entry.rstrip("/")))]
    if stale:
        fs.rm(stale)
    fs.pipe_file(posixpath.join(folder, _DONE), json.dumps(summary).encode())

