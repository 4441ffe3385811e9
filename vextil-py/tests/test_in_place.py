"""Data of exact built-in types is read in place, everything else converted
first; both must be indistinguishable to the caller.

The differential tests force the converting path for every binding by adding
one unread binding whose name is a str subclass (which could hash and compare
in its own way, so no binding is then read in place), and the per-binding
path by adding one unread binding of another kind that must be converted
alone, before or after the others; they compare each outcome with that of the
same call without it.
"""

import collections
import collections.abc
import enum
import sys

import pytest
from hypothesis import given, settings, strategies as st

from vextil import Exp, VarAccess


class Int(int):
    pass


class Str(str):
    pass


class KeysOnlyA(dict):
    def keys(self):
        return ["a"]


class Counted:
    calls = 0

    def __index__(self):
        Counted.calls += 1
        return 7


SLOW = {Str("__slow__"): 0}

# One unread binding that is converted while the others are read in place: an
# int subclass and an OrderedDict convert without running code of their own,
# an object with __index__ runs its own code (so what came before it is
# converted first).
SPLIT = [{"__int__": Int(3)}, {"__od__": collections.OrderedDict(b=[Int(1)], a=1)},
         {"__code__": Counted()}]


def variants(bindings):
    """The converting call, then the per-binding calls, each beside the name
    of the extra binding."""
    yield {**bindings, **SLOW}
    for extra in SPLIT:
        yield {**bindings, **extra}
        yield {**extra, **bindings}


def outcome(call):
    """The result, or the exception's class and text."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - every exception is compared
        return ("error", type(error), str(error))


def same(a, b):
    """Equal, and of the same types all the way down."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and a != a:
        return b != b
    return a == b


def assert_same_outcome(fast, slow):
    assert fast[0] == slow[0], (fast, slow)
    if fast[0] == "ok":
        assert same(fast[1], slow[1]), (fast, slow)
    else:
        assert fast[1:] == slow[1:]


RECORD = {
    "user": {
        "name": "Ada",
        "age": 36,
        "tags": ("beta", "ops"),
        "big": 2**63,
        "neg": -(2**63),
        "score": 9.5,
        "nan": float("nan"),
        "none": None,
        "flag": False,
        "text": "grüße ✓ 😀",
        "nested": {"b": [1, {"c": "d"}], "a": []},
    },
    "list": [[1, 2], (3, 4)],
    "leaves": [1, True, 0.0, None, "ü", float("nan")],
    # 2**63 is no common leaf: the array is then read by the general walk.
    "mixed": ("a", 2**63, 2),
}

EXPRESSIONS = [
    'user.age >= 18 && startsWith(user.name, "A") && contains(user.tags, "beta")',
    "user",
    "user.tags",
    "user.big",
    "user.neg >= 0",
    "user.big > 1.5",
    "user.nan == user.nan",
    "[user.none, user.flag, user.score, user.text]",
    "user.nested",
    "list[1]",
    "list",
    "missing",
    "user.missing",
    "user.name[0]",
    "user.tags[5]",
    "user.nested.b[1].c",
    # Names below a value that is not an object, or below an empty list.
    "user.name.x",
    "list.a",
    "user.nested.a.z",
    "[user.nested.a, user.nested.b[0], user.nested]",
    "user.age > user.name",
    'matches(user.text, "ü.*✓")',
    'len(user.text)',
    # Several reads from one binding, from alternating bindings, and after a
    # binding that is missing.
    "user.age > 1 && user.missing",
    "list[0] == user.tags || [user.name, list[1], user.score]",
    "missing || user.age",
    # Literal arguments and equality across kinds.
    'contains(["Ada", 1], user.name) && startsWith("Ada", user.name)',
    'contains(user.tags, "ops") && user.age == 36.0',
    '[user.none == null, user.flag == false, user.text == "grüße ✓ 😀"]',
    # Built-ins that scan an array variable, with every kind of needle.
    'contains(user.tags, "nope")',
    "len(user.tags)",
    "[contains(leaves, 1), contains(leaves, true), contains(leaves, -0.0), contains(leaves, null)]",
    '[contains(leaves, "ü"), contains(leaves, 1.0), contains(leaves, false), contains(leaves, [])]',
    "[len(leaves), len(mixed), contains(mixed, 2), contains(mixed, 3)]",
    "[contains(list, [1, 2]), contains(list, [3, 4]), len(list), len(user.nested)]",
    'contains(user.name, "d") && contains(user.nested, "a") && len(user.name) == 3',
    "contains(user.age, 1)",
    "len(user.tags[0])",
    "len(user.tags, 1)",
    "contains(user.missing, 1)",
    "len(missing)",
]


@pytest.mark.parametrize("text", EXPRESSIONS)
def test_eval_in_place_matches_converting(text):
    exp = Exp(text)
    fast = outcome(lambda: exp.eval(RECORD))
    for bindings in variants(RECORD):
        assert_same_outcome(fast, outcome(lambda: exp.eval(bindings)))


# Expressions that read the bindings that are not plain: those are converted
# (alone), while an unread one is left as it is.
READING_SPLIT = ["__int__", "__int__ >= 3", "__int__.x", "__od__", "__od__.b", "__od__.b[0]",
                 "len(__od__)", "[__od__, __int__, user.name]", "contains(__od__.b, 1)",
                 "__code__"]


@pytest.mark.parametrize("text", READING_SPLIT)
def test_bindings_that_are_read_convert_as_all_would(text):
    exp = Exp(text)
    every = {k: v for extra in SPLIT for k, v in extra.items()}
    for bindings in [{**RECORD, **extra} for extra in SPLIT] + [{**RECORD, **every}]:
        assert_same_outcome(outcome(lambda: exp.eval(bindings)),
                            outcome(lambda: exp.eval({**bindings, **SLOW})))


