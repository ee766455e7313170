"""A small pure-Python model of `all_pairs_dijkstra_path_length`.

It reproduces the module's argument intake (binding, conversion of `edges`
and `cutoff`, every refusal with its exception type and message) and its
search (graph build, Dijkstra with lazy deletion, the cutoff and the
contradiction guard), so that a fuzzer can compare the two call by call.

The intake model works on the caller's real objects and calls their methods
in the order the module does, so exceptions raised by those methods come out
of the model as they come out of the module.

Where the module's outcome depends on the iteration order of its hash maps
(NaN lengths, and in principle negative weights), one fixed answer cannot be
given. The model runs every search under several neighbour orders; a source
whose searches all agree and never push a NaN length is *strict* (its row, or
its failure, must match exactly); any other source is *loose* (it may succeed
with any lengths or fail with either engine message).
"""
from __future__ import annotations

import heapq
import math
import operator
import random
import struct
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass, field

FUNCTION = "all_pairs_dijkstra_path_length()"
CONTRADICTION = "Contradictory paths found: negative weights?"
MISSING = "internal error: a value the engine relies on is missing"
OUT_OF_RANGE = "out of range integral type conversion attempted"
STR_REFUSAL = "'str' object cannot be extracted into a list of edges"
C_LONG_MIN, C_LONG_MAX = -(2**63), 2**63 - 1
NODE_MAX = 2**32 - 1
PARAMETERS = ("edges", "cutoff")

Edge = tuple[int, int, float]
Row = dict[int, float]


class Refusal(Exception):
    """The exception a call raises before the engine starts."""

    def __init__(self, error: BaseException) -> None:
        super().__init__(error)
        self.error = error


def float_bits(value: float) -> int:
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def without_surrogates(text: str) -> str:
    return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in text)


def qualified_name(tp: type) -> str:
    return without_surrogates(tp.__qualname__)


# ---------------------------------------------------------------- binding

def bind(args: Sequence[object], kwargs: Mapping[str, object]) -> list[object | None]:
    slots: list[object | None] = [None, None]
    filled = [False, False]
    if len(args) > 2:
        raise Refusal(TypeError(
            f"{FUNCTION} takes from 1 to 2 positional arguments but {len(args)} were given"))
    for i, value in enumerate(args):
        slots[i], filled[i] = value, True
    for name, value in kwargs.items():
        if name not in PARAMETERS:
            raise Refusal(TypeError(
                f"{FUNCTION} got an unexpected keyword argument '{without_surrogates(str(name))}'"))
        i = PARAMETERS.index(name)
        if filled[i]:
            raise Refusal(TypeError(f"{FUNCTION} got multiple values for argument '{name}'"))
        slots[i], filled[i] = value, True
    if not filled[0]:
        raise Refusal(TypeError(f"{FUNCTION} missing 1 required positional argument: 'edges'"))
    return slots


# ------------------------------------------------------------- conversion

def argument_error(parameter: str, error: BaseException) -> BaseException:
    if type(error) is TypeError:
        replaced = TypeError(f"argument '{parameter}': {error}")
        replaced.__cause__ = error.__cause__
        return replaced
    return error


def is_sequence(obj: object) -> bool:
    # The host's test: item access by index, dicts excluded. The fuzzer only
    # makes containers for which looking for `__getitem__` gives the same answer.
    return not isinstance(obj, dict) and hasattr(type(obj), "__getitem__")


def convert_node_id(obj: object) -> int:
    value = operator.index(obj)
    if not C_LONG_MIN <= value <= C_LONG_MAX:
        raise OverflowError("Python int too large to convert to C long")
    if not 0 <= value <= NODE_MAX:
        raise OverflowError(OUT_OF_RANGE)
    return value


def convert_double(obj: object) -> float:
    if isinstance(obj, float):  # exact floats and subclasses: the stored value
        return float.__float__(obj)
    tp = type(obj)
    if not hasattr(tp, "__float__"):
        if hasattr(tp, "__index__"):
            return float(operator.index(obj))
        raise TypeError(f"must be real number, not {tp.__name__}")
    result = tp.__float__(obj)
    if not isinstance(result, float):
        raise TypeError(f"{tp.__name__}.__float__ returned non-float (type {type(result).__name__})")
    return float.__float__(result)


def convert_edges(obj: object) -> list[Edge]:
    if isinstance(obj, str):
        raise TypeError(STR_REFUSAL)
    if not is_sequence(obj):
        raise TypeError(f"'{qualified_name(type(obj))}' object cannot be cast as 'Sequence'")
    try:
        len(obj)  # type: ignore[arg-type]  # a sizing hint only
    except Exception:  # noqa: BLE001, S110 - the module discards it too
        pass
    edges: list[Edge] = []
    for item in iter(obj):  # type: ignore[call-overload]
        if not isinstance(item, tuple):
            raise TypeError(f"'{qualified_name(type(item))}' object cannot be cast as 'tuple'")
        size = tuple.__len__(item)
        if size != 3:
            raise ValueError(f"expected tuple of length 3, but got tuple of length {size}")
        u = convert_node_id(tuple.__getitem__(item, 0))
        v = convert_node_id(tuple.__getitem__(item, 1))
        w = convert_double(tuple.__getitem__(item, 2))
        edges.append((u, v, w))
    return edges


