"""Argument intake: binding of `edges` and `cutoff` and their conversion."""
import collections
import sys

import corvane
import pytest

f = corvane.all_pairs_dijkstra_path_length
NAME = "all_pairs_dijkstra_path_length()"
OUT_OF_RANGE = "out of range integral type conversion attempted"


class Outer:
    class Inner:
        pass


class StrangeName:
    pass


StrangeName.__qualname__ = "Strange\udc80\0Name"


class ShownAs(str):
    def __str__(self):
        return "shown"


class StoredOnly(tuple):
    """A tuple whose methods lie about its contents."""

    def __len__(self):
        return 3

    def __getitem__(self, index):
        raise AssertionError("items are read from the tuple's storage")


class Items:
    """A sequence known only by item access, noting each index asked for."""

    def __init__(self, items, log=None):
        self.items, self.log = items, log if log is not None else []

    def __getitem__(self, index):
        self.log.append(index)
        return self.items[index]


class FailingItems:
    def __getitem__(self, index):
        raise TypeError("no item here")


class BadIter:
    def __getitem__(self, index):
        return (1, 2, 1.0)

    def __iter__(self):
        return 5


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Float:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class Raising:
    """A number whose conversion raises the given exception."""

    def __init__(self, exc, cause=None):
        self.exc, self.cause = exc, cause

    def __index__(self):
        raise self.exc from self.cause


class Unprintable:
    def __str__(self):
        raise ValueError("no text")


def generator():
    yield (1, 2, 1.0)


E = TypeError
R = ValueError
O = OverflowError
ONE = [(1, 2, 1.0)]

