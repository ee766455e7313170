"""The output folder of `distances_to_parquet`: claimed by one run at a time, marked complete once.

A folder holds, besides the parts, three files of ours (readers skip names
starting with ``_`` or ``.``):

- ``_corvane_run.json``, the plan: the run's id and what it computes (the
  graph's and the sources' fingerprints, the cutoff, the block size). Written
  when a run starts on a folder and read by a resumed run; once the run is
  complete, ``_SUCCESS`` holds it instead.
- ``_corvane_lock``, present while a session writes: made with an exclusive
  create (``open(..., "x")``: atomic on a local folder, and through fsspec
  where the filesystem implements it), so that of two runs started at once
  one gets the folder and the other ``FileExistsError``. It names the session;
  a task writes its part only while the lock names its session, so the tasks
  of a stopped or replaced session never bring a file in.
- ``_corvane_beat``, rewritten every second by a writing session: a lock
  whose beat stands still is left by a session that was killed, and
  ``resume=True`` or ``overwrite=True`` may take it over.

Parts are ``part-NNNNN-RUN.parquet``, written as ``.part-NNNNN-RUN.*.tmp``
and renamed when whole; a file named otherwise (another tool's
``part-00000.parquet``) is foreign: always refused, never removed.
``_SUCCESS`` (JSON) is written after every part of the run is in place.

The functions taking a URL run where the folder is written: on a worker
(`claim`, `beat` and `release` on its event loop, not behind the tasks in its slots).
"""

from __future__ import annotations

import json
import posixpath
import re
import uuid
from typing import Any

MANIFEST = "_corvane_run.json"
LOCK = "_corvane_lock"
BEAT = "_corvane_beat"
DONE = "_SUCCESS"
# How often a writing session rewrites its beat, and how long a claim watches
# a lock's beat before taking it for one left by a killed session.
BEAT_SECONDS = 1.0
STALE_SECONDS = 4.0
_STALE_LOCK = re.compile(rf"{LOCK}\.[0-9a-f]+\.stale")


class Claim(dict[str, Any]):
    """A folder claimed: the plan of its run (run id, block size, width of the part numbers, ...), the
    names of the parts already whole (`done`) and whether the run is complete."""


class Busy:
    """A folder locked by another session, with the beat seen."""

    def __init__(self, beat: bytes | None) -> None:
        self.beat = beat


class Refusal:
    """A claim refused: the exception to raise on the client."""

    def __init__(self, error: BaseException) -> None:
        self.error = error


def filesystem(url: str) -> tuple[Any, str]:
    from fsspec.core import url_to_fs

    fs, path = url_to_fs(url)
    return fs, path.rstrip("/") or "/"


def part_name(number: int, width: int, run: str) -> str:
    return f"part-{number:0{width}d}-{run}.parquet"


def temporary_name(number: int, width: int, run: str) -> str:
    return f".{part_name(number, width, run).removesuffix('.parquet')}.{uuid.uuid4().hex[:12]}.tmp"


def _parts(run: str) -> re.Pattern[str]:
    return re.compile(rf"part-(\d+)-{re.escape(run)}\.parquet")


def _temporaries(run: str) -> re.Pattern[str]:
    return re.compile(rf"\.part-\d+-{re.escape(run)}\.[0-9a-f]+\.tmp")


def _names(fs: Any, folder: str) -> list[str]:
    return [posixpath.basename(entry.rstrip("/")) for entry in fs.ls(folder, detail=False)]


def _read_json(fs: Any, path: str) -> dict[str, Any] | None:
    """The JSON object in `path`; None if missing or not one (an empty ``_SUCCESS`` of another tool)."""
    try:
        value = json.loads(fs.cat_file(path))
    except (FileNotFoundError, ValueError):
        return None
    return value if isinstance(value, dict) else None


def _recorded(fs: Any, folder: str, names: list[str]) -> tuple[dict[str, Any] | None, bool]:
    """The plan of the folder's run (from the plan file, or the ``_SUCCESS`` of a finished one); finished?"""
    done = _read_json(fs, posixpath.join(folder, DONE)) if DONE in names else None
    plan = _read_json(fs, posixpath.join(folder, MANIFEST)) if MANIFEST in names else None
    if done is not None and not (isinstance(done.get("plan"), dict) and isinstance(done.get("run"), str)):
        done = None  # not ours
    if plan is None and done is not None:
        plan = done["plan"]
    if plan is not None and not isinstance(plan.get("run"), str):
        plan = None
    finished = done is not None and plan is not None and done["run"] == plan["run"]
    return plan, finished


def _session_of(fs: Any, folder: str) -> str | None:
    """The session named by the folder's lock (None: no lock)."""
    try:
        return fs.cat_file(posixpath.join(folder, LOCK)).decode(errors="replace").strip()
    except FileNotFoundError:
        return None


def holds(url: str, session: str) -> bool:
    """Whether `session` still holds the folder."""
    fs, folder = filesystem(url)
    return _session_of(fs, folder) == session


