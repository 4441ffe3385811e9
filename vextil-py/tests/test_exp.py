"""The class Exp: construction, argument matching, evaluation, comparison."""

import pytest

from vextil import Exp


def call(f):
    try:
        return ("ok", f())
    except BaseException as e:  # the table below names the class
        return (type(e), str(e))


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: Exp(), (TypeError, "Exp.__new__() missing 1 required positional argument: 'exp'")),
        (lambda: Exp("a", "b"), (TypeError, "Exp.__new__() takes 1 positional arguments but 2 were given")),
        (
            lambda: Exp(exp="a"),
            (TypeError, "Exp.__new__() got some positional-only arguments passed as keyword arguments: 'exp'"),
        ),
        (lambda: Exp("a", x=1), (TypeError, "Exp.__new__() got an unexpected keyword argument 'x'")),
        (lambda: Exp(1), (TypeError, "argument 'exp': 'int' object is not an instance of 'str'")),
        (lambda: Exp(None), (TypeError, "argument 'exp': 'None' is not an instance of 'str'")),
        (lambda: Exp(b"x"), (TypeError, "argument 'exp': 'bytes' object is not an instance of 'str'")),
        (lambda: Exp("x").eval(), (TypeError, "Exp.eval() missing 1 required positional argument: 'bindings'")),
        (lambda: Exp("x").eval({}, {}), (TypeError, "Exp.eval() takes 1 positional arguments but 2 were given")),
        (lambda: Exp("x").eval({}, {}, {}), (TypeError, "Exp.eval() takes 1 positional arguments but 3 were given")),
        (
            lambda: Exp("x").eval({}, bindings={}),
            (TypeError, "Exp.eval() got multiple values for argument 'bindings'"),
        ),
        (lambda: Exp("x").eval(b={}), (TypeError, "Exp.eval() got an unexpected keyword argument 'b'")),
        (lambda: Exp("x").eval({"x": 1}), ("ok", 1)),
        (lambda: Exp("x").eval(bindings={"x": 1}), ("ok", 1)),
        (lambda: Exp("x").eval({}), (NameError, "Variable not found: x")),
    ],
)
def test_argument_matching(make, expected):
    assert call(make) == expected


def test_exp_text_with_lone_surrogate_raises_unicode_error():
    with pytest.raises(UnicodeEncodeError):
        Exp("'\ud800'")


@pytest.mark.parametrize("tail", [" ", "  \n", "\t\r\n", "\u00a0", "\u3000", "\u2028\u0085"])
def test_trailing_unicode_whitespace_is_accepted(tail):
    assert Exp("x == 1" + tail) == Exp("x == 1")


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "error Char at: "),
        ("x\u200b", "error Eof at: \u200b"),
        ("a b", "error Eof at: b"),
        ("a b c ", "error Eof at: b c "),
        ("1 == 1 == 1", "error Count at: "),
        ("[1, 2", "error Char at: [1, 2"),
        ("(" * 300 + "1" + ")" * 300, None),
    ],
)
def test_parse_failures_raise_value_error(text, message):
    with pytest.raises(ValueError) as info:
        Exp(text)
    assert type(info.value) is ValueError
    if message is not None:
        assert str(info.value) == message


def test_eval_results_are_new_objects_every_call():
    e = Exp('[1, {"k": [2]}, "s"]')
    first, second = e.eval({}), e.eval({})
    assert first == second == [1, {"k": [2]}, "s"]
    assert first is not second and first[1] is not second[1]
    first.append(99)
    first[1]["k"].append(3)
    assert e.eval({}) == [1, {"k": [2]}, "s"]


def test_eval_leaves_the_bindings_unchanged():
    x = {"b": [1, 2], "a": "t"}
    bindings = {"x": x}
    result = Exp("x").eval(bindings)
    assert result == x and result is not x
    result["b"].append(3)
    assert x == {"b": [1, 2], "a": "t"} and list(x) == ["b", "a"]
    assert bindings == {"x": x}


@pytest.mark.parametrize(
    "text, bindings, expected",
    [
        ("x.a > 1 && len(x.tags) == 2", {"x": {"a": 2, "tags": ["p", "q"]}}, True),
        ("x || 'fallback'", {"x": ""}, "fallback"),
        ("x && 1", {"x": []}, False),
        ("!x", {"x": float("nan")}, False),
        ("{'b': x, 'a': 1}", {"x": None}, {"a": 1, "b": None}),
        ("x[1]", {"x": (5, 6)}, 6),
        ("string(x)", {"x": {"k": [1, "a"]}}, '{"k": [1, "a"]}'),
        ("x", {"x": 2**64 - 1}, float(2**64)),
        ("'lit'", {}, "lit"),
    ],
)
def test_eval(text, bindings, expected):
    result = Exp(text).eval(bindings)
    assert result == expected and type(result) is type(expected)


def test_bindings_unused_by_the_expression_are_still_converted():
    with pytest.raises(TypeError, match=r"^argument 'bindings': Unsupported type for JSON value: set$"):
        Exp("1").eval({"unused": {1}})


@pytest.mark.parametrize(
    "a, b, equal",
    [
        ("x == 1", "x==1", True),
        ("1", "1.0", False),
        ("a.b[0]", "a.b[00]", True),
        ("'s'", '"s"', True),
        ("f(1, 2)", "f(1,2)", True),
        ("[1, 2]", "[2, 1]", False),
        ("{'a': 1, 'b': 2}", "{'b': 2, 'a': 1}", True),
    ],
)
def test_structural_equality(a, b, equal):
    assert (Exp(a) == Exp(b)) is equal
    assert (Exp(a) != Exp(b)) is (not equal)


def test_comparison_with_other_classes_and_ordering():
    e = Exp("1")
    assert (e == 1) is False and (e != 1) is True
    assert e == e
    with pytest.raises(TypeError):
        e < Exp("1")  # noqa: B015
    with pytest.raises(TypeError):
        e >= e  # noqa: B015


def test_instances_are_unhashable_and_closed():
    e = Exp("1")
    with pytest.raises(TypeError):
        hash(e)
    with pytest.raises(TypeError):
        {e}
    with pytest.raises(TypeError):
        {e: 1}
    with pytest.raises(AttributeError):
        e.extra = 1
    with pytest.raises(TypeError):

        class Sub(Exp):
            pass


def test_class_texts():
    assert Exp.__name__ == Exp.__qualname__ == "Exp"
    assert Exp.__module__ == "builtins"
    assert Exp.__text_signature__ == "(exp, /)"
    assert Exp.__doc__ == ""
    assert Exp.eval.__text_signature__ == "($self, bindings)"
    assert Exp.eval.__doc__ == (
        "Evaluate the expression with the given variable bindings.\n\n"
        "# Arguments\n"
        "- `bindings`: A mapping containing variable bindings, where keys are variable names and values "
        "are their corresponding JSON values.\n\n"
        "# Returns\n"
        "The result of evaluating the expression, represented as a `PyJsonValue`.\n\n"
        "# Errors\n"
        "If there is an error during evaluation (e.g., undefined variable, type error), a `ValueError` "
        "will be raised with a message describing the evaluation error."
    )


def test_no_instance_exists_without_a_parsed_tree():
    import copy

    from vextil import VarAccess

    for make in (
        lambda: object.__new__(Exp),
        lambda: copy.copy(Exp("1")),
        lambda: Exp.__new__(VarAccess, "a"),
        lambda: Exp.eval(VarAccess("a"), {}),
    ):
        with pytest.raises(TypeError):
            make()