REFUSALS = [
    # Binding.
    ("no-arguments", (), {}, E, f"{NAME} missing 1 required positional argument: 'edges'"),
    ("only-cutoff", (), {"cutoff": 1.0}, E,
     f"{NAME} missing 1 required positional argument: 'edges'"),
    ("three-positional", (ONE, None, 1), {}, E,
     f"{NAME} takes from 1 to 2 positional arguments but 3 were given"),
    ("three-positional-and-keywords", (ONE, None, 1), {"edges": ONE, "bogus": 1}, E,
     f"{NAME} takes from 1 to 2 positional arguments but 3 were given"),
    ("four-positional", (ONE, None, 1, 2), {}, E,
     f"{NAME} takes from 1 to 2 positional arguments but 4 were given"),
    ("edges-twice", (ONE,), {"edges": ONE}, E, f"{NAME} got multiple values for argument 'edges'"),
    ("cutoff-twice", (ONE, 1.0), {"cutoff": 1.0}, E,
     f"{NAME} got multiple values for argument 'cutoff'"),
    ("unexpected-keyword", (ONE,), {"weight": 1}, E,
     f"{NAME} got an unexpected keyword argument 'weight'"),
    ("keyword-case-matters", (), {"Edges": ONE}, E,
     f"{NAME} got an unexpected keyword argument 'Edges'"),
    ("only-unexpected-keyword", (), {"bogus": 1}, E,
     f"{NAME} got an unexpected keyword argument 'bogus'"),
    ("keywords-in-call-order-multiple", (ONE,), {"edges": [], "bogus": 1}, E,
     f"{NAME} got multiple values for argument 'edges'"),
    ("keywords-in-call-order-unexpected", (ONE,), {"bogus": 1, "edges": []}, E,
     f"{NAME} got an unexpected keyword argument 'bogus'"),
    ("keyword-lone-surrogate", (ONE,), {"\udc80": 1}, E,
     f"{NAME} got an unexpected keyword argument '\ufffd'"),
    ("keyword-near-name-with-surrogate", (), {"cutoff\ud800": 1, "edges": ONE}, E,
     f"{NAME} got an unexpected keyword argument 'cutoff\ufffd'"),
    ("keyword-with-nul", (ONE,), {"x\0y": 1}, E, f"{NAME} got an unexpected keyword argument 'x\0y'"),
    ("keyword-named-by-str", (ONE,), {ShownAs("weight"): 1}, E,
     f"{NAME} got an unexpected keyword argument 'shown'"),
    # What `edges` is.
    ("edges-none", (None,), {}, E, "argument 'edges': 'NoneType' object cannot be cast as 'Sequence'"),
    ("edges-set", ({(1, 2, 1.0)},), {}, E, "argument 'edges': 'set' object cannot be cast as 'Sequence'"),
    ("edges-dict", ({0: (1, 2, 1.0)},), {}, E,
     "argument 'edges': 'dict' object cannot be cast as 'Sequence'"),
    ("edges-generator", (generator(),), {}, E,
     "argument 'edges': 'generator' object cannot be cast as 'Sequence'"),
    ("edges-iterator", (iter(ONE),), {}, E,
     "argument 'edges': 'list_iterator' object cannot be cast as 'Sequence'"),
    ("edges-int", (3,), {}, E, "argument 'edges': 'int' object cannot be cast as 'Sequence'"),
    ("edges-str", ("abc",), {}, E, "argument 'edges': 'str' object cannot be extracted into a list of edges"),
    ("edges-empty-str", ("",), {}, E,
     "argument 'edges': 'str' object cannot be extracted into a list of edges"),
    ("edges-str-subclass", (ShownAs(""),), {}, E,
     "argument 'edges': 'str' object cannot be extracted into a list of edges"),
    ("edges-bad-iter", (BadIter(),), {}, E,
     "argument 'edges': iter() returned non-iterator of type 'int'"),
    ("edges-item-access-fails", (FailingItems(),), {}, E, "argument 'edges': no item here"),
    # What an item is.
    ("bare-triple", ((1, 2, 0.5),), {}, E, "argument 'edges': 'int' object cannot be cast as 'tuple'"),
    ("range", (range(3),), {}, E, "argument 'edges': 'int' object cannot be cast as 'tuple'"),
    ("bytes", (b"a",), {}, E, "argument 'edges': 'int' object cannot be cast as 'tuple'"),
    ("item-list", ([[1, 2, 0.5]],), {}, E, "argument 'edges': 'list' object cannot be cast as 'tuple'"),
    ("item-nested-class", ([Outer.Inner()],), {}, E,
     "argument 'edges': 'Outer.Inner' object cannot be cast as 'tuple'"),
    ("item-name-lone-surrogate", ([StrangeName()],), {}, E,
     "argument 'edges': 'Strange\ufffd\0Name' object cannot be cast as 'tuple'"),
    ("item-length-2", ([(1, 2)],), {}, R, "expected tuple of length 3, but got tuple of length 2"),
    ("item-length-4", ([(1, 2, 0.5, 0)],), {}, R, "expected tuple of length 3, but got tuple of length 4"),
    ("item-length-0", ([()],), {}, R, "expected tuple of length 3, but got tuple of length 0"),
    ("length-before-types", ([(1.5, 2)],), {}, R, "expected tuple of length 3, but got tuple of length 2"),
    ("stored-length-counts", ([StoredOnly((1, 2))],), {}, R,
     "expected tuple of length 3, but got tuple of length 2"),
    # Node ids.
    ("node-2**32", ([(4294967296, 1, 1.0)],), {}, O, OUT_OF_RANGE),
    ("node-minus-1", ([(1, -1, 1.0)],), {}, O, OUT_OF_RANGE),
    ("node-minus-5", ([(-5, 1, 1.0)],), {}, O, OUT_OF_RANGE),
    ("node-index-minus-1", ([(Index(-1), 1, 1.0)],), {}, O, OUT_OF_RANGE),
    ("node-2**63", ([(2**63, 1, 1.0)],), {}, O, "Python int too large to convert to C long"),
    ("node-float", ([(1.0, 2, 1.0)],), {}, E,
     "argument 'edges': 'float' object cannot be interpreted as an integer"),
    ("node-str", ([(1, "2", 1.0)],), {}, E,
     "argument 'edges': 'str' object cannot be interpreted as an integer"),
    ("node-none", ([(None, 2, 1.0)],), {}, E,
     "argument 'edges': 'NoneType' object cannot be interpreted as an integer"),
    ("caller-type-error-with-nul", ([(Raising(TypeError("not\0an index")), 2, 1.0)],), {}, E,
     "argument 'edges': not\0an index"),
    ("leftmost-in-item", ([(1.5, "x", None)],), {}, E,
     "argument 'edges': 'float' object cannot be interpreted as an integer"),
    # Weights.
    ("weight-str", ([(1, 2, "x")],), {}, E, "argument 'edges': must be real number, not str"),
    ("weight-none", ([(1, 2, None)],), {}, E, "argument 'edges': must be real number, not NoneType"),
    ("weight-10**400", ([(1, 2, 10**400)],), {}, O, "int too large to convert to float"),
    # The cutoff.
    ("cutoff-str", (ONE, "x"), {}, E, "argument 'cutoff': must be real number, not str"),
    ("cutoff-keyword-list", (ONE,), {"cutoff": []}, E, "argument 'cutoff': must be real number, not list"),
    ("cutoff-10**400", (ONE, 10**400), {}, O, "int too large to convert to float"),
    ("bad-edges-and-cutoff", (None, "x"), {}, E,
     "argument 'edges': 'NoneType' object cannot be cast as 'Sequence'"),
    ("bad-item-and-cutoff", ([(1, 2)], "x"), {}, R,
     "expected tuple of length 3, but got tuple of length 2"),
]


