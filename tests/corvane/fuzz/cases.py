"""Fuzz cases: how they are generated, built into objects and checked.

A case is plain JSON data describing one call: how the arguments are passed,
the `edges` container, its items and their values, and the cutoff. `build`
turns it into fresh Python objects (twice per check: once for the model and
once for the module, since the objects may be consumed or keep state), and
`check` compares the module's outcome with the model's.

Values are described by a small tag `t`; floats are stored by their bits so
that NaN payloads, -0.0 and subnormals survive the JSON round trip.
"""
from __future__ import annotations

import collections
import hashlib
import json
import re
import struct
from collections.abc import Callable, Iterator, Sequence
from typing import Any, Protocol

import model

Case = dict[str, Any]


def bits_of(value: float) -> int:
    return model.float_bits(value)


def float_of(bits: int) -> float:
    return struct.unpack("<d", struct.pack("<Q", bits & 0xFFFFFFFFFFFFFFFF))[0]


# ------------------------------------------------------- hostile objects

class SubTypeError(TypeError):
    pass


EXCEPTIONS: dict[str, type[BaseException]] = {
    "TypeError": TypeError, "ValueError": ValueError, "SubTypeError": SubTypeError,
    "OverflowError": OverflowError, "RuntimeError": RuntimeError,
    "IndexError": IndexError, "StopIteration": StopIteration,
}


class IntSub(int):
    """An int whose methods disagree with its value."""

    def __index__(self) -> int:
        return int(self) + 1

    def __float__(self) -> float:
        return int(self) + 0.5


class FloatSub(float):
    """A float that also offers an index and a different `__float__`."""

    def __index__(self) -> int:
        return 7

    def __float__(self) -> float:
        return -3.0


class Index:
    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


class FloatMethod:
    def __init__(self, value: float) -> None:
        self.value = value

    def __float__(self) -> float:
        return self.value


class FloatReturnsInt:
    def __float__(self) -> int:
        return 1


class IndexReturnsFloat:
    def __index__(self) -> float:
        return 1.5  # noqa: PLE0305 - the refusal under test


class RaiseIndex:
    def __init__(self, exc: BaseException) -> None:
        self.exc = exc

    def __index__(self) -> int:
        raise self.exc


class RaiseFloat:
    def __init__(self, exc: BaseException) -> None:
        self.exc = exc

    def __float__(self) -> float:
        raise self.exc


class Outer:
    class Inner:
        pass


class StoredOnly(tuple):
    """A tuple whose methods lie about its contents."""

    def __len__(self) -> int:
        return 3

    def __getitem__(self, index: Any) -> Any:
        raise AssertionError("items are read from the tuple's storage")


Named = collections.namedtuple("Named", "u v weight")


class Items:
    """A sequence known only by item access; may raise at one index."""

    def __init__(self, items: list[Any], fail_at: int | None = None,
                 exc: BaseException | None = None) -> None:
        self.items, self.fail_at, self.exc = items, fail_at, exc

    def __getitem__(self, index: int) -> Any:
        if index == self.fail_at and self.exc is not None:
            raise self.exc
        return self.items[index]


class Sized(Items):
    def __init__(self, items: list[Any], length: int | str) -> None:
        super().__init__(items)
        self.length = length

    def __len__(self) -> int:
        if isinstance(self.length, str):
            raise EXCEPTIONS[self.length]("no length")
        return self.length


class StrSub(str):
    pass


def build_value(v: dict[str, Any]) -> Any:
    t = v["t"]
    if t == "int":
        return v["v"]
    if t == "bool":
        return bool(v["v"])
    if t == "intsub":
        return IntSub(v["v"])
    if t == "float":
        return float_of(v["b"])
    if t == "floatsub":
        return FloatSub(float_of(v["b"]))
    if t == "index":
        return Index(v["v"])
    if t == "float_m":
        return FloatMethod(float_of(v["b"]))
    if t == "float_ret_int":
        return FloatReturnsInt()
    if t == "index_ret_float":
        return IndexReturnsFloat()
    if t == "raise_index":
        return RaiseIndex(EXCEPTIONS[v["exc"]](v["msg"]))
    if t == "raise_float":
        return RaiseFloat(EXCEPTIONS[v["exc"]](v["msg"]))
    if t == "str":
        return v["v"]
    if t == "none":
        return None
    if t == "object":
        return object()
    if t == "inner":
        return Outer.Inner()
    if t == "list":
        return [build_value(x) for x in v["f"]]
    raise ValueError(f"unknown value tag {t!r}")