def intake(args: Sequence[object], kwargs: Mapping[str, object]) -> tuple[list[Edge], float | None]:
    """The edge list and cutoff the engine receives, or `Refusal`."""
    edges_obj, cutoff_obj = bind(args, kwargs)
    try:
        edges = convert_edges(edges_obj)
    except Exception as error:  # noqa: BLE001 - every refusal, the caller's own included
        raise Refusal(argument_error("edges", error)) from None
    if cutoff_obj is None:
        return edges, None
    try:
        return edges, convert_double(cutoff_obj)
    except Exception as error:  # noqa: BLE001 - as for edges
        raise Refusal(argument_error("cutoff", error)) from None


# ------------------------------------------------------------------ graph

def build_graph(edges: Iterable[Edge]) -> dict[int, dict[int, float]]:
    """Adjacency in first-seen order; a pair keeps its last weight."""
    adjacency: dict[int, dict[int, float]] = {}
    for u, v, w in edges:
        adjacency.setdefault(u, {})
        adjacency.setdefault(v, {})
        adjacency[u][v] = w
        adjacency[v][u] = w
    return adjacency


# ----------------------------------------------------------------- search

Order = Callable[[list[int]], list[int]]


@dataclass
class SearchResult:
    row: Row | None  # None when the search failed
    message: str | None = None
    nan_pushed: bool = False
    features: set[str] = field(default_factory=set)

    def key(self) -> object:
        if self.row is None:
            return ("fail", self.message)
        return ("ok", tuple(sorted((k, float_bits(v)) for k, v in self.row.items())))


def search(adjacency: Mapping[int, Mapping[int, float]], source: int, cutoff: float | None,
           order: Order) -> SearchResult:
    lengths: Row = {}
    tentative: Row = {}
    frontier: list[tuple[float, int, int]] = [(0.0, 0, source)]
    sequence = 1
    result = SearchResult(None)
    while frontier:
        d, _, v = heapq.heappop(frontier)
        if v in lengths:
            result.features.add("stale-pop")
            continue
        lengths[v] = d
        neighbours = adjacency[v]
        for u in order(list(neighbours)):
            vu = lengths[v] + neighbours[u]
            if cutoff is not None and vu > cutoff:
                result.features.add("pruned")
                continue
            if u in lengths:
                if vu < lengths[u]:
                    result.message = CONTRADICTION
                    result.features.add("contradiction")
                    return result
                continue
            if u not in tentative or vu < tentative[u]:
                if u in tentative:
                    result.features.add("improved")
                if math.isnan(vu):
                    result.nan_pushed = True
                    result.features.add("nan-length")
                tentative[u] = vu
                heapq.heappush(frontier, (vu, sequence, u))
                sequence = (sequence + 1) & 0xFFFFFFFF
    result.row = lengths
    return result


def orders(seed: int) -> list[Order]:
    def shuffled(k: int) -> Order:
        def order(keys: list[int]) -> list[int]:
            rng = random.Random(seed * 7919 + k * 104729 + len(keys))
            rng.shuffle(keys)
            return keys
        return order

    return [lambda keys: keys, lambda keys: sorted(keys), lambda keys: sorted(keys, reverse=True),
            shuffled(1), shuffled(2)]


@dataclass
class Expected:
    """What the module may do with an accepted call."""

    nodes: set[int]
    strict_rows: dict[int, Row]  # sources whose row is fixed
    strict_failures: set[str]  # messages of sources that fail in every order
    loose: set[int]  # sources whose outcome depends on map order
    features: set[str]

    @property
    def must_fail(self) -> bool:
        return bool(self.strict_failures)

    def failure_messages(self) -> set[str]:
        return self.strict_failures | ({CONTRADICTION, MISSING} if self.loose else set())


def all_pairs(edges: list[Edge], cutoff: float | None, seed: int = 0) -> Expected:
    adjacency = build_graph(edges)
    expected = Expected(set(adjacency), {}, set(), set(), set())
    for source in adjacency:
        runs = [search(adjacency, source, cutoff, order) for order in orders(seed)]
        for run in runs:
            expected.features |= run.features
        if any(run.nan_pushed for run in runs) or len({run.key() for run in runs}) > 1:
            expected.loose.add(source)
            expected.features.add("order-dependent")
        elif runs[0].row is None:
            assert runs[0].message is not None
            expected.strict_failures.add(runs[0].message)
        else:
            expected.strict_rows[source] = runs[0].row
    return expected


def compare_result(expected: Expected, outcome: object) -> str | None:
    """None when the module's outcome is one the model allows, else why not."""
    if isinstance(outcome, BaseException):
        if type(outcome).__name__ != "InternalFailure" or isinstance(outcome, Exception):
            return f"unexpected exception {type(outcome).__name__}: {outcome!r}"
        if str(outcome) not in expected.failure_messages():
            return f"failure {str(outcome)!r} not among {sorted(expected.failure_messages())}"
        return None
    if expected.must_fail:
        return f"succeeded, expected a failure with one of {sorted(expected.strict_failures)}"
    if not isinstance(outcome, dict) or set(outcome) != expected.nodes:
        return f"result keys {sorted(outcome) if isinstance(outcome, dict) else outcome!r} " \
               f"are not the nodes {sorted(expected.nodes)}"
    for source, row in outcome.items():
        if type(row) is not dict or any(type(k) is not int or type(v) is not float
                                        for k, v in row.items()):
            return f"row {source} holds other types than int keys and float values: {row!r}"
        if source in expected.loose:
            if float_bits(row.get(source, math.nan)) != 0:
                return f"loose row {source} lacks the source at +0.0: {row!r}"
            continue
        want = expected.strict_rows[source]
        got = {k: float_bits(v) for k, v in row.items()}
        if got != {k: float_bits(v) for k, v in want.items()}:
            return f"row {source}: got {row!r}, expected {want!r}"
    return None