@pytest.mark.parametrize("args, kwargs, exc_type, message",
                         [row[1:] for row in REFUSALS], ids=[row[0] for row in REFUSALS])
def test_refusal(args, kwargs, exc_type, message):
    with pytest.raises(BaseException) as caught:
        f(*args, **kwargs)
    assert type(caught.value) is exc_type
    assert str(caught.value) == message


EDGE = {1: {1: 0.0, 2: 0.5}, 2: {2: 0.0, 1: 0.5}}
CHAIN = [(1, 2, 0.5), (2, 3, 0.75)]
WITHIN_1 = {1: {1: 0.0, 2: 0.5}, 2: {2: 0.0, 1: 0.5, 3: 0.75}, 3: {3: 0.0, 2: 0.75}}
ALL = {1: {1: 0.0, 2: 0.5, 3: 1.25}, 2: {2: 0.0, 1: 0.5, 3: 0.75}, 3: {3: 0.0, 2: 0.75, 1: 1.25}}
SELF_ONLY = {1: {1: 0.0}, 2: {2: 0.0}, 3: {3: 0.0}}
Named = collections.namedtuple("Named", "u v weight")


def weighted(weight):
    return {1: {1: 0.0, 2: weight}, 2: {2: 0.0, 1: weight}}


ACCEPTED = [
    ("empty-list", ([],), {}, {}),
    ("empty-tuple", ((),), {}, {}),
    ("empty-bytes", (b"",), {}, {}),
    ("tuple-of-edges", (((1, 2, 0.5),),), {}, EDGE),
    ("item-access-sequence", (Items([(1, 2, 0.5)]),), {}, EDGE),
    ("named-tuple", ([Named(1, 2, 0.5)],), {}, EDGE),
    ("stored-contents", ([StoredOnly((1, 2, 0.5))],), {}, EDGE),
    ("bool-ids", ([(True, False, 0.5)],), {}, {1: {1: 0.0, 0: 0.5}, 0: {0: 0.0, 1: 0.5}}),
    ("index-ids", ([(Index(1), Index(2), 0.5)],), {}, EDGE),
    ("int-weight", ([(1, 2, 3)],), {}, weighted(3.0)),
    ("bool-weight", ([(1, 2, True)],), {}, weighted(1.0)),
    ("float-method-weight", ([(1, 2, Float(0.5))],), {}, EDGE),
    ("index-weight", ([(1, 2, Index(3))],), {}, weighted(3.0)),
    ("float-subclass-weight", ([(1, 2, type("F", (float,), {})(0.5))],), {}, EDGE),
    ("edges-keyword", (), {"edges": CHAIN}, ALL),
    ("none-cutoff-positional", (CHAIN, None), {}, ALL),
    ("none-cutoff-keyword", (CHAIN,), {"cutoff": None}, ALL),
    ("keywords-cutoff-first", (), {"cutoff": 1, "edges": CHAIN}, WITHIN_1),
    ("keywords-edges-first", (), {"edges": CHAIN, "cutoff": 1}, WITHIN_1),
    ("int-cutoff-zero", (CHAIN, 0), {}, SELF_ONLY),
    ("bool-cutoff", (CHAIN,), {"cutoff": True}, WITHIN_1),
    ("float-method-cutoff", (CHAIN, Float(1.0)), {}, WITHIN_1),
    ("float-method-cutoff-minus-1", (CHAIN, Float(-1.0)), {}, SELF_ONLY),
    ("index-cutoff", (CHAIN, Index(1)), {}, WITHIN_1),
]


