"""Node names, and the one way from the names a caller gives to node indices.

A graph names its nodes in one of three ways (`Names`):

- None: the nodes are 0 .. n - 1 and a node's index is its id (``num_nodes``);
- a sorted uint32 array of int ids: index i is node ``ids[i]``;
- `Labels`: hashable objects of any kind (strings, tuples, a networkx graph's
  nodes), with a dict from label to index.

Labels live on the Python side only: the native searches see indices. Every
argument that names nodes goes through `indices`, so that each one takes the
same names and refuses them with the same errors.
"""

from __future__ import annotations

import numbers
import operator
import sys
from collections.abc import Hashable, Iterable, Iterator, Sequence, ValuesView
from collections.abc import Set as AbstractSet
from itertools import chain
from typing import Any, cast

import numpy as np
from numpy.typing import NDArray

from corvane_graph import _csr, _intake


class Labels:
    """A graph's node labels in index order, and the index of each label."""

    __slots__ = ("index", "values")

    values: NDArray[np.object_]
    index: dict[Hashable, int]

    def __init__(self, labels: Sequence[Hashable]) -> None:
        # fromiter keeps a tuple label whole, where np.array would make it a row.
        values = np.fromiter(labels, dtype=object, count=len(labels))
        values.flags.writeable = False
        self.values = values
        self.index = dict(zip(labels, range(len(labels))))
        if len(self.index) != len(values):
            raise ValueError("node labels must be distinct")

    def __len__(self) -> int:
        return len(self.values)


Names = NDArray[np.uint32] | Labels | None


def edge_ends(u: object, v: object, num_nodes: int | None
              ) -> tuple[NDArray[np.uint32], NDArray[np.uint32], Names, int, tuple[np.ndarray, np.ndarray]]:
    """The edges' ends as node indices, the graph's names, its node count, and the
    ends as the caller named them (for messages about an edge)."""
    u, v = _read_once(u), _read_once(v)
    tails, heads = _column(u, "u"), _column(v, "v")
    if _holds_labels(tails) or _holds_labels(heads):
        for array, name, other in ((tails, "u", "v"), (heads, "v", "u")):
            if len(array) and not _holds_labels(array):
                raise TypeError(f"{other} holds node labels and {name} does not ({name}[0] is "
                                f"{_item(array[0])!r}): a graph's nodes are all int ids or all labels")
        if len(tails) != len(heads):
            raise ValueError(f"u and v must have the same length, not {len(tails)} and {len(heads)}")
        if num_nodes is not None:
            raise ValueError("num_nodes is for int ids: a graph of labels has the nodes named in u and v")
        first, second, labels = _factorize(tails, heads)
        return first, second, labels, len(labels), (tails, heads)
    # Read from what the caller gave, so that a message names an item as given (numpy gave
    # the items of a list one type).
    first, second = _intake.node_ids(u, "u"), _intake.node_ids(v, "v")
    if len(first) != len(second):
        raise ValueError(f"u and v must have the same length, not {len(first)} and {len(second)}")
    if num_nodes is None:
        ids = _csr.sorted_distinct(np.concatenate((first, second)))
        return _csr.indices_of(first, ids), _csr.indices_of(second, ids), ids, len(ids), (first, second)
    n = _intake.node_count(num_nodes)
    _refuse_ids_from(first, second, n)
    return first, second, None, n, (first, second)


def _read_once(values: object) -> object:
    """An iterator, set or view read once into a list, to be read as that list from then on:
    numpy would make "1" of an int 1 among strings in them."""
    return list(values) if isinstance(values, (Iterator, AbstractSet, ValuesView)) else values


