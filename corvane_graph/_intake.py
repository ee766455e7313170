"""Arguments turned into checked numpy arrays and numbers.

Every check names the first offending item, so that a caller with a million
edges learns which one is wrong. Nothing here starts a search.
"""

from __future__ import annotations

import math
import numbers
import operator
from collections.abc import Iterable, Sequence
from typing import SupportsIndex

import numpy as np
from numpy.typing import NDArray

MAX_ID = 2**32 - 1
"""The largest node id: ids index the native module's 32-bit arc targets."""


def vector(values: object, name: str) -> np.ndarray:
    """`values` as a one-dimensional numpy array, without a copy when it is one.

    Takes numpy arrays, anything with the buffer protocol, sequences and other
    iterables. Raises TypeError for a scalar, a string or nested sequences of
    different lengths, ValueError for an array of more than one dimension.
    """
    return _vector_and_items(values, name)[0]


def _vector_and_items(values: object, name: str) -> tuple[np.ndarray, Iterable[object] | None]:
    """`vector(values)`, and the items numpy made it from when it had to pick one
    type for them (None for an array or a buffer, whose items have their type)."""
    if isinstance(values, (str, bytes)):
        raise TypeError(f"{name} must be a sequence or array of numbers, not {type(values).__name__}")
    items: Iterable[object] | None = None
    if not isinstance(values, np.ndarray):
        try:
            memoryview(values)  # type: ignore[arg-type]
        except TypeError:
            items = values if isinstance(values, Iterable) else None
    try:
        array = np.asarray(values)
        if array.ndim == 0 and array.dtype == object and isinstance(values, Iterable):
            items = list(values)  # a generator or another one-pass iterable
            array = np.asarray(items)
    except ValueError as error:  # numpy: nested sequences of different lengths
        raise TypeError(f"{name} must be a flat sequence or array of numbers ({error})") from None
    if array.ndim == 0:
        raise TypeError(f"{name} must be a sequence or array of numbers, not {type(values).__name__}")
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not an array of shape {array.shape}")
    return array, items


def _holds_bools(items: Iterable[object]) -> bool:
    """Whether a list or tuple holds a bool, which numpy would have made a 0 or 1 (other
    containers of mixed items, pandas' among them, give an array of objects)."""
    return isinstance(items, (list, tuple)) and not _BOOLS.isdisjoint(map(type, items))


_BOOLS = frozenset((bool, np.bool_))


def node_ids(values: object, name: str) -> NDArray[np.uint32]:
    """Node ids (integers from 0 to 2**32 - 1) as a uint32 array.

    The result shares memory with `values` when that is already a uint32 array;
    copy it before handing it to native code that must not see it change.
    """
    array, items = _vector_and_items(values, name)
    if array.size == 0:
        return np.empty(0, dtype=np.uint32)
    kind = array.dtype.kind
    if items is not None and (kind not in "iu" or _holds_bools(items)):
        # Items of several types (ints with floats or bools, ints past 2**63,
        # missing values) that numpy gave one: each is judged as it is.
        return _object_ids(list(items), name)
    if kind == "O":
        return _object_ids(array, name)
    if kind not in "iu":
        first = _first_fraction(array) if kind == "f" else 0
        raise TypeError(f"node ids must be integers, but {name} holds {array.dtype} "
                        f"({name}[{first}] is {array[first].item()!r})")
    if array.dtype == np.uint32:
        return array
    if array.min() < 0 or array.max() > MAX_ID:
        first = int(np.argmax((array < 0) | (array > MAX_ID)))
        raise ValueError(f"node id {array[first].item()} ({name}[{first}]) is outside 0..{MAX_ID}")
    return array.astype(np.uint32)


def _first_fraction(array: NDArray[np.floating]) -> int:
    """The index of the first item that is no whole number (NaN included), else 0."""
    fractions = np.flatnonzero(~(np.floor(array) == array))
    return int(fractions[0]) if len(fractions) else 0