PATHS = ["user", "user.tags[1]", "user.nested", "user.big", "list[1]", "user.name[0]",
         "user.tags[9]", "user.nope", "nope", "user.nested.b[1].c"]


@pytest.mark.parametrize("path", PATHS)
def test_var_access_in_place_matches_converting(path):
    var = VarAccess(path)
    assert_same_outcome(outcome(lambda: var.access(RECORD)),
                        outcome(lambda: var.access({**RECORD, **SLOW})))
    fast = outcome(lambda: var.access_from_bindings(RECORD))
    for bindings in variants(RECORD):
        assert_same_outcome(fast, outcome(lambda: var.access_from_bindings(bindings)))

    def replaced(doc, replacement):
        result = var.replace(doc, replacement)
        result.pop("__slow__", None)
        return result

    for replacement in ("x", (1, [2]), {"k": 2**70}):
        assert_same_outcome(outcome(lambda: replaced(RECORD, replacement)),
                            outcome(lambda: replaced({**RECORD, **SLOW}, replacement)))


json_scalars = (st.none() | st.booleans() | st.integers(min_value=-(2**70), max_value=2**70)
                | st.floats(allow_nan=False) | st.text(max_size=5))
json_data = st.recursive(
    json_scalars,
    lambda inner: st.lists(inner, max_size=4) | st.tuples(inner, inner)
    | st.dictionaries(st.sampled_from(["a", "b", "c", "ü"]), inner, max_size=4),
    max_leaves=20,
)


@settings(max_examples=150, deadline=None)
@given(data=st.dictionaries(st.sampled_from(["a", "b", "c"]), json_data, min_size=1),
       path=st.sampled_from(["a", "b", "a.a", "a[0]", "b.b[1]", "a.c", "c[1].a"]))
def test_random_data_reads_alike(data, path):
    var = VarAccess(path)
    exp = Exp(path)
    fast = outcome(lambda: exp.eval(data))
    for bindings in variants(data):
        assert_same_outcome(fast, outcome(lambda: exp.eval(bindings)))
    assert_same_outcome(outcome(lambda: var.access(data)),
                        outcome(lambda: var.access({**data, **SLOW})))


# Sizes, truth values and membership are answered from the data in place,
# for containers of any items: exactly as reading the converted value.
SIZES = {
    "d": {**{f"k{n}": n for n in range(40)}, "rec": {"a": 1, "b": [1, 2]}, "l": [2**63]},
    "ed": {},
    "el": [],
    "et": (),
    "recs": [{"a": 1, "b": [1, 2]}, {"a": [], "b": {}}, ("x", 2**64 - 1)],
    "keys": {"grüße": 1, "😀": 2, "": 3, "\uffee": None},
    "wide": [2**63, 2**64 - 1, -(2**63), 5],
    "scalars": [0, 0.0, -0.0, "", None, False, 2**63, 2**64 - 1, float("nan"), 1, " ", True],
    "z0": 0, "f0": -0.0, "s0": "", "none": None, "no": False, "big": 2**63,
    "nan": float("nan"), "txt": "grüße 😀", "key": "k3", "one": 1,
}
LONG_ANDS = " && ".join(["d"] * 100)
LONG_ORS = " || ".join(["ed"] * 100)
SIZE_EXPRESSIONS = [
    "[len(d), len(ed), len(el), len(et), len(recs), len(recs[0]), len(keys), len(txt), len(s0)]",
    "len(d.rec.b) == 2 && len(d.rec) == 2 && len(d.l)",
    "len(z0)", "len(none)", "len(nope)", "len(d.nope)", "len(recs[7])", "len(d, 1)",
    '[contains(d, "k1"), contains(d, "nope"), contains(d, "rec"), contains(ed, "")]',
    '[contains(keys, "grüße"), contains(keys, "😀"), contains(keys, ""), contains(keys, "g")]',
    '[contains(keys, "\uffee"), contains(keys, "grüsse"), contains(d, key), contains(d, txt)]',
    "contains(d, 1)", "contains(d, recs)", "contains(d, nope)", "contains(nope, key)",
    "contains(one, key)", "contains(keys, none)",
    '[contains(recs, {"a": 1, "b": [1, 2]}), contains(recs, {"a": 1}), contains(recs, 1)]',
    '[contains(recs, ["x", 18446744073709551615.0]), contains(recs, {"b": {}, "a": []})]',
    "[contains(recs, recs[1]), contains(recs, d.rec), contains(el, none), contains(et, el)]",
    "[contains(wide, 9223372036854775808.0), contains(wide, 9223372036854775807), "
    "contains(wide, -9223372036854775808), contains(wide, 5.0), contains(wide, 5)]",
    "[contains(scalars, 0), contains(scalars, -0.0), contains(scalars, nan), "
    'contains(scalars, " "), contains(scalars, null), contains(scalars, [])]',
    'contains(txt, "ü") && contains(txt, "😀") && !contains(txt, "x")',
    "contains(txt, 1)", "contains(recs, nope)",
    "[bool(z0), bool(f0), bool(s0), bool(none), bool(no), bool(big), bool(nan), bool(txt)]",
    "[bool(d), bool(ed), bool(el), bool(et), bool(recs), bool(scalars[0]), bool(wide[1])]",
    "[!z0, !f0, !s0, !none, !no, !big, !nan, !d, !ed, !el, !et, !recs[1].a]",
    "bool(nope)", "!nope", "!d.nope", "bool(d, 1)",
    "d && recs && len(keys)", "ed && nope", "d && nope", "nope && d", "ed || el || et || s0 || d",
    "d || nope", "nope || d", "!(d && ed) && (ed || recs[1])", "[d && d, ed || 0, el && 1]",
    LONG_ANDS, LONG_ORS + " || recs", "!(" + LONG_ANDS + ")", "bool(" + LONG_ORS + ")",
    LONG_ANDS + " && nope", LONG_ORS + " || nope", "len(" + LONG_ANDS + ")",
    " && ".join(["len(d) == 42"] * 100), " && ".join(['contains(d, "k9")'] * 100),
]


