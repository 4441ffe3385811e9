"""The class VarAccess: parsing, reading, replacing, comparing and hashing."""

import pytest

from vextil import VarAccess


def outcome(f):
    try:
        return ("ok", f())
    except BaseException as e:
        return (type(e), str(e))


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: VarAccess(), (TypeError, "VarAccess.__new__() missing 1 required positional argument: 'accessor'")),
        (
            lambda: VarAccess(accessor="a"),
            (
                TypeError,
                "VarAccess.__new__() got some positional-only arguments passed as keyword arguments: 'accessor'",
            ),
        ),
        (lambda: VarAccess(3), (TypeError, "argument 'accessor': 'int' object is not an instance of 'str'")),
        (lambda: VarAccess(None), (TypeError, "argument 'accessor': 'None' is not an instance of 'str'")),
        (
            lambda: VarAccess("a").replace(),
            (TypeError, "VarAccess.replace() missing 2 required positional arguments: 'value' and 'replacement'"),
        ),
        (
            lambda: VarAccess("a").replace(1),
            (TypeError, "VarAccess.replace() missing 1 required positional argument: 'replacement'"),
        ),
        (
            lambda: VarAccess("a").replace(value=1, replacement=2),
            (
                TypeError,
                "VarAccess.replace() got some positional-only arguments passed as keyword arguments: "
                "'value' and 'replacement'",
            ),
        ),
        (
            lambda: VarAccess("a").replace(1, 2, 3),
            (TypeError, "VarAccess.replace() takes 2 positional arguments but 3 were given"),
        ),
        (
            lambda: VarAccess("a").access(value=1),
            (TypeError, "VarAccess.access() got some positional-only arguments passed as keyword arguments: 'value'"),
        ),
        (
            lambda: VarAccess("a").access(1, other=1),
            (TypeError, "VarAccess.access() got an unexpected keyword argument 'other'"),
        ),
        (
            lambda: VarAccess("a").access_from_bindings(),
            (TypeError, "VarAccess.access_from_bindings() missing 1 required positional argument: 'bindings'"),
        ),
    ],
)
def test_argument_matching(make, expected):
    assert outcome(make) == expected


@pytest.mark.parametrize(
    "text, error",
    [
        ("a", None),
        ("a[0] ", None),
        ("'a b'.c", None),
        ("a ", "error Eof at:  "),
        ("a.", "error Eof at: ."),
        ("a.b c", "error Eof at:  c"),
        ("", "error Char at: "),
        ("1a", "error Digit at: "),
        ("a.1 x", "error Digit at:  x"),
    ],
)
def test_parsing(text, error):
    result = outcome(lambda: VarAccess(text))
    if error is None:
        assert result[0] == "ok"
    else:
        assert result == (ValueError, error)


DATA = {"a": {"b": [10, 20]}}


@pytest.mark.parametrize(
    "path, expected",
    [
        ("a.b[1]", ("ok", 20)),
        ("a.b", ("ok", [10, 20])),
        ("a", ("ok", {"b": [10, 20]})),
        ("a.b[2]", (NameError, "Index out of bounds: Index out of bounds at 'a' (index: 2, length: 2)")),
        ("a.c", (NameError, "Object 'a' does not contain key 'c'")),
        ("x", (NameError, "Object '<root>' does not contain key 'x'")),
        ("a.b.c", (NameError, "Object 'a.b' does not contain key 'c'")),
        (
            "a[0]",
            (NameError, "Type error: Expected array at '<root>', found Object({\"b\": Array([UInt(10), UInt(20)])})"),
        ),
    ],
)
def test_access(path, expected):
    assert outcome(lambda: VarAccess(path).access(DATA)) == expected


def test_access_results_are_copies_with_kept_key_order_and_integers():
    data = {"a": {"b": [1, 2]}}
    got = VarAccess("a.b").access(data)
    got.append(3)
    assert data == {"a": {"b": [1, 2]}}
    assert list(VarAccess("a").access({"a": {"y": 1, "x": 2}})) == ["y", "x"]
    assert VarAccess("a").access({"a": 2**64 - 1}) == 2**64 - 1
    assert VarAccess("a").access({"a": (1, 2)}) == [1, 2]


def test_access_and_access_from_bindings():
    assert VarAccess("x.y").access({"x": {"y": 3}}) == 3
    assert VarAccess("x.y").access_from_bindings({"x": {"y": 3}}) == 3
    with pytest.raises(NameError, match="^Object '<root>' does not contain key 'a'$"):
        VarAccess("a").access([1])
    with pytest.raises(NameError, match="^Object '<root>' does not contain key 'a'$"):
        VarAccess("a").access(5)


BINDINGS = {"x": [{"a": 1}, {"a": 2}], "y": 5}


