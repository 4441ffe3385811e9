"""Engine failures as Python exceptions: class and text."""

import pytest

from vextil import Exp, VarAccess


@pytest.mark.parametrize(
    "text, bindings, cls, message",
    [
        ("len(1, 2)", {}, ValueError, "Expected 1 arguments, got 2"),
        ("foo(1)", {}, NameError, "Undefined function: foo"),
        ("foo(y)", {}, NameError, "Variable not found: y"),
        ("y", {}, NameError, "Variable not found: y"),
        ("y.k", {"y": {}}, NameError, "Object 'y' does not contain key 'k'"),
        ("y[3]", {"y": [1]}, NameError, "Index out of bounds: Index out of bounds at 'y[3]' (index: 3, length: 1)"),
        ("y[0]", {"y": 5}, NameError, "Type error: Expected array at 'y[0]', found UInt(5)"),
        ("1 < 'a'", {}, TypeError, "Cannot compare values of different types: int and string"),
        ("1 < 1.0", {}, TypeError, "Cannot compare values of different types: int and float"),
        ("len(1)", {}, TypeError, None),
        ("base64Decode('!')", {}, ValueError, None),
        ("matches('a', '(')", {}, ValueError, None),
        ("len(matches('a', '('))", {}, ValueError, None),
    ],
)
def test_evaluation_errors(text, bindings, cls, message):
    with pytest.raises(cls) as info:
        Exp(text).eval(bindings)
    assert type(info.value) is cls
    text_of = str(info.value)
    if message is not None:
        assert text_of == message
    # The kind's wording and the function's name never reach the message.
    for prefix in ("Type Error: ", "Value Error: ", "Regex Error: ", "Argument Error", "Error calling function"):
        assert not text_of.startswith(prefix)
    assert len(info.value.args) == 1


def test_pattern_error_carries_the_builtins_detail():
    with pytest.raises(ValueError) as info:
        Exp("matches('a', '(')").eval({})
    assert "matches" not in str(info.value).split(":")[0]
    assert "missing )" in str(info.value)


def test_same_failure_raises_distinct_instances():
    e = Exp("nope")
    errors = []
    for _ in range(2):
        try:
            e.eval({})
        except NameError as error:
            errors.append(error)
    assert errors[0] is not errors[1]
    assert errors[0].args == errors[1].args == ("Variable not found: nope",)
    assert errors[0].__cause__ is None and errors[0].__context__ is None


def test_access_path_errors_from_var_access_match_those_of_eval():
    for path, bindings in [("z", {}), ("x.a", {"x": [1]}), ("x[1]", {"x": [1]})]:
        with pytest.raises(NameError) as from_eval:
            Exp(path).eval(bindings)
        with pytest.raises(NameError) as from_access:
            VarAccess(path).access_from_bindings(bindings)
        assert str(from_eval.value) == str(from_access.value)