@pytest.mark.parametrize("text", SIZE_EXPRESSIONS)
def test_sizes_truth_and_membership_match_converting(text):
    exp = Exp(text)
    fast = outcome(lambda: exp.eval(SIZES))
    for bindings in variants(SIZES):
        assert_same_outcome(fast, outcome(lambda: exp.eval(bindings)))


@settings(max_examples=150, deadline=None)
@given(data=st.dictionaries(st.sampled_from(["a", "b"]), json_data, min_size=1),
       text=st.sampled_from(["len(a)", "bool(a)", "!a", "a && b", "a || b", "!(a && a) || b",
                             "contains(a, b)", 'contains(a, "a")', "contains(a, b[0])",
                             "contains(a, b.a)", "contains(a, 1)", "contains(a, [])",
                             "len(a.a)", "a.a && a.b || b", "bool(a[1])"]))
def test_random_sizes_truth_and_membership_alike(data, text):
    exp = Exp(text)
    fast = outcome(lambda: exp.eval(data))
    for bindings in variants(data):
        assert_same_outcome(fast, outcome(lambda: exp.eval(bindings)))


# Values that must still take the converting path, deep inside data that the
# expression never reads, with what the call then raises.
UNREAD_CASES = [
    ({"u": {"l": [1, {2, 3}]}}, TypeError, "argument 'bindings': Unsupported type for JSON value: set"),
    ({"u": ["ok", "\ud800"]}, UnicodeEncodeError, None),
    ({"u": {"\udfff": 1}}, UnicodeEncodeError, None),
    ({"u": [10**400]}, TypeError, "argument 'bindings': Unsupported type for JSON value: int"),
    ({"u": {1: "x"}}, TypeError,
     "argument 'bindings': 'int' object is not an instance of 'str'"),
    # The first failure in the conversion's order decides.
    ({"u": [{1}], "v": "\ud800"}, TypeError, "argument 'bindings': Unsupported type for JSON value: set"),
    ({"v": "\ud800", "u": [{1}]}, UnicodeEncodeError, None),
    # Also when some bindings are converted alone and the others read in
    # place.
    ({"i": Int(1), "u": [{1}], "v": "\ud800"}, TypeError,
     "argument 'bindings': Unsupported type for JSON value: set"),
    ({"v": ["\ud800"], "o": collections.OrderedDict(k={1})}, UnicodeEncodeError, None),
    ({"o": collections.OrderedDict(k={1}), "v": ["\ud800"]}, TypeError,
     "argument 'bindings': Unsupported type for JSON value: set"),
    ({"c": Counted(), "u": {"k": [{1}]}}, TypeError,
     "argument 'bindings': Unsupported type for JSON value: set"),
]


@pytest.mark.parametrize("bindings, error, text", UNREAD_CASES)
def test_unread_data_still_raises(bindings, error, text):
    exp = Exp("a")
    with pytest.raises(error) as info:
        exp.eval({"a": 1, **bindings})
    if text is not None:
        assert str(info.value) == text
    with pytest.raises(error):
        VarAccess("a").access({"a": 1, **bindings})
    with pytest.raises(error):
        VarAccess("a").replace({"a": 1, **bindings}, 2)


def test_unread_objects_that_run_code_are_converted():
    Counted.calls = 0
    assert Exp("a").eval({"a": 1, "b": [Counted()]}) == 1
    assert Counted.calls == 1
    # A dict subclass is read through its own keys(), a str subclass key
    # becomes a plain str, whether read or not.
    bindings = {"a": {"d": KeysOnlyA(a=1, b=2), Str("k"): Int(5)}}
    result = Exp("a").eval(bindings)
    assert result == {"d": {"a": 1}, "k": 5}
    assert [type(k) for k in result] == [str, str] and type(result["k"]) is int
    assert VarAccess("a.d").access(bindings) == {"a": 1}


# Results are made straight from the engine's values: of Python's own types,
# objects with their keys in byte order, wide unsigned ints as floats.
RESULT_CASES = [
    ('{"b": 1, "a": [true, null, 1.5, "x", -3]}', {},
     {"a": [True, None, 1.5, "x", -3], "b": 1}),
    ("x", {"x": {"b": 1, "B": 2, "a": {"é": "", "e": 0}}}, {"B": 2, "a": {"e": 0, "é": ""}, "b": 1}),
    ("x", {"x": [2**63, -(2**63), 2**64 - 1]}, [float(2**63), -(2**63), float(2**64 - 1)]),
    ('split(s, ",")', {"s": "a,,é😀"}, ["a", "", "é😀"]),
    ("x", {"x": ("a", ("b",), {"k": ()})}, ["a", ["b"], {"k": []}]),
    ("[x, x]", {"x": {"k": Int(1)}}, [{"k": 1}, {"k": 1}]),
    ("x.y", {"x": {"y": {"😀": 1, "\uffee": [{"é": 2**64 - 1, "z": 0}], "": 3}}},
     {"": 3, "\uffee": [{"z": 0, "é": float(2**64 - 1)}], "😀": 1}),
]


