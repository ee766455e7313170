"""Whether an output of a given size can be had, asked before any search starts.

With overcommit (Linux's default) a matrix larger than the memory left is
granted and then filled page by page until the kernel kills the process. So
the size is compared first with what the system can still give
(MemAvailable), what the address-space limit leaves (RLIMIT_AS less the
process's size) and what the memory cgroup leaves, and refused with
MemoryError when it does not fit.
"""

from __future__ import annotations

import resource
from pathlib import Path
from typing import Any

import numpy as np
from numpy.typing import NDArray


def require(nbytes: int, what: str) -> None:
    """Raises MemoryError when `nbytes` more bytes cannot be had now."""
    room = headroom()
    if room is not None and nbytes > room[0]:
        raise MemoryError(f"{what} needs {_size(nbytes)}, but only about {_size(room[0])} "
                          f"can be had ({room[1]})")


def empty(shape: tuple[int, ...], dtype: type[np.generic], what: str) -> NDArray[Any]:
    """np.empty, after `require`; numpy's own refusals become MemoryError too."""
    nbytes = int(np.dtype(dtype).itemsize)
    for extent in shape:
        nbytes *= extent
    require(nbytes, what)
    try:
        return np.empty(shape, dtype=dtype)
    except ValueError as error:  # "array is too big": past what numpy can address
        raise MemoryError(f"{what} needs {_size(nbytes)}: {error}") from None


def headroom() -> tuple[int, str] | None:
    """The fewest bytes any of the limits leaves, and which limit that is."""
    limits = [limit for limit in (_available(), _address_space(), _cgroup()) if limit is not None]
    return min(limits) if limits else None


def _available() -> tuple[int, str] | None:
    fields = _fields("/proc/meminfo")
    return (fields["MemAvailable"], "MemAvailable") if "MemAvailable" in fields else None


def _address_space() -> tuple[int, str] | None:
    soft, _hard = resource.getrlimit(resource.RLIMIT_AS)
    if soft == resource.RLIM_INFINITY:
        return None
    used = _fields("/proc/self/status").get("VmSize", 0)
    return max(soft - used, 0), "RLIMIT_AS less the process's size"


def _cgroup() -> tuple[int, str] | None:
    try:
        line = next(line for line in Path("/proc/self/cgroup").read_text().splitlines()
                    if line.startswith("0::"))
        folder = Path("/sys/fs/cgroup") / line[3:].lstrip("/")
        limit = (folder / "memory.max").read_text().strip()
        if limit == "max":
            return None
        current = int((folder / "memory.current").read_text())
    except (OSError, StopIteration, ValueError):
        return None
    return max(int(limit) - current, 0), "the memory cgroup's memory.max less its use"


def _fields(path: str) -> dict[str, int]:
    """The 'Name:   123 kB' lines of a /proc file, in bytes."""
    fields = {}
    try:
        text = Path(path).read_text()
    except OSError:
        return {}
    for line in text.splitlines():
        name, _, rest = line.partition(":")
        parts = rest.split()
        if len(parts) == 2 and parts[1] == "kB" and parts[0].isdigit():
            fields[name] = int(parts[0]) * 1024
    return fields


def _size(nbytes: int) -> str:
    if nbytes < 1024:
        return f"{nbytes} bytes"
    size = nbytes / 1024
    for unit in ("KiB", "MiB", "GiB"):
        if size < 1024:
            return f"{size:.1f} {unit}"
        size /= 1024
    return f"{size:.1f} TiB"