def build_item(item: dict[str, Any]) -> Any:
    t = item["t"]
    if t == "value":
        return build_value(item["v"])
    fields = [build_value(x) for x in item["f"]]
    if t == "tuple":
        return tuple(fields)
    if t == "named":
        return Named(*fields)
    if t == "stored":
        return StoredOnly(fields)
    if t == "list":
        return fields
    raise ValueError(f"unknown item tag {t!r}")


def _generator(items: list[Any]) -> Iterator[Any]:
    yield from items


def build_edges(c: dict[str, Any]) -> Any:
    t = c["t"]
    items = [build_item(i) for i in c.get("items", [])]
    makers: dict[str, Callable[[], Any]] = {
        "list": lambda: items,
        "tuple": lambda: tuple(items),
        "getitem": lambda: Items(items),
        "failing": lambda: Items(items, c["fail_at"], EXCEPTIONS[c["exc"]](c["msg"])),
        "sized": lambda: Sized(items, c["len"]),
        "set": set,
        "dict": dict,
        "gen": lambda: _generator(items),
        "iter": lambda: iter(items),
        "bytes": lambda: bytes(c.get("bytes", [])),
        "str": lambda: c.get("s", ""),
        "strsub": lambda: StrSub(c.get("s", "")),
        "value": lambda: build_value(c["v"]),
    }
    return makers[t]()


def build(case: Case) -> tuple[list[Any], dict[str, Any]]:
    """Fresh arguments for one call described by `case`."""
    edges = build_edges(case["edges"])
    has_cutoff = case.get("cutoff") is not None
    cutoff = build_value(case["cutoff"]) if has_cutoff else None
    shape = case.get("call", "pos")
    if shape == "pos":
        return ([edges, cutoff] if has_cutoff else [edges]), {}
    if shape == "kw-cutoff":
        return [edges], ({"cutoff": cutoff} if has_cutoff else {})
    if shape == "kw-both":
        kwargs = {"cutoff": cutoff, "edges": edges} if has_cutoff else {"edges": edges}
        return [], kwargs
    if shape == "extra":
        return [edges, cutoff, 1], {}
    if shape == "bogus":
        return [edges], {"bogus": 1, "cutoff": cutoff}
    if shape == "dup":
        return [edges], {"edges": edges}
    if shape == "none":
        return [], {"cutoff": cutoff}
    raise ValueError(f"unknown call shape {shape!r}")


# ------------------------------------------------------------- generation

class Chooser(Protocol):
    def below(self, n: int) -> int: ...
    def chance(self, p: float) -> bool: ...
    def bits64(self) -> int: ...


class RandomChooser:
    def __init__(self, rng: Any) -> None:
        self.rng = rng

    def below(self, n: int) -> int:
        return self.rng.randrange(n)

    def chance(self, p: float) -> bool:
        return self.rng.random() < p

    def bits64(self) -> int:
        return self.rng.getrandbits(64)


def pick(ch: Chooser, seq: Sequence[Any]) -> Any:
    return seq[ch.below(len(seq))]


INTERESTING_IDS = [0, 1, 2, 3, 5, 7, 255, 65535, 2**31 - 1, 2**31, 2**32 - 2, 2**32 - 1]
BAD_INTS = [-1, -5, 2**32, 2**32 + 1, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, 10**400,
            -(10**400)]
MESSAGES = ["boom", "", "with\0nul", "non-ascii \u00e9\u6f22"]
NAN_BITS = [0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0x7FF8DEADBEEF0001]
SPECIAL_WEIGHTS = [0.0, -0.0, 5e-324, 1e-300, 1e308, 1.7976931348623157e308, float("inf"),
                   float("-inf"), 0.1, 0.2, 0.3, 1 / 3]
NEGATIVE_WEIGHTS = [-1.0, -0.5, -1e-300, -5e-324, -2.0]


def gen_float_bits(ch: Chooser, negative: float, nan: float = 0.05) -> int:
    r = ch.below(100)
    if r < 60:
        return bits_of(float(ch.below(8)) / pick(ch, [1, 1, 2, 4]))
    if r < 78:
        return bits_of(pick(ch, SPECIAL_WEIGHTS))
    if ch.chance(nan):
        return pick(ch, NAN_BITS)
    if ch.chance(negative):
        return bits_of(pick(ch, NEGATIVE_WEIGHTS))
    if r < 80:
        return ch.bits64()
    return bits_of(float(ch.below(100)))