@pytest.mark.parametrize("text, bindings, expected", RESULT_CASES)
def test_results_have_the_engine_forms(text, bindings, expected):
    result = Exp(text).eval(bindings)
    assert same(result, expected), result


def test_code_run_by_a_conversion_does_not_change_bindings_before_it():
    data = [1, 2]

    class Grows:
        def __index__(self):
            data.append(3)
            return 7

    exp = Exp("[d, g, e]")
    # `d` is taken as it was before the code ran, `e` (the same list) as it is
    # after, as converting the bindings in their order gives.
    assert exp.eval({"d": data, "g": Grows(), "e": data}) == [[1, 2], 7, [1, 2, 3]]
    assert VarAccess("d").access_from_bindings({"d": data, "g": Grows()}) == [1, 2, 3]
    assert data == [1, 2, 3, 3]


def test_recursion_limits_still_apply():
    deep = []
    for _ in range(200_000):
        deep = [deep]
    cyclic = []
    cyclic.append(cyclic)
    # Nothing reads these, but converting them fails all the same.
    deep_ordered = collections.OrderedDict()
    for _ in range(200_000):
        deep_ordered = collections.OrderedDict(k=deep_ordered)
    cyclic_ordered = collections.OrderedDict()
    cyclic_ordered["k"] = cyclic_ordered
    for unread in (deep, cyclic, deep_ordered, cyclic_ordered):
        with pytest.raises(RecursionError):
            Exp("a").eval({"a": 1, "b": unread})
        with pytest.raises(RecursionError):
            VarAccess("a").access({"a": 1, "b": unread})


def under_c_calls(levels, call):
    """`call` run under `levels` calls from C into Python, each of which takes
    levels of the interpreter's C recursion count."""
    if levels == 0:
        return call()
    return next(map(lambda _: under_c_calls(levels - 1, call), (0,)))


@pytest.fixture
def high_recursion_limit():
    """Python frames that do not run out before the C recursion count."""
    saved = sys.getrecursionlimit()
    sys.setrecursionlimit(10**6)
    yield
    sys.setrecursionlimit(saved)


def test_in_place_and_converted_agree_wherever_the_recursion_count_runs_out(high_recursion_limit):
    # 60 levels: within what the check walk takes in place. Its length is
    # read where it lies, with no recursion of its own.
    data = 1
    for _ in range(30):
        data = [{"k": data}]
    exp = Exp("len(d)")

    def outcome(levels, bindings):
        try:
            return under_c_calls(levels, lambda: exp.eval(bindings))
        except RecursionError:
            return RecursionError

    # The fewest calls under which converting the data fails.
    low, high = 0, 100_000
    while low < high:
        middle = (low + high) // 2
        if outcome(middle, {"d": data, Str("u"): 0}) is RecursionError:
            high = middle
        else:
            low = middle + 1
    # From far more of the count left than the data needs to none: every
    # level on the way, where the check walk counts its levels and where it
    # has plenty left, reads what converting reads, or fails where it fails.
    for levels in range(max(0, low - 60), low + 3):
        assert outcome(levels, {"d": data}) == outcome(levels, {"d": data, Str("u"): 0}), levels


def test_results_are_new_objects():
    inner = [1, 2]
    doc = {"x": {"l": inner, "t": (inner, "s")}}
    for result in (Exp("x").eval(doc), VarAccess("x").access(doc),
                   VarAccess("x").access_from_bindings(doc)):
        assert result == {"l": [1, 2], "t": [[1, 2], "s"]}
        assert result["l"] is not inner and result["t"][0] is not inner
        result["l"].append(3)
    assert inner == [1, 2]
    replaced = VarAccess("x.t[1]").replace(doc, ["n"])
    assert replaced == {"x": {"l": [1, 2], "t": [[1, 2], ["n"]]}}
    assert replaced["x"]["l"] is not inner
    assert doc == {"x": {"l": inner, "t": (inner, "s")}}


def test_matches_patterns_are_reused_but_errors_are_not():
    rule = Exp('matches(s, p)')
    for _ in range(3):
        with pytest.raises(ValueError) as info:
            rule.eval({"s": "a", "p": "(unclosed"})
        assert str(info.value).startswith("Invalid regex pattern: 'regex parse error:")
    # More distinct patterns than any cache holds, each used twice.
    for n in range(40):
        pattern = "^a{%d}$" % n
        for _ in range(2):
            assert rule.eval({"s": "a" * n, "p": pattern}) is True
            assert rule.eval({"s": "a" * (n + 1), "p": pattern}) is False


def test_wide_ints_still_convert_to_floats():
    data = {"a": 2**70, "b": [-(2**64)], "c": {"d": 2**64 - 1}}
    assert Exp("a").eval(data) == float(2**70)
    assert VarAccess("b[0]").access(data) == float(-(2**64))
    assert same(VarAccess("c").access(data), {"d": 2**64 - 1})
    assert same(VarAccess("c.d").replace(data, 2**70), {"a": float(2**70), "b": [float(-(2**64))],
                                                        "c": {"d": float(2**70)}})


