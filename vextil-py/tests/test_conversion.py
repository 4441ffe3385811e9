"""Python objects into JSON-like values and back, seen through the module."""

import collections
import collections.abc
import decimal
import math
import types

import pytest
from hypothesis import given, strategies as st

from vextil import Exp, VarAccess

READ_V = VarAccess("v")


def roundtrip(obj):
    """Converts `obj` and returns it, unchanged by any engine value."""
    return READ_V.access({"v": obj})


def debug_text(obj):
    """The debug text of the converted `obj`, as an access-path message shows
    it (indexing a value that is not an array)."""
    with pytest.raises(NameError) as info:
        VarAccess("v[0]").access({"v": obj})
    prefix = "Type error: Expected array at '<root>', found "
    text = str(info.value)
    assert text.startswith(prefix), text
    return text[len(prefix):]


class IndexOnly:
    def __index__(self):
        return 7


class FloatOnly:
    def __float__(self):
        return 0.25


class RaisingIndex:
    def __index__(self):
        raise ArithmeticError("no index")


class Seq(collections.abc.Sequence):
    def __init__(self, *items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        return len(self.items)


class Map(collections.abc.Mapping):
    def __init__(self, **entries):
        self.entries = entries

    def __getitem__(self, key):
        return self.entries[key]

    def __iter__(self):
        return iter(self.entries)

    def __len__(self):
        return len(self.entries)


class StrSub(str):
    pass


class IntSub(int):
    pass


class FloatSub(float):
    pass


class ListSub(list):
    pass


@pytest.mark.parametrize(
    "obj, debug",
    [
        (None, "Null"),
        (True, "Bool(true)"),
        (False, "Bool(false)"),
        (1, "UInt(1)"),
        (0, "UInt(0)"),
        (-1, "Int(-1)"),
        (2**64 - 1, "UInt(18446744073709551615)"),
        (2**64, "Float(1.8446744073709552e19)"),
        (-(2**63), "Int(-9223372036854775808)"),
        (-(2**63) - 1, "Float(-9.223372036854776e18)"),
        (1.0, "Float(1.0)"),
        (-0.0, "Float(-0.0)"),
        (1e16, "Float(1e16)"),
        (1e-5, "Float(1e-5)"),
        (0.0001, "Float(0.0001)"),
        (math.nan, "Float(NaN)"),
        (-math.inf, "Float(-inf)"),
        (decimal.Decimal("2.5"), "Float(2.5)"),
        (IndexOnly(), "UInt(7)"),
        (FloatOnly(), "Float(0.25)"),
        (IntSub(-4), "Int(-4)"),
        (FloatSub(1.5), "Float(1.5)"),
        ("", 'String("")'),
        ("a\"'\n\t\\", 'String("a\\"\'\\n\\t\\\\")'),
        ("\x00\x01\u200b\u0301é", 'String("\\0\\u{1}\\u{200b}\\u{301}é")'),
        (StrSub("s"), 'String("s")'),
        ({}, "Object({})"),
        ({"b": 1, "a": 2}, 'Object({"b": UInt(1), "a": UInt(2)})'),
        (
            {"a": 1, "b": [None, "x", 2.5]},
            'Object({"a": UInt(1), "b": Array([Null, String("x"), Float(2.5)])})',
        ),
        ({"k": []}, 'Object({"k": Array([])})'),
        ({"k": b"ab"}, 'Object({"k": Array([UInt(97), UInt(98)])})'),
        ({"k": range(3)}, 'Object({"k": Array([UInt(0), UInt(1), UInt(2)])})'),
        (Map(x=(1,)), 'Object({"x": Array([UInt(1)])})'),
        ({'a"b': None}, 'Object({"a\\"b": Null})'),
    ],
)
def test_debug_text_of_converted_values(obj, debug):
    assert debug_text(obj) == debug


@pytest.mark.parametrize(
    "obj, expected",
    [
        (None, None),
        (True, True),
        (2**64 - 1, 2**64 - 1),
        (-(2**63), -(2**63)),
        (2**64, float(2**64)),
        (IndexOnly(), 7),
        (decimal.Decimal("2.5"), 2.5),
        ((1, (2, 3)), [1, [2, 3]]),
        (b"ab", [97, 98]),
        (bytearray(b"\x00\xff"), [0, 255]),
        (memoryview(b"xy"), [120, 121]),
        (range(3), [0, 1, 2]),
        (Seq(1, "a"), [1, "a"]),
        (ListSub([1, 2]), [1, 2]),
        (Map(b=1, a=2), {"b": 1, "a": 2}),
        (types.MappingProxyType({"p": [True]}), {"p": [True]}),
        (collections.OrderedDict([("z", 1), ("y", 2)]), {"z": 1, "y": 2}),
        ([], []),
        ({}, {}),
    ],
)
def test_roundtrip_gives_plain_python_types(obj, expected):
    result = roundtrip(obj)
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, dict):
        assert list(result) == list(expected)