def gen_hostile_value(ch: Chooser, as_node: bool) -> dict[str, Any]:
    r = ch.below(15)
    exc = pick(ch, ["TypeError", "ValueError", "SubTypeError", "OverflowError", "RuntimeError"])
    if r == 0:
        return {"t": "int", "v": pick(ch, BAD_INTS)}
    if r == 1:
        return {"t": "index", "v": pick(ch, BAD_INTS + INTERESTING_IDS)}
    if r == 2:
        return {"t": "float", "b": gen_float_bits(ch, 0.1)}
    if r == 3:
        return {"t": "floatsub", "b": gen_float_bits(ch, 0.1)}
    if r == 4:
        return {"t": "float_m", "b": gen_float_bits(ch, 0.1)}
    if r == 5:
        return {"t": "float_ret_int"}
    if r == 6:
        return {"t": "index_ret_float"}
    if r == 7:
        return {"t": "raise_index", "exc": exc, "msg": pick(ch, MESSAGES)}
    if r == 8:
        return {"t": "raise_float", "exc": exc, "msg": pick(ch, MESSAGES)}
    if r == 9:
        return {"t": "str", "v": pick(ch, ["1", "", "x\udc80"])}
    if r == 10:
        return {"t": "none"}
    if r == 11:
        return {"t": "object"}
    if r == 12:
        return {"t": "inner"}
    if r == 13:
        return {"t": "intsub", "v": pick(ch, INTERESTING_IDS + BAD_INTS[:4])}
    return {"t": "list", "f": [{"t": "int", "v": 1}]}


def gen_node(ch: Chooser, ids: list[int], hostile: bool) -> dict[str, Any]:
    if hostile and ch.chance(0.08):
        return gen_hostile_value(ch, True)
    node = pick(ch, ids)
    r = ch.below(40)
    if r == 0 and node in (0, 1):
        return {"t": "bool", "v": node}
    if r == 1:
        return {"t": "intsub", "v": node}
    if r == 2:
        return {"t": "index", "v": node}
    return {"t": "int", "v": node}


def gen_weight(ch: Chooser, hostile: bool, negative: float, nan: float) -> dict[str, Any]:
    if hostile and ch.chance(0.08):
        return gen_hostile_value(ch, False)
    r = ch.below(40)
    if r == 0:
        return {"t": "int", "v": ch.below(10)}
    if r == 1:
        return {"t": "bool", "v": ch.below(2)}
    if r == 2:
        return {"t": "intsub", "v": ch.below(10)}
    if r == 3:
        return {"t": "float_m", "b": gen_float_bits(ch, negative, nan)}
    if r == 4:
        return {"t": "index", "v": ch.below(10)}
    if r == 5:
        return {"t": "floatsub", "b": gen_float_bits(ch, negative, nan)}
    return {"t": "float", "b": gen_float_bits(ch, negative, nan)}


def gen_item(ch: Chooser, ids: list[int], hostile: bool, negative: float,
             nan: float) -> dict[str, Any]:
    fields = [gen_node(ch, ids, hostile), gen_node(ch, ids, hostile),
              gen_weight(ch, hostile, negative, nan)]
    if hostile and ch.chance(0.06):
        r = ch.below(5)
        if r == 0:
            return {"t": "value", "v": gen_hostile_value(ch, False)}
        if r == 1:
            return {"t": "list", "f": fields}
        if r == 2:
            size = pick(ch, [0, 1, 2, 4, 5])
            fields = (fields + fields)[:size]
            return {"t": pick(ch, ["tuple", "stored", "tuple"]), "f": fields}
        if r == 3:
            return {"t": "stored", "f": fields}
        return {"t": "value", "v": {"t": "int", "v": 3}}
    return {"t": "named" if ch.chance(0.03) else "tuple", "f": fields}


def gen_cutoff(ch: Chooser, hostile: bool) -> dict[str, Any] | None:
    r = ch.below(20)
    if r < 9:
        return None
    if r == 9:
        return {"t": "none"}
    if r == 10:
        return {"t": "int", "v": ch.below(12) - 2}
    if r == 11 and hostile:
        return gen_hostile_value(ch, False)
    if r == 12:
        return {"t": "float_m", "b": gen_float_bits(ch, 0.3)}
    return {"t": "float", "b": gen_float_bits(ch, 0.3)}