def _lock(fs: Any, folder: str, session: str) -> bool:
    """Exclusive create of the lock; False when it exists."""
    try:
        with fs.open(posixpath.join(folder, LOCK), "xb") as stream:
            stream.write(session.encode())
    except FileExistsError:
        return False
    fs.pipe_file(posixpath.join(folder, BEAT), f"{session} 0".encode())
    return True


def _beat_of(fs: Any, folder: str) -> bytes | None:
    try:
        return fs.cat_file(posixpath.join(folder, BEAT))
    except FileNotFoundError:
        return None


def beat(url: str, session: str, count: int) -> None:
    """Runs on a worker, outside its task slots: a sign that `session` still writes."""
    fs, folder = filesystem(url)
    if _session_of(fs, folder) == session:
        fs.pipe_file(posixpath.join(folder, BEAT), f"{session} {count}".encode())


def _take_over(fs: Any, folder: str, url: str, session: str, seen_beat: bytes | None) -> None:
    """Takes the lock of a session whose beat stood still since `seen_beat`; FileExistsError if it still writes."""
    busy = FileExistsError(f"{url} is being written by another run now; wait for it to end, or choose another folder")
    if _beat_of(fs, folder) != seen_beat:
        raise busy
    # Renamed away first (atomic on a local folder): of two claims taking over
    # one stale lock, only one moves it.
    aside = posixpath.join(folder, f"{LOCK}.{session}.stale")
    try:
        fs.mv(posixpath.join(folder, LOCK), aside)
    except FileNotFoundError:
        pass
    else:
        fs.rm(aside)
    if not _lock(fs, folder, session):
        raise busy


def _list(items: list[str]) -> str:
    return ", ".join(items[:3]) + (", ..." if len(items) > 3 else "")


def _differences(recorded: dict[str, Any], plan: dict[str, Any], rows_given: bool) -> list[str]:
    out = []
    if recorded.get("graph") != plan["graph"]:
        out.append("another graph (its nodes, edges or weights differ)")
    if recorded.get("sources") != plan["sources"]:
        out.append(f"other sources ({recorded.get('count')} recorded, {plan['count']} now, or another order)")
    if recorded.get("targets") != plan.get("targets"):
        out.append("other targets (or targets given on one run only)")
    if recorded.get("cutoff") != plan["cutoff"]:
        out.append(f"cutoff {recorded.get('cutoff')} recorded, {plan['cutoff']} now")
    if rows_given and recorded.get("rows") != plan["rows"]:
        out.append(f"blocks of {recorded.get('rows')} sources recorded, rows={plan['rows']} now "
                   "(leave rows out to take the recorded one)")
    if recorded.get("row_group_rows") != plan["row_group_rows"]:
        out.append(f"row groups of {recorded.get('row_group_rows')} rows recorded, {plan['row_group_rows']} now")
    return out


def whole_parts(url: str, run: str, names: list[str]) -> dict[int, tuple[int, str]]:
    """Runs on a worker: the parts `names` of `run` already in the folder, as number -> (rows, path)."""
    import pyarrow.parquet as pq

    fs, folder = filesystem(url)
    pattern = _parts(run)
    parts = {}
    for name in names:
        match = pattern.fullmatch(name)
        if match:
            path = posixpath.join(folder, name)
            with fs.open(path, "rb") as stream:
                parts[int(match.group(1))] = (pq.ParquetFile(stream).metadata.num_rows, path)
    return parts


def claim(url: str, plan: dict[str, Any], *, rows_given: bool, overwrite: bool, resume: bool, session: str,
          seen_beat: bytes | None = None, watched: bool = False) -> Claim | Refusal | Busy:
    """Runs on a worker: makes the folder if missing and takes it for `session`, or says why not.

    `plan` is what this call computes (see the module's docstring), with a
    fresh run id. Refused with FileExistsError: a folder holding files of
    someone else; one being written by another run; one holding a run's
    output, unless `overwrite` (which removes that output) or `resume` (which
    continues that run, if its plan is this one: ValueError saying what
    differs if not). A refusal is returned, not raised, so that the worker
    does not log it; the client raises it.

    A lock held when `overwrite` or `resume` allows taking over one left by a
    killed run gives `Busy` with its beat: the client waits `STALE_SECONDS`
    and claims again with that beat as `seen_beat` and `watched`; the lock is
    taken over only if the beat has not moved.
    """
    try:
        return _claim(url, plan, rows_given=rows_given, overwrite=overwrite, resume=resume, session=session,
                      seen_beat=seen_beat, watched=watched)
    except (FileExistsError, NotADirectoryError, ValueError) as error:
        return Refusal(error)


def _claim(url: str, plan: dict[str, Any], *, rows_given: bool, overwrite: bool, resume: bool, session: str,
           seen_beat: bytes | None, watched: bool) -> Claim | Busy:
    fs, folder = filesystem(url)
    if fs.exists(folder) and not fs.isdir(folder):
        raise NotADirectoryError(f"{url} exists and is not a folder")
    fs.makedirs(folder, exist_ok=True)
    if not _lock(fs, folder, session):
        if not (overwrite or resume):
            raise FileExistsError(
                f"{url} is being written by another run, or by one that was stopped before it could clean "
                "up; if no other run writes there, pass resume=True to finish that run or overwrite=True "
                "to replace it")
        if not watched:
            return Busy(_beat_of(fs, folder))
        _take_over(fs, folder, url, session, seen_beat)
    try:
        return _plan_folder(fs, folder, url, plan, rows_given=rows_given, overwrite=overwrite, resume=resume)
    except BaseException:
        release(url, session)
        raise