@pytest.mark.parametrize(
    "path, expected",
    [
        ("z", (NameError, "Variable not found: z")),
        ("z[0].k", (NameError, "Variable not found: z")),
        ("x", ("ok", [{"a": 1}, {"a": 2}])),
        ("x[1].a", ("ok", 2)),
        ("x[2]", (NameError, "Index out of bounds: Index out of bounds at 'x[2]' (index: 2, length: 2)")),
        ("x[1].b", (NameError, "Object 'x[1]' does not contain key 'b'")),
        ("x.a", (NameError, "Object 'x' does not contain key 'a'")),
        ("y[0].k", (NameError, "Type error: Expected array at 'y[0]', found UInt(5)")),
    ],
)
def test_access_from_bindings(path, expected):
    assert outcome(lambda: VarAccess(path).access_from_bindings(BINDINGS)) == expected


@pytest.mark.parametrize(
    "path, value, replacement, expected",
    [
        ("a.b", {"a": {"b": 1, "c": 2}}, 5, ("ok", {"a": {"b": 5, "c": 2}})),
        ("a[1]", {"a": [1, 2, 3]}, None, ("ok", {"a": [1, None, 3]})),
        ("a.b[0]", {"a": {"b": [1]}}, {"n": (9,)}, ("ok", {"a": {"b": [{"n": [9]}]}})),
        ("a[3]", {"a": [1, 2, 3]}, 0, (NameError, "Index out of bounds: Index out of bounds at '<root>' (index: 3, length: 3)")),
        ("a.z", {"a": {}}, 0, (NameError, "Object 'a' does not contain key 'z'")),
        ("a[0]", {"a": 5}, 0, (NameError, "Type error: Expected array at '<root>'")),
    ],
)
def test_replace(path, value, replacement, expected):
    before = repr(value)
    assert outcome(lambda: VarAccess(path).replace(value, replacement)) == expected
    assert repr(value) == before


def test_replace_keeps_key_order_and_shares_nothing():
    value = {"a": {"b": 1, "c": 2}, "d": [1]}
    replacement = [1, 2]
    result = VarAccess("a.b").replace(value, replacement)
    assert list(result) == ["a", "d"] and list(result["a"]) == ["b", "c"]
    assert result["a"]["b"] is not replacement and result["d"] is not value["d"]


@pytest.mark.parametrize(
    "a, b, equal",
    [
        ("a", "'a'", True),
        ("a", '"a"', True),
        ("a[0]", "a[00]", True),
        ("a", "a[0]", False),
        ("a.b", "a", False),
        ("a.b", "'a.b'", False),
    ],
)
def test_equality_and_hash_agree(a, b, equal):
    assert (VarAccess(a) == VarAccess(b)) is equal
    assert (VarAccess(a) != VarAccess(b)) is (not equal)
    if equal:
        assert hash(VarAccess(a)) == hash(VarAccess(b))


@pytest.mark.parametrize(
    "path, value",
    [
        ("a", 6769803031325424219),
        ("a.b[0]", 20583946889508022),
        ("x[3]", 7709968891717833023),
    ],
)
def test_hash_is_fixed(path, value):
    assert hash(VarAccess(path)) == value


def test_paths_as_set_members_and_keys():
    assert len({VarAccess("a"), VarAccess("'a'"), VarAccess("a[0]")}) == 2
    table = {VarAccess("a.b"): 1}
    assert table[VarAccess('"a".b')] == 1
    p = VarAccess("a")
    assert (p == "a") is False and (p != "a") is True
    with pytest.raises(TypeError):
        p < VarAccess("b")  # noqa: B015


def test_class_texts():
    assert VarAccess.__module__ == "builtins" and VarAccess.__name__ == "VarAccess"
    assert VarAccess.__text_signature__ == "(accessor, /)" and VarAccess.__doc__ == ""
    assert VarAccess.access.__text_signature__ == "($self, value, /)"
    assert VarAccess.replace.__text_signature__ == "($self, value, replacement, /)"
    assert VarAccess.access_from_bindings.__text_signature__ == "($self, bindings, /)"
    assert VarAccess.access.__doc__.startswith(
        "Access the variable specified by this `PyVarAccess` from the given JSON value.\n\n# Arguments\n\n"
    )
    replace_paragraphs = VarAccess.replace.__doc__.split("\n\n")
    assert replace_paragraphs[2] == (
        "- `value`: The JSON value in which to replace the variable specified by this `PyVarAccess`.\n"
        "- `replacement`: The new value to replace the variable with."
    )
    assert replace_paragraphs[5].split("\n")[0].endswith("replaced,")
    assert replace_paragraphs[-1] == (
        "If the variable access failed, a `ValueError` will be raised with a message describing the error."
    )
    assert VarAccess.access_from_bindings.__doc__.endswith(VarAccess.access.__doc__.split("\n\n")[-1])
    assert [m for m in ("access", "replace", "access_from_bindings") if m in VarAccess.__dict__] == [
        "access",
        "replace",
        "access_from_bindings",
    ]
    with pytest.raises(AttributeError):
        VarAccess("a").extra = 1
    with pytest.raises(TypeError):

        class Sub(VarAccess):
            pass