def _column(values: object, name: str) -> np.ndarray:
    """`values` as a one-dimensional array, its Python objects kept as they are.

    numpy would turn ``["a", 1]`` into the strings ``"a"`` and ``"1"``; a
    sequence it reads as strings is read again as objects, so that an int
    among labels is seen and refused. A sequence that starts with a label is
    read as objects at once: numpy would make rows of tuple labels.
    """
    values = _read_once(values)
    if isinstance(values, Sequence) and not isinstance(values, (str, bytes)) and len(values) \
            and _names_by_label(values[0]):
        return np.fromiter(values, dtype=object, count=len(values))
    array = _intake.vector(values, name)
    if array.dtype.kind in "US" and isinstance(values, Sequence):
        array = np.fromiter(values, dtype=object, count=len(array))  # type: ignore[call-overload]
    return array


def _item(value: object) -> object:
    """A numpy scalar as the Python value it holds, for messages."""
    return value.item() if isinstance(value, np.generic) else value


def _holds_labels(array: np.ndarray) -> bool:
    """Whether `array` names nodes by label: strings, or objects whose first is not a number.

    An array of numbers (or starting with one) is read as int ids, with the
    errors of int ids for anything else in it.
    """
    if array.dtype.kind in "US":
        return True
    if array.dtype.kind != "O" or not len(array):
        return False
    return _names_by_label(array[0])


def _names_by_label(first: object) -> bool:
    """Whether a column starting with `first` names nodes by label (see _holds_labels)."""
    return first is not None and not isinstance(first, (numbers.Number, np.bool_))


def _factorize(u: np.ndarray, v: np.ndarray) -> tuple[NDArray[np.uint32], NDArray[np.uint32], Labels]:
    """Each end's index among the distinct labels, and the labels.

    The labels are sorted when all are strings (or all bytes); otherwise they
    keep the order in which the edges first name them (u[0], v[0], u[1], ...),
    as networkx adds the nodes of an edge list.
    """
    tails, heads = u.tolist(), v.tolist()
    # dict.fromkeys and map loop in C: a few times faster than a loop here
    try:
        labels: list[Hashable] = list(dict.fromkeys(chain.from_iterable(zip(tails, heads))))
    except TypeError:
        _refuse_label(tails, heads, lambda end: not isinstance(end, Hashable), "node labels must be hashable")
        raise
    bad = [label for label in labels if not _is_label(label)]
    if bad:
        _refuse_label(tails, heads, lambda end: end is bad[0], "")
    if all(isinstance(label, str) for label in labels) or all(isinstance(label, bytes) for label in labels):
        cast("list[str]", labels).sort()
    names = Labels(labels)
    find = names.index.__getitem__
    return (np.fromiter(map(find, tails), dtype=np.uint32, count=len(tails)),
            np.fromiter(map(find, heads), dtype=np.uint32, count=len(heads)), names)


def _is_label(item: object) -> bool:
    """A label is any hashable that is not a number, a bool or a missing value."""
    if item is None or isinstance(item, (numbers.Number, np.bool_)):
        return False
    pandas = sys.modules.get("pandas")
    if pandas is not None and (item is pandas.NA or item is pandas.NaT):
        return False
    try:  # a label not equal to itself (numpy's NaT) could never be named again
        return bool(operator.eq(item, item))
    except (TypeError, ValueError):
        return False


def _refuse_label(tails: list[Any], heads: list[Any], offends: Any, words: str) -> None:
    """TypeError naming the first end for which `offends` holds, as u[i] or v[i]."""
    for position, end in enumerate(chain.from_iterable(zip(tails, heads))):
        if offends(end):
            where = f"{'uv'[position % 2]}[{position // 2}]"
            if isinstance(end, (int, np.integer)) and not isinstance(end, (bool, np.bool_)):
                raise TypeError(f"int ids cannot be mixed with node labels: {where} is {end!r}")
            if not words:
                words = "node labels are hashable objects other than numbers and missing values"
            raise TypeError(f"{words}: {where} is {end!r} ({type(end).__name__})")


def _refuse_ids_from(tails: NDArray[np.uint32], heads: NDArray[np.uint32], n: int) -> None:
    """ValueError naming the first edge with an id >= n."""
    if len(tails) and max(int(tails.max()), int(heads.max())) >= n:
        first = int(np.argmax((tails >= n) | (heads >= n)))
        bad = tails[first] if tails[first] >= n else heads[first]
        raise ValueError(f"node id {bad} on edge ({tails[first]}, {heads[first]}) is not below num_nodes={n}")