def _object_ids(array: Sequence[object] | np.ndarray, name: str) -> NDArray[np.uint32]:
    """Ids from Python objects (ints beyond 64 bits, or not ints at all), judged one by one."""
    ids = np.empty(len(array), dtype=np.uint32)
    for i, item in enumerate(array):
        if isinstance(item, (bool, np.bool_)) or not hasattr(type(item), "__index__"):
            raise TypeError(f"node ids must be integers, but {name}[{i}] is {item!r} ({type(item).__name__})")
        value = operator.index(item)
        if not 0 <= value <= MAX_ID:
            raise ValueError(f"node id {value} ({name}[{i}]) is outside 0..{MAX_ID}")
        ids[i] = value
    return ids


def edge_weights(values: object, u: NDArray[np.uint32], v: NDArray[np.uint32]) -> NDArray[np.float64]:
    """Edge weights as float64, each >= 0 and not NaN (inf allowed).

    `u` and `v` are the edges' ids, already checked and of the same length as
    `values`; they name the edge of the first bad weight.
    """
    array, items = _vector_and_items(values, "weight")
    if len(array) != len(u):
        raise ValueError(f"u, v and weight must have the same length (u and v: {len(u)}, weight: {len(array)})")
    if array.size == 0:
        return np.empty(0, dtype=np.float64)
    kind = array.dtype.kind
    if items is not None and (kind not in "iuf" or _holds_bools(items)):
        array = _object_weights(list(items), u, v)  # items of several types, judged one by one
    elif kind == "O":
        array = _object_weights(array, u, v)
    elif kind in "iuf":
        array = array.astype(np.float64, copy=False)
    else:
        raise TypeError(f"weights must be real numbers, but weight holds {array.dtype} "
                        f"(weight[0] is {array[0].item()!r} on edge ({u[0]}, {v[0]}))")
    bad = np.isnan(array) | (array < 0)
    if bad.any():
        first = int(np.argmax(bad))
        weight = float(array[first])
        what = "NaN weight" if math.isnan(weight) else f"negative weight {weight!r}"
        raise ValueError(f"{what} on edge ({u[first]}, {v[first]}): shortest paths need weights >= 0")
    return array


def _object_weights(array: Sequence[object] | np.ndarray, u: NDArray[np.uint32],
                    v: NDArray[np.uint32]) -> NDArray[np.float64]:
    """Weights from an array of Python objects: each must be a real number (not a bool)."""
    weights = np.empty(len(array), dtype=np.float64)
    for i, item in enumerate(array):
        if isinstance(item, (bool, np.bool_)) or not isinstance(item, numbers.Real):
            raise TypeError(f"weights must be real numbers, but the weight on edge ({u[i]}, {v[i]}) "
                            f"is {item!r} ({type(item).__name__})")
        try:
            weights[i] = float(item)
        except OverflowError:
            weights[i] = -math.inf if item < 0 else math.inf  # type: ignore[operator]
    return weights


def node_count(value: object) -> int:
    """`num_nodes`: an integer from 0 to 2**32."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, SupportsIndex):
        raise TypeError(f"num_nodes must be an integer, not {type(value).__name__}")
    count = operator.index(value)
    if not 0 <= count <= MAX_ID + 1:
        raise ValueError(f"num_nodes must be from 0 to {MAX_ID + 1}, not {count}")
    return count


def cutoff(value: object) -> float | None:
    """A cutoff: None or a real number >= 0. An infinite one is the same as None, and so is
    one too large for a float: every finite length is below it."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"cutoff must be a real number or None, not {type(value).__name__}")
    try:
        limit = float(value)
    except OverflowError:
        limit = -math.inf if value < 0 else math.inf
    if math.isnan(limit) or limit < 0:
        raise ValueError(f"cutoff must be >= 0, not {limit!r}")
    return None if math.isinf(limit) else limit


def row_count(value: object) -> int:
    """`rows` of iter_distances: an integer >= 1."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, SupportsIndex):
        raise TypeError(f"rows must be an integer or None, not {type(value).__name__}")
    rows = operator.index(value)
    if rows < 1:
        raise ValueError(f"rows must be at least 1, not {rows}")
    return rows