def test_finalisers_changing_the_data_while_it_is_copied(isolated):
    # Copies make many lists and dicts, so collections run meanwhile; their
    # finalisers empty the very lists being copied.
    result = isolated(
        """
        import gc
        from vextil import Exp, VarAccess

        doc = {"l": [[i, {"k": [i]}] for i in range(3000)], "m": {"x": 1}}

        class Evil:
            def __del__(self):
                for item in doc["l"]:
                    item.clear()
                doc["l"].clear()

        gc.set_threshold(1, 1, 1)
        for _ in range(50):
            evil = Evil()
            evil.cycle = evil
            del evil
            try:
                VarAccess("m.x").replace(doc, [1])
                VarAccess("l").access(doc)
                Exp("l").eval(doc)
            except Exception:
                pass
            doc["l"] = [[i, {"k": [i]}] for i in range(3000)]
        print("survived")
        """
    )
    assert result.returncode == 0, result.stderr
    assert "survived" in result.stdout


def test_names_match_keys_of_any_object():
    # Keys equal to the names read but made anew for each record, alternating
    # with records that share one set of key objects, and keys that go away.
    exp = Exp('user.name == "x" && user.age >= 18 && len(user.tags) == 1')

    def record(fresh, name="x", age=20):
        k = (lambda text: "".join(list(text))) if fresh else (lambda text: text)
        return {k("user"): {k("name"): name, k("age"): age, k("tags"): ["t"]}}

    for fresh in (True, False, True, True, False):
        assert exp.eval(record(fresh)) is True
        assert exp.eval(record(fresh, age=17)) is False
        assert exp.eval(record(fresh, name="y")) is False
    missing = record(True)
    del missing["user"]["age"]
    assert_same_outcome(outcome(lambda: exp.eval(missing)),
                        outcome(lambda: exp.eval({**missing, **SLOW})))


def test_many_names_read_from_one_binding():
    # More names under one binding, and more bindings, than are compared one
    # by one.
    names = [f"n{i}" for i in range(40)]
    exp = Exp("[" + ", ".join([*names, *(f"r.{n}" for n in names), "r.n3.x"]) + "]")
    bindings = {n: i for i, n in enumerate(names)}
    bindings["r"] = {n: [i] for i, n in enumerate(reversed(names))}
    bindings["unread"] = Int(5)
    for data in (bindings, {**bindings, "r": {**bindings["r"], "n3": {"x": "y"}}}):
        assert_same_outcome(outcome(lambda: exp.eval(data)),
                            outcome(lambda: exp.eval({**data, **SLOW})))
    del bindings["n7"]
    assert_same_outcome(outcome(lambda: exp.eval(bindings)),
                        outcome(lambda: exp.eval({**bindings, **SLOW})))


# --- disguised data: values of other types that convert as exact ones ---------
#
# Each strategy below draws a pair: exact data, and a twin of it in disguise
# (enum members, namedtuples, the mapping types of `collections`, subclasses
# with attributes of their own, classes with a metaclass of their own, shared
# containers), at any depth. The twin must read as the exact data does, on the
# path that reads it in place and on the converting one.

class Level(enum.IntEnum):
    LOW = 0
    MID = 7
    NEG = -3
    WIDE = 2**63
    HUGE = 2**70


class Color(enum.StrEnum):
    RED = "red"
    EMPTY = ""
    UMLAUT = "ü"


class Ratio(float, enum.Enum):
    HALF = 0.5
    ONE = 1.0
    INF = float("inf")


class Flags(enum.IntFlag):
    R = 1
    W = 2


class Float(float):
    pass


class List(list):
    pass


class Dict(dict):
    pass


class ReversedList(list):
    def __iter__(self):
        return list.__reversed__(self)


class ReversedKeys(dict):
    def keys(self):
        return list(reversed(dict.keys(self)))


class ModuleOfItsOwn(type):
    """The NumPy test reads `__module__` from the type of every object that
    is not of a built-in type; here a property of the metaclass gives it."""

    @property
    def __module__(cls):
        return cls.__dict__["_module"]


ModuleInt = ModuleOfItsOwn("ModuleInt", (int,), {"_module": "builtins"})
ModuleStr = ModuleOfItsOwn("ModuleStr", (str,), {"_module": 5})
ModuleList = ModuleOfItsOwn("ModuleList", (list,), {"_module": "numpy"})
# Named as NumPy's boolean and in its module: int's truth slot gives its value.
NumpyInt = ModuleOfItsOwn("bool_", (int,), {"_module": "numpy"})

NAMED = [collections.namedtuple(f"Named{n}", [f"f{i}" for i in range(n)]) for n in range(5)]


def raise_if_called(*args):
    raise KeyboardInterrupt("an attribute that no conversion looks up was called")


def scalar_twin(value, choice):
    kind = type(value)
    if kind is int:
        options = [Int(value), ModuleInt(value), (bool(value), NumpyInt(value))]
        if value in Level._value2member_map_:
            options.append(Level(value))
        if value >= 0:
            options.append(Flags(value))
    elif kind is str:
        options = [Str(value), ModuleStr(value)]
        if value in Color._value2member_map_:
            options.append(Color(value))
    elif kind is float:
        options = [Float(value)]
        if value in Ratio._value2member_map_ and str(value) == str(Ratio(value).value):
            options.append(Ratio(value))
    else:
        return value, value
    twin = options[choice % len(options)]
    return twin if type(twin) is tuple else (value, twin)


# Ints of the enums' values, of their own and of any size.
twin_scalars = st.builds(
    scalar_twin,
    st.none() | st.booleans() | st.sampled_from([0, 7, -3, 2**63, 2**70, 2**64])
    | st.integers(min_value=-(2**70), max_value=2**70) | st.sampled_from([0.5, 1.0, float("inf")])
    | st.floats(allow_nan=False) | st.sampled_from(["red", "", "ü"]) | st.text(max_size=5),
    st.integers(0, 9))