def node_array(names: Names) -> NDArray[Any] | None:
    """The names as `Graph.nodes` gives them (None: 0 .. n - 1, made when asked)."""
    return names.values if isinstance(names, Labels) else names


def indices(names: Names, n: int, query: object, what: str, arg: str) -> NDArray[np.uint32]:
    """The index of each node named in `query`, as a new array.

    `query` is a sequence or array of ids (or of labels, for a graph of
    labels). Raises ValueError for a name that is not a node, naming it and
    its position as ``arg[i]``, and TypeError for a name of the wrong kind.
    """
    if isinstance(names, Labels):
        return _label_indices(names, query, what, arg)
    ids = _intake.node_ids(query, arg)
    if names is None:
        known = ids < n
        positions = np.array(ids, dtype=np.uint32, copy=True)
    else:
        positions = np.searchsorted(names, ids).astype(np.uint32)
        known = positions < n
        known[known] = names[positions[known]] == ids[known]
    if not known.all():
        first = int(np.argmin(known))
        raise ValueError(f"unknown {what} id {ids[first]} ({arg}[{first}]): not a node of this graph")
    return positions


def _label_indices(labels: Labels, query: object, what: str, arg: str) -> NDArray[np.uint32]:
    if isinstance(query, (str, bytes)):
        raise TypeError(f"{arg} must be a sequence or array of node labels, not {type(query).__name__} "
                        f"(for one node: [{query!r}])")
    if isinstance(query, (list, tuple, Iterator, AbstractSet, ValuesView)):
        items = list(query)  # as given: numpy would make "1" of an int 1 among strings
    else:
        items = _intake.vector(query, arg).tolist()
    index = labels.index
    try:
        found = np.array([index.get(item, -1) for item in items], dtype=np.int64)
    except TypeError:
        first = next(i for i, item in enumerate(items) if not isinstance(item, Hashable))
        raise TypeError(f"node labels are hashable: {arg}[{first}] is {items[first]!r}") from None
    if len(found) and found.min() < 0:
        first = int(np.argmin(found >= 0))
        raise ValueError(f"unknown {what} {items[first]!r} ({arg}[{first}]): not a node of this graph")
    return found.astype(np.uint32)


def names_one(names: Names, query: object) -> bool:
    """Whether `query` names one node (index_of answers an int) rather than many."""
    if isinstance(names, Labels):
        if isinstance(query, (str, bytes)) or not isinstance(query, Iterable):
            return True
        try:
            return query in names.index  # a tuple label, not a sequence of labels
        except TypeError:
            return False
    return isinstance(query, (int, np.integer)) and not isinstance(query, (bool, np.bool_))


def restored(names: object, n: int) -> Names:
    """The names of an unpickled graph, checked again."""
    if names is None:
        return None
    array = np.asarray(names)
    if array.dtype == object:
        if array.shape != (n,):
            raise ValueError("node labels must be one per node")
        return Labels(array.tolist())
    ids = np.array(array, dtype=np.uint32, copy=True)
    if ids.shape != (n,) or np.any(ids[1:] <= ids[:-1]):
        raise ValueError("node ids must be increasing, one per node")
    return ids


def labelled(nodes: Sequence[Hashable]) -> Names:
    """The names of a graph whose nodes are `nodes`, in that order (networkx's graphs).

    Int ids when they are increasing ints in 0 .. 2**32 - 1, so that such a
    graph answers exactly as one made from int ids; labels otherwise.
    """
    if all(isinstance(node, (int, np.integer)) and not isinstance(node, (bool, np.bool_)) for node in nodes):
        ints = cast("list[int]", nodes)
        if nodes and not (0 <= min(ints) and max(ints) <= _intake.MAX_ID):
            return Labels(nodes)
        ids = np.array(ints, dtype=np.uint32)
        if np.all(ids[1:] > ids[:-1]):
            ids.flags.writeable = False
            return ids
    return Labels(nodes)