@pytest.mark.parametrize("args, kwargs, expected",
                         [row[1:] for row in ACCEPTED], ids=[row[0] for row in ACCEPTED])
def test_accepted(args, kwargs, expected):
    assert f(*args, **kwargs) == expected


def traceback_codes(exc):
    tb, codes = exc.__traceback__, []
    while tb is not None:
        codes.append(tb.tb_frame.f_code)
        tb = tb.tb_next
    return codes


@pytest.mark.parametrize("cause", [KeyError("root"), None], ids=["with-cause", "without-cause"])
def test_exact_type_error_is_replaced_with_prefix(cause):
    replaced = TypeError("not an index")
    with pytest.raises(TypeError) as caught:
        f([(1, Raising(replaced, cause), 1.0)])
    error = caught.value
    assert type(error) is TypeError and error is not replaced
    assert str(error) == "argument 'edges': not an index"
    assert replaced.__cause__ is cause
    assert error.__cause__ is cause
    assert error.__context__ is None
    assert Raising.__index__.__code__ in traceback_codes(replaced)
    assert Raising.__index__.__code__ not in traceback_codes(error)


class SubTypeError(TypeError):
    pass


@pytest.mark.parametrize("raised", [ValueError("bad node"), SubTypeError("bad node")],
                         ids=["value-error", "type-error-subclass"])
def test_other_errors_reach_the_caller_unchanged(raised):
    with pytest.raises(BaseException) as caught:
        f([(1, Raising(raised), 1.0)])
    assert caught.value is raised
    assert str(raised) == "bad node"
    assert Raising.__index__.__code__ in traceback_codes(raised)


def test_unprintable_replaced_type_error(monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook",
                        lambda report: seen.append((report.exc_type, report.object)))
    replaced = TypeError(Unprintable())
    with pytest.raises(TypeError) as caught:
        f([(1, 2, 1.0)], Raising(replaced))
    assert str(caught.value) == "argument 'cutoff': <unprintable TypeError object>"
    assert seen == [(ValueError, replaced)]


def test_first_refusal_ends_intake():
    log = []

    class Cutoff:
        def __float__(self):
            log.append("cutoff")
            return 1.0

    with pytest.raises(ValueError):
        f(Items([(1, 2, 1.0), (3, 4), [5]], log), Cutoff())
    assert log == [0, 1]