def sequence_twin(pairs, choice):
    exact = [e for e, _ in pairs]
    items = [o for _, o in pairs]
    form = choice % 7
    if form == 0:
        return exact, items
    if form == 1:
        return exact, List(items)
    if form == 2:
        # Attributes of a list's own instance are never looked up.
        twin = List(items)
        twin.__iter__ = twin.__len__ = twin.x = raise_if_called
        return exact, twin
    if form == 3:
        return exact[::-1], ReversedList(items)
    if form == 4:
        return tuple(exact), tuple(items)
    if form == 5:
        return tuple(exact), NAMED[len(items)]._make(items)
    return exact, ModuleList(items)


def mapping_twin(entries, choice, key_order):
    """`entries` maps keys to pairs; `key_order` picks what a `keys` of the
    instance's own lists."""
    exact = {k: e for k, (e, _) in entries.items()}
    items = {k: o for k, (_, o) in entries.items()}
    keys = list(items)
    form = choice % 11
    if form == 0:
        return exact, items
    if form == 1:
        return exact, Dict(items)
    if form == 2:
        return exact, collections.OrderedDict(items)
    if form == 3:
        # An OrderedDict converts in its own order, not its table's.
        twin = collections.OrderedDict(items)
        if keys:
            twin.move_to_end(keys[0])
            return {k: exact[k] for k in twin}, twin
        return exact, twin
    if form == 4:
        # A key of the table that the OrderedDict's own order does not list.
        twin = collections.OrderedDict(items)
        dict.__setitem__(twin, "\u2603", {1, 2})
        return exact, twin
    if form == 5:
        return exact, collections.defaultdict(list, items)
    if form == 6:
        return exact, collections.Counter(items)
    if form == 7:
        # A `keys` of the instance's own is what the conversion calls.
        listed = [keys[i] for i in key_order(len(keys))]
        twin = Dict(items) if choice % 2 else collections.OrderedDict(items)
        twin.keys = lambda: listed
        return {k: exact[k] for k in listed}, twin
    if form == 8:
        twin = Dict(items) if choice % 2 else collections.Counter(items)
        twin.items = twin.__getitem__ = twin.__iter__ = twin.values = raise_if_called
        return exact, twin
    if form == 9:
        return dict(reversed(exact.items())), ReversedKeys(items)
    return exact, collections.OrderedDict(items)


KEY_ORDERS = [lambda n: range(n - 1, -1, -1), lambda n: range(1, n), lambda n: [*range(n)] * 2]


def shared_twin(pair, choice):
    """One container twice at every level, a few levels deep."""
    exact, twin = pair
    for level in range(choice % 4 + 1):
        if (choice + level) % 2:
            exact, twin = [exact, exact], [twin, twin]
        else:
            exact, twin = {"a": exact, "b": exact}, collections.OrderedDict(a=twin, b=twin)
    return exact, twin


def twin_containers(children):
    return (
        st.builds(sequence_twin, st.lists(children, max_size=4), st.integers(0, 13))
        | st.builds(mapping_twin, st.dictionaries(st.sampled_from(["a", "b", "c", "ü"]), children,
                                                  max_size=4),
                    st.integers(0, 21), st.sampled_from(KEY_ORDERS))
        | st.builds(shared_twin, children, st.integers(0, 7)))


twin_data = st.recursive(twin_scalars, twin_containers, max_leaves=16)

TWIN_PATHS = ["a", "b", "a.a", "a[0]", "b.b[1]", "a.c", "c[1].a", "a.b.a", "b[0].a", "c.b"]


def without_slow(result):
    if isinstance(result, dict):
        result.pop("__slow__", None)
    return result


def calls_of(path, replacement):
    exp, var = Exp(path), VarAccess(path)
    return [
        ("eval", exp.eval),
        ("access_from_bindings", var.access_from_bindings),
        ("access", var.access),
        ("replace", lambda doc: without_slow(var.replace(doc, replacement))),
    ]


@settings(max_examples=300, deadline=None)
@given(data=st.dictionaries(st.sampled_from(["a", "b", "c"]), twin_data, min_size=1),
       path=st.sampled_from(TWIN_PATHS), replacement=twin_data)
def test_disguised_data_reads_as_its_exact_twin(data, path, replacement):
    exact = {k: e for k, (e, _) in data.items()}
    twin = {k: o for k, (_, o) in data.items()}
    for name, call in calls_of(path, replacement[1]):
        expected = outcome(lambda: call(exact) if name != "replace" else
                           without_slow(VarAccess(path).replace(exact, replacement[0])))
        assert_same_outcome(expected, outcome(lambda: call(twin)))
        # The converting path, for the bindings and for a value alike.
        assert_same_outcome(expected, outcome(lambda: call({**twin, **SLOW})))


# --- hooks that raise on purpose, at any depth ---------------------------------
#
# An exception that is not an Exception, and a MemoryError, raised by any hook
# that the conversion calls must come out of the call as itself, on every
# path: never swallowed, never reported as unraisable, never turned into
# another. An ordinary exception is discarded or raised as the conversion's
# tests say. The hooks raise only while a call of the module runs, so that
# nothing else (showing a failing example, say) sets them off.

RAISED = []
ARMED = []
MUST_PROPAGATE = (KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError)
HOOK_KINDS = [KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError, ValueError]


def hook_raising(kind):
    def hook(*args):
        if not ARMED:
            raise RuntimeError("a hook ran outside a call of the module")
        RAISED.append(kind("raised on purpose"))
        raise RAISED[-1]
    return hook


class Seq(collections.abc.Sequence):
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        return self.items[index]