def test_roundtrip_keeps_nan_and_exact_result_types():
    assert math.isnan(roundtrip(math.nan))
    assert type(roundtrip(StrSub("s"))) is str
    assert type(roundtrip(IntSub(3))) is int
    assert type(roundtrip(True)) is bool


def test_numpy_booleans_are_booleans():
    np = pytest.importorskip("numpy")
    assert debug_text(np.bool_(True)) == "Bool(true)"
    assert debug_text(np.bool_(False)) == "Bool(false)"
    assert roundtrip(np.bool_(True)) is True
    assert debug_text(np.int64(-5)) == "Int(-5)"
    assert debug_text(np.float32(0.5)) == "Float(0.5)"


class Boom(Exception):
    pass


class KeysRaise(collections.abc.Mapping):
    def keys(self):
        raise Boom("keys")

    def __getitem__(self, key):
        return 1

    def __iter__(self):
        return iter(())

    def __len__(self):
        return 0


class IterRaise(collections.abc.Sequence):
    def __getitem__(self, i):
        raise IndexError

    def __len__(self):
        return 1

    def __iter__(self):
        yield 1
        raise Boom("iteration")


def type_error_with_cause():
    class M(Map):
        def __getitem__(self, key):
            raise TypeError("inner") from Boom("root")

    return M(a=1)


@pytest.mark.parametrize(
    "obj, cls, text",
    [
        ({1}, TypeError, "argument 'value': Unsupported type for JSON value: set"),
        (frozenset(), TypeError, "argument 'value': Unsupported type for JSON value: frozenset"),
        (1j, TypeError, "argument 'value': Unsupported type for JSON value: complex"),
        (10**400, TypeError, "argument 'value': Unsupported type for JSON value: int"),
        (RaisingIndex(), TypeError, "argument 'value': Unsupported type for JSON value: RaisingIndex"),
        ([[1, {2}]], TypeError, "argument 'value': Unsupported type for JSON value: set"),
        ({1: 2}, TypeError, "argument 'value': 'int' object is not an instance of 'str'"),
        ({None: 2}, TypeError, "argument 'value': 'None' is not an instance of 'str'"),
        (
            {"a": {Seq: 1}},
            TypeError,
            "argument 'value': 'ABCMeta' object is not an instance of 'str'",
        ),
        ("\ud800", UnicodeEncodeError, None),
        ({"\udfff": 1}, UnicodeEncodeError, None),
        (Map(), None, None),
        (KeysRaise(), Boom, "keys"),
        (IterRaise(), Boom, "iteration"),
        (type_error_with_cause(), TypeError, "argument 'value': inner"),
    ],
)
def test_conversion_failures(obj, cls, text):
    if cls is None:
        assert roundtrip(obj) == {}
        return
    with pytest.raises(cls) as info:
        roundtrip(obj)
    assert type(info.value) is cls
    if text is not None:
        assert str(info.value) == text


def test_argument_error_keeps_the_cause_and_names_the_parameter():
    # The caller's own TypeError is the cause, with its own cause behind it.
    with pytest.raises(TypeError, match=r"^argument 'value': inner$") as info:
        roundtrip(type_error_with_cause())
    assert type(info.value.__cause__) is TypeError and str(info.value.__cause__) == "inner"
    assert isinstance(info.value.__cause__.__cause__, Boom)
    with pytest.raises(TypeError, match=r"^argument 'replacement': Unsupported type for JSON value: set$"):
        VarAccess("a").replace({"a": 1}, {1})
    with pytest.raises(TypeError) as info:
        roundtrip({1})
    assert info.value.__cause__ is None


