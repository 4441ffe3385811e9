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