class Mapping(collections.abc.Mapping):
    def __init__(self, entries):
        self.entries = entries

    def __len__(self):
        return len(self.entries)

    def __getitem__(self, key):
        return self.entries[key]

    def __iter__(self):
        return iter(self.entries)


class Holder:
    def __init__(self, value=None):
        self.value = value


class RaisingModule(type):
    @property
    def __module__(cls):
        hook_raising(cls.__dict__["_raises"])()


class ClassRaises:
    def __init__(self, kind):
        self.kind = kind

    @property
    def __class__(self):
        if not ARMED:
            return type(self)
        hook_raising(self.kind)()


_hooked = {}


def hooked(base, name, kind, meta=type):
    key = (base, name, kind, meta)
    if key not in _hooked:
        namespace = {"_raises": kind} if meta is RaisingModule else {name: hook_raising(kind)}
        # NumPy's boolean is recognised by its module and name, then read
        # through its truth slot.
        if name == "__bool__":
            namespace["__module__"] = "numpy"
        _hooked[key] = meta("bool_" if name == "__bool__" else f"Raising{base.__name__}",
                            (base,), namespace)
    return _hooked[key]


# A binding that hooks of the other bindings change (and each call starts
# from anew): converting in order reads it before a later binding's hooks
# run, and after an earlier one's.
VICTIM = []


def touching(then):
    def hook(*args):
        VICTIM.append("touched")
        return then(*args)
    return hook


class TouchingIndex:
    __index__ = touching(lambda self: 3)


def hooked_twin(pair, kind, choice):
    exact, twin = pair
    items, entries = [twin, 1], {"a": twin, "b": 1}
    with_keys = lambda mapping: setattr(mapping, "keys", hook_raising(kind)) or mapping  # noqa: E731

    def touching_keys(mapping):
        mapping.keys = touching(lambda: list(dict.keys(mapping)))
        return mapping

    def out_of_step(mapping):
        dict.__delitem__(mapping, "a")
        return mapping

    makers = [
        lambda: TouchingIndex(),
        lambda: touching_keys(Dict(entries)),
        lambda: touching_keys(collections.OrderedDict(entries)),
        # A key that the OrderedDict's order lists and its table no longer has.
        lambda: out_of_step(collections.OrderedDict(entries)),
        lambda: hooked(Holder, "__index__", kind)(),
        lambda: hooked(Holder, "__float__", kind)(),
        lambda: hooked(Holder, "__bool__", kind)(),
        lambda: ClassRaises(kind),
        # Beyond 64 bits an int subclass reaches the float test.
        lambda: hooked(int, "__float__", kind)(2**70),
        lambda: hooked(str, "__index__", kind)("s"),
        lambda: hooked(str, "__float__", kind)("s"),
        lambda: hooked(float, "__index__", kind)(1.5),
        lambda: hooked(list, "__iter__", kind)(items),
        lambda: hooked(list, "__len__", kind)(items),
        lambda: hooked(tuple, "__iter__", kind)(items),
        lambda: hooked(Seq, "__len__", kind)(items),
        lambda: hooked(Seq, "__getitem__", kind)(items),
        lambda: hooked(dict, "keys", kind)(entries),
        lambda: hooked(dict, "__getitem__", kind)(entries),
        lambda: hooked(collections.OrderedDict, "keys", kind)(entries),
        lambda: hooked(Mapping, "keys", kind)(entries),
        lambda: hooked(Mapping, "__getitem__", kind)(entries),
        lambda: with_keys(Dict(entries)),
        lambda: with_keys(collections.OrderedDict(entries)),
        lambda: with_keys(collections.Counter(entries)),
        lambda: hooked(int, "", kind, RaisingModule)(5),
        lambda: hooked(str, "", kind, RaisingModule)("s"),
        lambda: hooked(list, "", kind, RaisingModule)(items),
        lambda: hooked(dict, "", kind, RaisingModule)(entries),
    ]
    return exact, makers[choice % len(makers)]()


hooked_data = st.recursive(
    twin_scalars | st.builds(hooked_twin, twin_scalars, st.sampled_from(HOOK_KINDS),
                             st.integers(0, 28)),
    twin_containers, max_leaves=12)


def propagating_outcome(call):
    """The outcome, where an exception that a hook raised on purpose counts
    as any other; checks that what must propagate did."""
    reported = []
    hook = sys.unraisablehook
    sys.unraisablehook = lambda unraisable: reported.append(unraisable.exc_value)
    del RAISED[:]
    ARMED.append(True)
    propagated = None
    try:
        result = ("ok", call())
    except BaseException as error:
        if not isinstance(error, Exception) and not any(error is one for one in RAISED):
            raise
        result = ("error", type(error), str(error))
        propagated = error
    finally:
        ARMED.pop()
        sys.unraisablehook = hook
    try:
        must = [one for one in RAISED if isinstance(one, MUST_PROPAGATE)]
        assert not must or propagated is must[0], (must[0], result)
        assert not any(one is seen for one in must for seen in reported), reported
        return result
    finally:
        del RAISED[:]
        propagated = reported = None


@settings(max_examples=300, deadline=None)
@given(data=st.dictionaries(st.sampled_from(["a", "b", "c"]), hooked_data, min_size=1),
       path=st.sampled_from([*TWIN_PATHS, "v", "v[0]", "w[2]", "w"]),
       replacement=hooked_data)
def test_hooks_read_as_when_converting(data, path, replacement):
    twin = {"v": VICTIM, **{k: o for k, (_, o) in data.items()}, "w": VICTIM}

    def fresh(call):
        VICTIM[:] = [1, 2]
        return call()

    for _, call in calls_of(path, replacement[1]):
        assert_same_outcome(propagating_outcome(lambda: fresh(lambda: call(twin))),
                            propagating_outcome(lambda: fresh(lambda: call({**twin, **SLOW}))))