def generate(ch: Chooser) -> Case:
    hostile = ch.chance(0.35)
    negative = pick(ch, [0.0, 0.0, 0.2, 1.0])
    nan = pick(ch, [0.0, 0.0, 0.1, 1.0])
    ids = [pick(ch, INTERESTING_IDS) if ch.chance(0.3) else ch.below(2**32)
           for _ in range(1 + ch.below(9))]
    count = ch.below(6) if ch.chance(0.3) else ch.below(40)
    items = [gen_item(ch, ids, hostile, negative, nan) for _ in range(count)]
    edges: dict[str, Any] = {"t": "list", "items": items}
    r = ch.below(100)
    if r < 8:
        edges["t"] = "tuple"
    elif r < 12:
        edges["t"] = "getitem"
    elif r < 16:
        edges.update(t="sized", len=pick(ch, [0, 1, 2**62, -1, "ValueError", "RuntimeError"]))
    elif hostile and r < 30:
        kind = pick(ch, ["failing", "set", "dict", "gen", "iter", "bytes", "str", "strsub", "value"])
        edges["t"] = kind
        if kind == "failing":
            edges.update(fail_at=ch.below(count + 1),
                         exc=pick(ch, ["TypeError", "ValueError", "SubTypeError", "IndexError",
                                       "StopIteration"]),
                         msg=pick(ch, MESSAGES))
        elif kind == "bytes":
            edges.update(items=[], bytes=[ch.below(256) for _ in range(ch.below(3))])
        elif kind in ("str", "strsub"):
            edges.update(items=[], s=pick(ch, ["", "abc"]))
        elif kind == "value":
            edges.update(items=[], v=gen_hostile_value(ch, False))
    call = "pos"
    r = ch.below(100)
    if r < 10:
        call = "kw-cutoff"
    elif r < 18:
        call = "kw-both"
    elif hostile and r < 24:
        call = pick(ch, ["extra", "bogus", "dup", "none"])
    return {"call": call, "edges": edges, "cutoff": gen_cutoff(ch, hostile)}


# ---------------------------------------------------------------- checking

def case_id(case: Case) -> str:
    text = json.dumps(case, sort_keys=True)
    return hashlib.sha1(text.encode("utf-8", "surrogatepass")).hexdigest()[:12]


def signature(case: Case, refusal: BaseException | None, expected: model.Expected | None,
              outcome: object) -> str:
    """A coarse label of what a case exercised, to keep one case per label."""
    if refusal is not None:
        text = re.sub(r"\d+", "N", str(refusal))[:70]
        return f"refused {type(refusal).__name__}: {text}"
    assert expected is not None
    kind = "fails" if isinstance(outcome, BaseException) else "ok"
    cutoff = "cutoff" if case.get("cutoff") not in (None, {"t": "none"}) else "no-cutoff"
    return " ".join(["accepted", case["edges"]["t"], cutoff, kind, *sorted(expected.features)])


def run(case: Case, function: Callable[..., Any], seed: int = 0) -> tuple[str | None, str]:
    """Calls the module and the model on fresh objects built from `case`.

    Returns (why they disagree or None, the case's signature).
    """
    args, kwargs = build(case)
    refusal: BaseException | None = None
    expected: model.Expected | None = None
    try:
        edges, cutoff = model.intake(args, kwargs)
    except model.Refusal as r:
        refusal = r.error
    if refusal is None:
        expected = model.all_pairs(edges, cutoff, seed)
    args, kwargs = build(case)
    try:
        outcome: object = function(*args, **kwargs)
    except BaseException as error:  # noqa: BLE001 - the outcome under test
        outcome = error
    sig = signature(case, refusal, expected, outcome)
    if refusal is not None:
        if not isinstance(outcome, BaseException):
            return f"accepted, expected {type(refusal).__name__}: {refusal!r}", sig
        if type(outcome) is not type(refusal) or str(outcome) != str(refusal):
            return (f"raised {type(outcome).__name__}: {str(outcome)!r}, expected "
                    f"{type(refusal).__name__}: {str(refusal)!r}"), sig
        return None, sig
    assert expected is not None
    return model.compare_result(expected, outcome), sig