def test_exception_from_the_objects_own_method_is_raised_unchanged():
    error = KeyError("gone")

    class M(Map):
        def __getitem__(self, key):
            raise error

    class TypeErrorSub(TypeError):
        pass

    class N(Map):
        def __getitem__(self, key):
            raise TypeErrorSub("sub")

    with pytest.raises(KeyError) as info:
        roundtrip(M(a=1))
    assert info.value is error
    with pytest.raises(TypeErrorSub) as info:
        roundtrip(N(a=1))
    assert str(info.value) == "sub"


def test_isinstance_failure_is_unraisable_and_counts_as_not_an_instance(monkeypatch):
    class Sneaky:
        @property
        def __class__(self):
            raise Boom("class")

    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda report: seen.append(report.exc_type))
    with pytest.raises(TypeError, match="Unsupported type for JSON value: Sneaky"):
        roundtrip(Sneaky())
    assert Boom in seen


class KeysOverride(dict):
    def keys(self):
        return ["only"]

    def __getitem__(self, key):
        return "from getitem"


def test_dict_subclass_is_read_through_keys_as_value_but_through_entries_as_bindings():
    d = KeysOverride(a=1, only=2)
    assert roundtrip(d) == {"only": "from getitem"}
    assert Exp("a").eval(d) == 1
    assert VarAccess("only").access_from_bindings(d) == 2


def test_bindings_must_be_a_dict():
    with pytest.raises(TypeError, match=r"^argument 'bindings': 'list' object is not an instance of 'dict'$"):
        Exp("1").eval([])
    with pytest.raises(TypeError, match=r"^argument 'bindings': 'None' is not an instance of 'dict'$"):
        VarAccess("a").access_from_bindings(None)
    with pytest.raises(TypeError, match=r"^argument 'bindings': 'Map' object is not an instance of 'dict'$"):
        Exp("1").eval(Map(a=1))
    with pytest.raises(TypeError, match=r"^argument 'bindings': 'int' object is not an instance of 'str'$"):
        Exp("1").eval({1: 1})
    with pytest.raises(UnicodeEncodeError):
        Exp("1").eval({"\ud800": 1})
    assert Exp("1").eval({}) == 1


def test_bindings_that_change_while_converted():
    bindings = {}

    class Grow:
        def __index__(self):
            bindings["new"] = 1
            return 1

    bindings.update(a=Grow(), b=2)
    with pytest.raises(RuntimeError, match="^dictionary changed size during iteration$"):
        Exp("1").eval(bindings)

    bindings = {}

    class Swap:
        def __index__(self):
            del bindings["a"]
            bindings["c"] = 3
            return 1

    bindings.update(a=Swap(), b=2)
    with pytest.raises(RuntimeError, match="^dictionary keys changed during iteration$"):
        Exp("1").eval(bindings)


def test_a_key_that_vanishes_from_a_value_mapping_raises_keyerror():
    data = {}

    class Shrink:
        def __index__(self):
            data.pop("b", None)
            return 1

    data.update(a=Shrink(), b=2)
    with pytest.raises(KeyError) as info:
        roundtrip(data)
    assert info.value.args == ("b",)


def test_evaluation_results_have_sorted_keys_and_engine_number_kinds():
    x = {"b": 1, "a": {"d": 2, "c": 3}}
    result = Exp("x").eval({"x": x})
    assert result == x
    assert list(result) == ["a", "b"] and list(result["a"]) == ["c", "d"]
    assert list(x) == ["b", "a"]
    big = Exp("x").eval({"x": 2**63})
    assert type(big) is float and big == 2.0**63
    assert type(Exp("x").eval({"x": 2**63 - 1})) is int


json_scalars = (
    st.none()
    | st.booleans()
    | st.integers(min_value=-(2**63), max_value=2**64 - 1)
    | st.floats(allow_nan=False)
    | st.text()
)
json_values = st.recursive(
    json_scalars,
    lambda children: st.lists(children, max_size=5) | st.dictionaries(st.text(max_size=5), children, max_size=5),
    max_leaves=30,
)


@given(json_values)
def test_access_returns_an_equal_copy_of_any_json_value(value):
    result = roundtrip(value)
    assert result == value
    assert repr(result) == repr(value)  # same key order, same int/float kinds


@given(json_values)
def test_replace_puts_any_json_value_in_place(value):
    assert VarAccess("k").replace({"k": 0, "z": 1}, value) == {"k": value, "z": 1}