def _plan_folder(fs: Any, folder: str, url: str, plan: dict[str, Any], *, rows_given: bool, overwrite: bool,
                 resume: bool) -> Claim:
    names = _names(fs, folder)
    recorded, finished = _recorded(fs, folder, names)
    run = recorded["run"] if recorded else None
    ours = {MANIFEST, LOCK, BEAT}
    if run is not None:
        ours |= {n for n in names if _parts(run).fullmatch(n) or _temporaries(run).fullmatch(n)}
    if finished:
        ours.add(DONE)
    ours |= {n for n in names if _STALE_LOCK.fullmatch(n)}
    others = sorted(set(names) - ours)
    if others:
        raise FileExistsError(f"{url} holds files that distances_to_parquet did not write ({_list(others)}); "
                              "choose an empty or new folder")
    if recorded is not None and not (overwrite or resume):
        parts = sum(1 for n in names if _parts(recorded["run"]).fullmatch(n))
        if finished:
            raise FileExistsError(f"{url} already holds the complete output of a run ({parts} files); pass "
                                  "overwrite=True to replace it or resume=True to keep it if it is what this "
                                  "call computes, or choose another folder")
        raise FileExistsError(f"{url} holds an unfinished run ({parts} of {recorded['blocks']} files); pass "
                              "resume=True to finish it or overwrite=True to replace it")
    if recorded is not None and resume:
        differences = _differences(recorded, plan, rows_given)
        if differences:
            raise ValueError(f"cannot resume the run in {url}: it computes {'; '.join(differences)}. "
                             "Pass the same arguments, or overwrite=True to replace it")
        run = recorded["run"]
        for name in names:
            if _temporaries(run).fullmatch(name):
                fs.rm(posixpath.join(folder, name))
        return Claim(recorded, done=sorted(n for n in names if _parts(run).fullmatch(n)), complete=finished)
    if recorded is not None:  # overwrite
        fs.rm([posixpath.join(folder, n) for n in sorted(ours - {LOCK, BEAT}) if n in names])
    fs.pipe_file(posixpath.join(folder, MANIFEST), json.dumps(plan, allow_nan=False).encode())
    return Claim(plan, done=[], complete=False)


def release(url: str, session: str) -> None:
    """Runs on a worker: removes the temporaries of the folder's run, then the lock, if `session` holds it."""
    fs, folder = filesystem(url)
    if _session_of(fs, folder) != session:
        return
    _remove_temporaries(fs, folder)
    fs.rm([posixpath.join(folder, name) for name in (BEAT, LOCK)])


def tidy(url: str) -> None:
    """The temporaries of the folder's run removed, when no session holds it (after its workers stopped)."""
    fs, folder = filesystem(url)
    if _session_of(fs, folder) is None:
        _remove_temporaries(fs, folder)


def _remove_temporaries(fs: Any, folder: str) -> None:
    recorded, _ = _recorded(fs, folder, _names(fs, folder))
    if recorded is None:
        return
    pattern = _temporaries(recorded["run"])
    stale = [posixpath.join(folder, name) for name in _names(fs, folder) if pattern.fullmatch(name)]
    for path in stale:
        try:
            fs.rm(path)
        except FileNotFoundError:
            pass  # its task removed it meanwhile


def finish(url: str, session: str, parts: dict[int, tuple[int, str]], summary: dict[str, Any]) -> None:
    """Runs on a worker: checks that the folder holds exactly the run's parts, marks it complete, unlocks it.

    `parts` maps every block number to (rows, path). Raises (and writes no
    ``_SUCCESS``) when the session lost the folder or a part is missing or
    extra.
    """
    fs, folder = filesystem(url)
    if _session_of(fs, folder) != session:
        raise RuntimeError(f"{url} was taken over by another run before this one finished; it writes no _SUCCESS")
    recorded = _read_json(fs, posixpath.join(folder, MANIFEST))
    if recorded is None:
        raise RuntimeError(f"{url} lost its plan file {MANIFEST} during the run; it writes no _SUCCESS")
    run = recorded["run"]
    _remove_temporaries(fs, folder)
    names = _names(fs, folder)
    found = sorted(int(m.group(1)) for m in map(_parts(run).fullmatch, names) if m)
    if found != sorted(parts):
        raise RuntimeError(f"{url} holds parts {_list([str(n) for n in found])} where the run wrote "
                           f"{len(parts)} parts; it writes no _SUCCESS")
    mark = {**summary, "run": run, "plan": recorded}
    fs.pipe_file(posixpath.join(folder, DONE), json.dumps(mark, allow_nan=False).encode())
    # The plan now lives in _SUCCESS; the lock goes last.
    fs.rm([posixpath.join(folder, name) for name in (MANIFEST, BEAT, LOCK)])