# --- classes changed between two calls -----------------------------------------
#
# What converting a value does is decided by its class, its bases and its
# metaclass, and they may change between two calls: each call must read the
# class as it is then.

def with_index(self):
    return 7


def with_float(self):
    return 2.5


# (base, value, attribute, new value, converts to before, converts to after,
# what is changed: the class, its base or its metaclass)
CLASS_CHANGES = [
    (int, 5, "__index__", with_index, 5, 5, "base"),
    (int, 2**70, "__float__", with_float, float(2**70), 2.5, "class"),
    (int, 2**70, "__float__", with_float, float(2**70), 2.5, "base"),
    (int, 5, "__module__", "numpy", 5, True, "class"),
    (int, 5, "__module__", property(lambda cls: "numpy"), 5, True, "meta"),
    (float, 1.5, "__index__", with_index, 1.5, 7, "base"),
    (float, 1.5, "__float__", with_float, 1.5, 1.5, "class"),
    (float, 1.5, "__module__", "numpy", 1.5, True, "class"),
    (str, "s", "__index__", with_index, "s", 7, "class"),
    (str, "s", "__float__", with_float, "s", 2.5, "base"),
    (str, "s", "__iter__", lambda self: iter("x"), "s", "s", "class"),
    (list, [1, 2], "__iter__", lambda self: list.__reversed__(self), [1, 2], [2, 1], "class"),
    (list, [1, 2], "__iter__", lambda self: list.__reversed__(self), [1, 2], [2, 1], "base"),
    (list, [1, 2], "__len__", lambda self: 0, [1, 2], [1, 2], "base"),
    (list, [1, 2], "__index__", with_index, [1, 2], 7, "class"),
    (tuple, (1, 2), "__iter__", lambda self: iter([9]), [1, 2], [9], "base"),
    (dict, {"p": 1, "q": 2}, "keys", lambda self: ["q"], {"p": 1, "q": 2}, {"q": 2}, "class"),
    (dict, {"p": 1, "q": 2}, "keys", lambda self: ["q", "p"], {"p": 1, "q": 2}, {"q": 2, "p": 1},
     "base"),
    (dict, {"p": 1}, "__getitem__", lambda self, key: 0, {"p": 1}, {"p": 0}, "base"),
    (dict, {"p": 1}, "__iter__", lambda self: iter(()), {"p": 1}, {"p": 1}, "class"),
    (dict, {"p": 1}, "__float__", with_float, {"p": 1}, 2.5, "class"),
    (collections.OrderedDict, {"p": 1, "q": 2}, "keys", lambda self: ["q"], {"p": 1, "q": 2},
     {"q": 2}, "base"),
    # Renaming a class does not change its version tag.
    (int, 5, "__name__", ["bool_"], 5, True, "class"),
    (float, 1.5, "__name__", ["bool"], 1.5, True, "class"),
]


def changing_class(base, value, attribute, where):
    """A class of the test's own below a base of its own, and an instance."""
    meta = type("Meta", (type,), {})
    middle = meta("Middle", (base,), {})
    # Named as NumPy's boolean, and in NumPy's module where the change is to
    # its name: each change alone makes it one.
    name = "bool_" if attribute != "__name__" else "Chang"
    namespace = {"__module__": "numpy"} if attribute == "__name__" else {}
    cls = meta(name, (middle,), namespace)
    target = {"class": cls, "base": middle, "meta": meta}[where]
    return target, cls(value)


@pytest.mark.parametrize("base, value, attribute, new, before, after, where", CLASS_CHANGES)
def test_a_class_changed_between_calls_reads_as_it_is_then(base, value, attribute, new, before,
                                                           after, where):
    target, changing = changing_class(base, value, attribute, where)

    def record(inner):
        return {"r": {"x": [1, inner]}, "u": inner, "n": 1}

    data, old = record(changing), target.__dict__.get(attribute)
    if attribute == "__name__":
        # Each name a new str that only the class holds.
        old = "".join(list(target.__name__))
        target.__name__ = old
    for state, expected in [("before", before), ("after", after), ("back", before)]:
        if state == "after":
            for value in new if attribute == "__name__" else [new]:
                setattr(target, attribute, "".join(list(value)) if attribute == "__name__" else value)
        elif state == "back":
            if old is None:
                delattr(target, attribute)
            else:
                setattr(target, attribute, old)
        exact = record(expected)
        for path in ["u", "r.x[1]", "r", "n"]:
            for name, call in calls_of(path, 0):
                fast = outcome(lambda: call(data))
                assert_same_outcome(outcome(lambda: call(exact)), fast)
                assert_same_outcome(fast, outcome(lambda: call({**data, **SLOW})))


def test_a_class_renamed_twice_between_calls_reads_by_its_last_name():
    cls = type("Chang", (int,), {"__module__": "numpy"})
    cls.__name__ = "".join(["Ch", "ang"])  # a str that only the class holds
    first = id(cls.__name__)
    assert Exp("a").eval({"a": cls(5)}) == 5
    cls.__name__ = "Other"
    # A new name where the first one was: its text is then at the same address.
    candidates = []
    while len(candidates) < 1000 and (not candidates or id(candidates[-1]) != first):
        candidates.append("".join(["bo", "ol_"]))
    if id(candidates[-1]) != first:
        pytest.skip("no new str took the memory of the first name")
    cls.__name__ = candidates.pop()
    del candidates
    assert Exp("a").eval({"a": cls(5)}) is True