def test_cutoff_converted_after_all_edges():
    log = []

    class Cutoff:
        def __float__(self):
            log.append("cutoff")
            raise TypeError("no cutoff")

    class Node(Index):
        def __index__(self):
            log.append(f"node {self.value}")
            return self.value

    edges = Items([(Node(1), Node(2), 1.0), (Node(2), Node(3), 1.0)], log)
    with pytest.raises(TypeError, match=r"^argument 'cutoff': no cutoff$"):
        f(edges, Cutoff())
    # Asking for index 2 ends the iteration.
    assert log == [0, "node 1", "node 2", 1, "node 2", "node 3", 2, "cutoff"]


class Sized(Items):
    def __init__(self, items, length):
        super().__init__(items)
        self.length, self.asked = length, 0

    def __len__(self):
        self.asked += 1
        if self.length is None:
            raise RuntimeError("no length")
        if isinstance(self.length, BaseException):
            raise self.length
        return self.length


@pytest.mark.parametrize("length", [None, 0, 2**62], ids=["raises", "too-short", "huge"])
def test_length_only_sizes_the_list(length):
    edges = Sized([(1, 2, 0.5), (2, 3, 0.75)], length)
    assert f(edges) == ALL
    assert edges.asked == 1


class Stop(BaseException):
    pass


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), GeneratorExit(), Stop()],
                         ids=lambda e: type(e).__name__)
def test_length_query_passes_on_what_is_no_exception(error):
    """A Ctrl-C or exit request raised in __len__ ends the call as it ends list()."""
    edges = Sized([(1, 2, 0.5)], error)
    with pytest.raises(type(error)) as from_list:
        list(edges)
    with pytest.raises(type(error)) as from_call:
        f(edges)
    assert from_call.value is from_list.value is error
    assert edges.asked == 2


def test_reference_counts_unchanged():
    u, v, big = int("1000"), int("1001"), int("5000000000")
    w, cutoff, text = float("0.5"), float("2.5"), "".join(["no ", "number"])  # noqa: FLY002 - a new str object, not a constant
    good = (u, v, w)

    class Failing:
        def __index__(self):
            raise TypeError("no index")

    failing = Failing()
    cases = [
        ([good], cutoff, None),
        (Items([good]), cutoff, None),
        ([good, (big, v, w)], None, OverflowError),  # node out of range
        ([good, (w, v, w)], None, TypeError),  # interpreter's TypeError, replaced
        ([good, (u, failing, w)], None, TypeError),  # caller's TypeError, replaced
        ([good, (u, v, text)], None, TypeError),  # weight refused
        ([good, (u, v)], None, ValueError),  # tuple length
        ([good, [u, v, w]], None, TypeError),  # not a tuple
        (Items([good, (u, v)]), None, ValueError),
        ({good}, None, TypeError),  # not a sequence
        ([good], text, TypeError),  # cutoff refused
    ]
    for edges, cut, refusal in cases:
        watched = [edges, *edges, good, u, v, big, w, cutoff, text, failing]
        before = [sys.getrefcount(obj) for obj in watched]
        raised = None
        try:
            f(edges, cut)
        except Exception as e:  # noqa: BLE001 - any refusal, compared below
            raised = type(e)
        assert raised is refusal
        assert [sys.getrefcount(obj) for obj in watched] == before, (edges, cut)


def test_sequence_type_unavailable(python):
    result = python("""
        import collections.abc, corvane
        f = corvane.all_pairs_dijkstra_path_length
        sequence = collections.abc.Sequence
        for replacement in ("missing", 5, sequence):
            if replacement == "missing":
                del collections.abc.Sequence
            else:
                collections.abc.Sequence = replacement
            try:
                f(None)
            except Exception as e:
                print(type(e).__name__, e)
            except BaseException as e:
                print(type(e).__name__)
    """)
    assert result.stdout.splitlines() == [
        "InternalFailure",
        "InternalFailure",
        "TypeError argument 'edges': 'NoneType' object cannot be cast as 'Sequence'",
    ], result.stderr
