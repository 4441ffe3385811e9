"""Inputs at and beyond the limits of what the module accepts: integers at
every 64-bit boundary, NUL characters, very long strings, deep nesting of
expression text and of data, objects whose own methods raise or change the
arguments, and many threads on one instance. Each must give the exact result
or an orderly exception; none may crash or hang the interpreter. Cases that
could crash run in a fresh interpreter."""

import collections.abc
import math
import textwrap
import threading

import pytest

from vextil import Exp, VarAccess


def outcome(call):
    """The result with its exact type, or the exception's class and text."""
    try:
        result = call()
    except Exception as error:  # noqa: BLE001 - every exception is compared
        return (type(error), str(error))
    return (type(result), result)


# --- integers at every boundary ------------------------------------------

class Int(int):
    """Not an exact int: never read in place, always converted first."""


class Index:
    """Only an __index__, as a NumPy integer scalar has."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


UNSUPPORTED = "Unsupported type for JSON value: {}"

# (value, what an evaluation of the bare variable gives, what the VarAccess
# methods give). The engine has only signed 64-bit integers, so an evaluation
# turns an unsigned value above that range into the nearest float; the
# VarAccess methods never pass through the engine's values and keep it.
INTEGERS = [
    (2**63 - 1, 2**63 - 1, 2**63 - 1),
    (2**63, float(2**63), 2**63),
    (2**64 - 1, float(2**64), 2**64 - 1),
    (2**64, float(2**64), float(2**64)),
    (-(2**63), -(2**63), -(2**63)),
    (-(2**63) - 1, -float(2**63), -float(2**63)),
    (10**400, None, None),
]

# Every method that takes data, with the name its argument errors carry.
METHODS = [
    ("eval", "bindings", lambda n: Exp("x").eval({"x": n})),
    ("access", "value", lambda n: VarAccess("x[1]").access({"x": [0, n]})),
    ("access_from_bindings", "bindings", lambda n: VarAccess("x").access_from_bindings({"x": n})),
    ("replace_value", "value", lambda n: VarAccess("y").replace({"x": n, "y": 0}, 1)["x"]),
    ("replace_replacement", "replacement", lambda n: VarAccess("x.k").replace({"x": {"k": 0}}, n)["x"]["k"]),
]


@pytest.mark.parametrize("wrap", [lambda n: n, Int], ids=["int", "int_subclass"])
@pytest.mark.parametrize("method, param, call", METHODS, ids=[m[0] for m in METHODS])
@pytest.mark.parametrize("value, by_eval, by_access", INTEGERS, ids=[str(i[0])[:24] for i in INTEGERS])
def test_integer_boundaries_through_every_method(wrap, method, param, call, value, by_eval, by_access):
    expected = by_eval if method == "eval" else by_access
    got = outcome(lambda: call(wrap(value)))
    if expected is None:
        name = type(wrap(value)).__name__
        assert got == (TypeError, f"argument '{param}': " + UNSUPPORTED.format(name))
    else:
        assert got == (type(expected), expected)


@pytest.mark.parametrize("value, by_eval, by_access", INTEGERS, ids=[str(i[0])[:24] for i in INTEGERS])
def test_integer_boundaries_through_index(value, by_eval, by_access):
    # An __index__ beyond both 64-bit forms still converts through the float
    # test; one beyond the float range is no JSON-like value at all.
    assert outcome(lambda: Exp("x").eval({"x": Index(value)})) == (
        (type(by_eval), by_eval)
        if by_eval is not None
        else (TypeError, "argument 'bindings': " + UNSUPPORTED.format("Index"))
    )
    assert outcome(lambda: VarAccess("x").access({"x": Index(value)})) == (
        (type(by_access), by_access)
        if by_access is not None
        else (TypeError, "argument 'value': " + UNSUPPORTED.format("Index"))
    )


@pytest.mark.parametrize(
    "text, expected",
    [
        ("9223372036854775807", (int, 2**63 - 1)),
        ("-9223372036854775808", (int, -(2**63))),
        ("x == 9223372036854775807", (bool, True)),
        ("int(x)", (int, 2**63 - 1)),
        ("string(x)", (str, "9223372036854775807")),
        ("float(x)", (float, float(2**63))),
        ("[y, string(y)]", (list, [-(2**63), "-9223372036854775808"])),
        # Literals beyond the signed range are no numbers at all.
        ("9223372036854775808", (ValueError, "error Char at: 9223372036854775808")),
        ("-9223372036854775809", (ValueError, "error Char at: -9223372036854775809")),
        ("1" + "0" * 400, (ValueError, "error Char at: 1" + "0" * 400)),
    ],
)
def test_integer_boundaries_in_expressions(text, expected):
    assert outcome(lambda: Exp(text).eval({"x": 2**63 - 1, "y": -(2**63)})) == expected


# --- NUL characters --------------------------------------------------------

NUL_CASES = [
    # Strings keep every NUL, on the way in and on the way out.
    ("literal", lambda: Exp("'a\x00b'").eval({}), "a\x00b"),
    ("read_back", lambda: Exp("[x, y]").eval({"x": "\x00", "y": "a\x00b\x00"}), ["\x00", "a\x00b\x00"]),
    ("len", lambda: Exp("len(x)").eval({"x": "a\x00b"}), 3),
    ("contains", lambda: Exp("contains(x, '\x00b')").eval({"x": "a\x00b"}), True),
    ("equal_up_to_nul", lambda: Exp("x == 'a'").eval({"x": "a\x00"}), False),
    ("split", lambda: Exp("split(x, '\x00')").eval({"x": "a\x00b\x00"}), ["a", "b", ""]),
    ("format", lambda: Exp("format('{0}\x00{1}', x, 2)").eval({"x": "\x00"}), "\x00\x002"),
    ("base64", lambda: Exp("base64Encode(x)").eval({"x": "\x00\x00"}), "AAA="),
    ("text_form", lambda: Exp("string(x)").eval({"x": ["\x00", {"\x00": 1}]}), '["\x00", {"\x00": 1}]'),
    # Keys: a NUL makes a different key, never a shorter one.
    ("object_literal", lambda: Exp("{'a\x00': 1, 'a': 2}").eval({}), {"a": 2, "a\x00": 1}),
    ("binding_name", lambda: outcome(lambda: Exp("k").eval({"k\x00": 1})), (NameError, "Variable not found: k")),
    ("key_in_value", lambda: VarAccess("x").access({"x": {"a\x00b": "\x00"}}), {"a\x00b": "\x00"}),
    ("quoted_path_step", lambda: VarAccess("'a\x00b'").access({"a": 1, "a\x00b": 2}), 2),
    ("quoted_path_bindings", lambda: VarAccess("'a\x00b'").access_from_bindings({"a": 1, "a\x00b": 2}), 2),
    ("quoted_path_replace", lambda: VarAccess("'a\x00'").replace({"a": 1, "a\x00": 2}, "\x00"), {"a": 1, "a\x00": "\x00"}),
    (
        "missing_key_message",
        lambda: outcome(lambda: VarAccess("x.'a\x00b'").access({"x": {"a": 1}})),
        (NameError, "Object 'x' does not contain key 'a\x00b'"),
    ),
    (
        "debug_text_message",
        lambda: outcome(lambda: VarAccess("x[0]").access({"x": {"a\x00": "\x00"}})),
        (NameError, 'Type error: Expected array at \'<root>\', found Object({"a\\0": String("\\0")})'),
    ),
    # In expression and path text, outside a literal a NUL ends what can be
    # read, and the message quotes the rest from it, NUL included.
    ("exp_text", lambda: outcome(lambda: Exp("1 \x00 2")), (ValueError, "error Eof at: \x00 2")),
    ("exp_call_name", lambda: outcome(lambda: Exp("f\x00g(1)")), (ValueError, "error Eof at: \x00g(1)")),
    ("exp_open_literal", lambda: outcome(lambda: Exp("'\x00")), (ValueError, "error Char at: '\x00")),
    ("path_text", lambda: outcome(lambda: VarAccess("a\x00.b")), (ValueError, "error Eof at: \x00.b")),
]


@pytest.mark.parametrize("name, call, expected", NUL_CASES, ids=[c[0] for c in NUL_CASES])
def test_nul_characters(name, call, expected):
    assert call() == expected


LONE_SURROGATE_CALLS = [
    ("path_text", lambda: VarAccess("'\ud800'")),
    ("replacement", lambda: VarAccess("a").replace({"a": 1}, ["\udfff"])),
    ("nested_key", lambda: VarAccess("a").access({"a": [{"\ud800": 1}]})),
    ("surrogate_pair_written_apart", lambda: Exp("x").eval({"x": "\ud83d\ude00"})),
    ("binding_of_bindings_subclass", lambda: Exp("1").eval(type("D", (dict,), {})({"\udc80": 1}))),
]


@pytest.mark.parametrize("name, call", LONE_SURROGATE_CALLS, ids=[c[0] for c in LONE_SURROGATE_CALLS])
def test_lone_surrogates_raise_unicode_error_unchanged(name, call):
    with pytest.raises(UnicodeEncodeError):
        call()


# --- very long strings -----------------------------------------------------

BIG = 100 << 20


def available_bytes():
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


@pytest.fixture(scope="module")
def big_text():
    # A handful of copies live at once in the worst case (argument, UTF-8
    # form, engine value, result).
    if available_bytes() < 16 * BIG:
        pytest.skip("not enough free memory for 100 MB strings")
    # One non-ASCII character, so the text is not read as plain ASCII.
    return "a" * BIG + "\u00e9needle"


BIG_CALLS = [
    ("eval_read_back", lambda s: Exp("x").eval({"x": s}) == s),
    ("eval_in_array", lambda s: Exp("[x]").eval({"x": s})[0] == s),
    ("eval_len", lambda s: Exp("len(x)").eval({"x": s}) == len(s)),
    ("eval_contains", lambda s: Exp("contains(x, 'needle') && endsWith(x, 'needle')").eval({"x": s})),
    ("eval_equal", lambda s: Exp("x == y").eval({"x": s, "y": s[:-1] + "e"}) is True),
    ("access", lambda s: VarAccess("a[1]").access({"a": [0, s]}) == s),
    ("access_from_bindings", lambda s: VarAccess("a").access_from_bindings({"a": s, "b": s}) == s),
    ("replace", lambda s: VarAccess("a.b").replace({"a": {"b": 0, "c": s}}, s)["a"] == {"b": s, "c": s}),
    ("as_key", lambda s: list(VarAccess("a").access({"a": {s: 1}})) == [s]),
]


@pytest.mark.parametrize("name, call", BIG_CALLS, ids=[c[0] for c in BIG_CALLS])
def test_100_megabyte_strings(big_text, name, call):
    assert call(big_text)


# --- deep nesting of expression text ---------------------------------------

LIMIT = 256

# (name, opening text of one level, closing text of one level)
NESTINGS = [
    ("parentheses", "(", ")"),
    ("arrays", "[", "]"),
    ("objects", "{'k': ", "}"),
    ("calls", "bool(", ")"),
]


def nested(open_, close, levels, core="1"):
    return open_ * levels + core + close * levels


@pytest.mark.parametrize("name, open_, close", NESTINGS, ids=[n[0] for n in NESTINGS])
def test_expression_nesting_at_the_limit_parses_and_evaluates(name, open_, close):
    text = nested(open_, close, LIMIT)
    exp = Exp(text)
    assert exp == Exp(text)
    result = exp.eval({})
    if name == "arrays":
        for _ in range(LIMIT):
            assert type(result) is list and len(result) == 1
            result = result[0]
        assert result == 1
    elif name == "objects":
        for _ in range(LIMIT):
            result = result["k"]
        assert result == 1
    else:
        assert result in (1, True)


@pytest.mark.parametrize("levels", [LIMIT + 1, 10 * LIMIT, 100_000])
@pytest.mark.parametrize("name, open_, close", NESTINGS, ids=[n[0] for n in NESTINGS])
def test_expression_nesting_beyond_the_limit_is_refused(name, open_, close, levels):
    text = nested(open_, close, levels)
    with pytest.raises(ValueError) as info:
        Exp(text)
    # The message quotes the text from the level that went too deep.
    assert str(info.value) == "error TooDeep at: " + text[len(open_) * LIMIT:]


def test_mixed_nesting_counts_every_kind():
    half = LIMIT // 2
    at_limit = "[" * half + "(" * half + "1" + ")" * half + "]" * half
    assert Exp(at_limit).eval({}) is not None
    beyond = "[" * half + "{'k': " + "(" * half + "1" + ")" * half + "}" + "]" * half
    with pytest.raises(ValueError, match=r"^error TooDeep at: \(1\)"):
        Exp(beyond)


# --- deep nesting and cycles of data ----------------------------------------

# Runs in a fresh interpreter: builds data nested DEPTH levels deep (or a
# cycle) and prints the class of what each method ends with.
DATA_PROGRAM = """
import sys, threading
from vextil import Exp, VarAccess

def deep(kind, n):
    x = 1
    for _ in range(n):
        x = [x] if kind == "list" else (x,) if kind == "tuple" else {{"k": x}}
    return x

def cycle(kind):
    x = [] if kind == "list" else {{}}
    if kind == "list": x.append(x)
    else: x["k"] = x
    return x

CALLS = [
    lambda x: Exp("x").eval({{"x": x}}),
    lambda x: Exp("string(x)").eval({{"x": x}}),
    lambda x: VarAccess("a").access({{"a": x}}),
    lambda x: VarAccess("a").access_from_bindings({{"a": x}}),
    lambda x: VarAccess("a").replace({{"a": x}}, 1),
    lambda x: VarAccess("a").replace({{"a": 1}}, x),
]

def main():
    out = []
    for call in CALLS:
        x = {make}
        try:
            call(x)
            out.append("ok")
        except BaseException as e:
            out.append(type(e).__name__)
        del x
    print(" ".join(out))

{setup}
{run}
"""


def run_data_case(isolated, make, setup="", in_thread_with_stack=None):
    if in_thread_with_stack:
        run = (
            f"threading.stack_size({in_thread_with_stack})\n"
            "t = threading.Thread(target=main); t.start(); t.join()"
        )
    else:
        run = "main()"
    source = DATA_PROGRAM.format(make=make, setup=setup, run=run)
    result = isolated(textwrap.dedent(source), timeout=300)
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout.split()


@pytest.mark.parametrize("kind", ["list", "tuple", "dict"])
@pytest.mark.parametrize(
    "case, make, setup, stack, expected",
    [
        ("shallow", "deep(kind, 100)", "", None, "ok"),
        ("deep", "deep(kind, 200_000)", "", None, "RecursionError"),
        # A raised recursion limit must not let the conversion run off the
        # end of the native stack.
        ("deep_high_limit", "deep(kind, 200_000)", "sys.setrecursionlimit(10**7)", None, "RecursionError"),
        # A thread's stack is far smaller than the main thread's. (Much
        # smaller stacks crash some interpreters' own release of deep data.)
        ("thread_shallow", "deep(kind, 50)", "sys.setrecursionlimit(10**7)", 1 << 20, "ok"),
        ("thread_deep", "deep(kind, 20_000)", "sys.setrecursionlimit(10**7)", 1 << 20, "RecursionError"),
    ],
)
def test_deep_data_ends_in_recursion_error(isolated, kind, case, make, setup, stack, expected):
    setup = f"kind = {kind!r}\n{setup}"
    assert run_data_case(isolated, make, setup, stack) == [expected] * 6


@pytest.mark.parametrize("kind", ["list", "dict"])
def test_self_containing_data_ends_in_recursion_error(isolated, kind):
    assert run_data_case(isolated, "cycle(kind)", f"kind = {kind!r}") == ["RecursionError"] * 6


def test_deepest_convertible_data_survives_every_engine_walk(isolated):
    # Data just shallow enough to convert then goes through the engine's own
    # recursive walks (copy, equality, text form, debug text in a message),
    # which start from about the same stack depth as the conversion did.
    result = isolated(
        """
        import sys, threading
        from vextil import Exp, VarAccess

        def deep(kind, n):
            x = 1
            for _ in range(n): x = [x] if kind == "list" else {"k": x}
            return x

        def deepest(kind):
            lo, hi = 1, 100_000
            while lo < hi:
                mid = (lo + hi + 1) // 2
                try:
                    Exp("1").eval({"x": deep(kind, mid), "y": deep(kind, mid)})
                    lo = mid
                except RecursionError:
                    hi = mid - 1
            return lo

        CALLS = [
            "x == y", "contains([y], x)", "string(x)", "format('{0}', x)", "join([x], ',')",
            "bool(x) && !!x", "int(x)", "len([x, y])", "x.k", "x[0]", "[x]",
        ]

        def main():
            seen = set()
            for kind in ("list", "dict"):
                n = deepest(kind)
                for text in CALLS:
                    try:
                        Exp(text).eval({"x": deep(kind, n), "y": deep(kind, n)})
                        seen.add("ok")
                    except Exception as e:
                        seen.add(type(e).__name__)
                for path in ("a", "a.k", "a[0]"):
                    try:
                        VarAccess(path).access({"a": deep(kind, n - 1)})
                        VarAccess(path).replace({"a": deep(kind, n - 1)}, 1)
                        seen.add("ok")
                    except Exception as e:
                        seen.add(type(e).__name__)
            print(" ".join(sorted(seen)))

        main()
        threading.stack_size(1 << 20)
        t = threading.Thread(target=main); t.start(); t.join()
        """,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr[-3000:]
    for line in result.stdout.split("\n")[:2]:
        assert set(line.split()) <= {"ok", "NameError", "TypeError", "ValueError", "RecursionError"}, line


# --- objects whose own methods raise or change the arguments ----------------

class Seq(collections.abc.Sequence):
    def __init__(self, items, on_iter=None, on_len=None):
        self.items, self.on_iter, self.on_len = items, on_iter, on_len

    def __len__(self):
        if self.on_len:
            self.on_len()
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __iter__(self):
        if self.on_iter:
            self.on_iter()
        return iter(self.items)


class Map(collections.abc.Mapping):
    def __init__(self, entries, on_getitem=None):
        self.entries, self.on_getitem = entries, on_getitem

    def __getitem__(self, key):
        value = self.entries[key]
        if self.on_getitem:
            self.on_getitem()
        return value

    def __iter__(self):
        return iter(list(self.entries))

    def __len__(self):
        return len(self.entries)


class Raising:
    """Numeric methods that raise: the numeric tests discard it, whatever its
    class, and the object is then no JSON-like value."""

    def __index__(self):
        raise MemoryError

    def __float__(self):
        raise ZeroDivisionError


class SubTypeError(TypeError):
    pass


def raise_(error):
    def f(*_):
        raise error

    return f


def bindings_with(hook, **extra):
    """Bindings whose value "a" runs hook(bindings) from its __index__."""
    bindings = {}

    class Hooked:
        def __index__(self):
            hook(bindings)
            return 1

    bindings.update(a=Hooked(), **extra)
    return bindings


def mutating_cases():
    def grow(b):
        b["zz"] = 1

    def swap(b):
        del b["c"]
        b["d"] = 2

    def rebind(b):
        b["a"] = "other"

    shared = {"k": 1, "j": 2}
    return [
        # A failed allocation is never taken for "not a number".
        ("index_raises_memory_error", lambda: Exp("a").eval({"a": Raising()}), (MemoryError, "")),
        ("iter_raises", lambda: VarAccess("v").access({"v": Seq([1], on_iter=raise_(ZeroDivisionError("it")))}),
         (ZeroDivisionError, "it")),
        ("len_raises_counts_as_zero", lambda: VarAccess("v").access({"v": Seq([1, 2], on_len=raise_(ValueError))}),
         (list, [1, 2])),
        ("getitem_raises", lambda: VarAccess("v").access({"v": Map({"a": 1}, on_getitem=raise_(LookupError("g")))}),
         (LookupError, "g")),
        ("getitem_raises_type_error", lambda: VarAccess("v").replace({"v": 1}, Map({"a": 1}, raise_(TypeError("g")))),
         (TypeError, "argument 'replacement': g")),
        ("getitem_raises_type_error_subclass", lambda: VarAccess("v").access({"v": Map({"a": 1}, raise_(SubTypeError("g")))}),
         (SubTypeError, "g")),
        ("keys_returns_no_iterable", lambda: VarAccess("v").access({"v": type("K", (dict,), {"keys": lambda self: 5})(a=1)}),
         (TypeError, "argument 'value': K.keys() returned a non-iterable (type int)")),
        ("getitem_empties_its_mapping", lambda: VarAccess("v").access({"v": Map(shared, shared.clear)}),
         (KeyError, "'j'")),
        ("bindings_grow", lambda: Exp("a").eval(bindings_with(grow, c=3)),
         (RuntimeError, "dictionary changed size during iteration")),
        ("bindings_rebind_visited_key", lambda: Exp("a").eval(bindings_with(rebind, c=3)), (int, 1)),
        ("bindings_swap_keeps_size", lambda: Exp("[a, d]").eval(bindings_with(swap, c=3)), (list, [1, 2])),
        ("bindings_of_access_from_bindings_grow", lambda: VarAccess("a").access_from_bindings(bindings_with(grow, c=3)),
         (RuntimeError, "dictionary changed size during iteration")),
    ]


CASE_NAMES = [c[0] for c in mutating_cases()]


@pytest.mark.parametrize("name", CASE_NAMES)
def test_methods_that_raise_or_mutate(name):
    call, expected = {c[0]: c[1:] for c in mutating_cases()}[name]
    assert outcome(call) == expected


def test_replacement_that_empties_value_changes_nothing_already_converted():
    value = {"a": 1, "b": [2]}

    class Clear:
        def __index__(self):
            value.clear()
            return 3

    assert VarAccess("a").replace(value, Clear()) == {"a": 3, "b": [2]}
    assert value == {}


# --- many threads on one instance --------------------------------------------

def test_many_threads_share_one_exp_and_one_var_access():
    exp = Exp("x.n == x.expect && len(x.s) == 3 && x.big == 18446744073709551615.0")
    path = VarAccess("x.items[2]")
    threads_count = 32
    barrier = threading.Barrier(threads_count)
    failures = []

    def work(i):
        barrier.wait()
        for n in range(200):
            x = {"n": n, "expect": n, "s": "a\x00b", "big": 2**64 - 1, "items": [i, n, {"k": i * n}]}
            checks = [
                (exp.eval({"x": x}), True),
                (path.access({"x": x}), {"k": i * n}),
                (path.access_from_bindings({"x": x}), {"k": i * n}),
                (path.replace({"x": x}, n)["x"]["items"], [i, n, n]),
                (outcome(lambda: path.access({"x": {"items": [1]}})),
                 (NameError, "Index out of bounds: Index out of bounds at 'x' (index: 2, length: 1)")),
                (outcome(lambda: exp.eval({"x": {1}})),
                 (TypeError, "argument 'bindings': Unsupported type for JSON value: set")),
                (hash(path) == hash(VarAccess("x.items[2]")), True),
            ]
            for got, want in checks:
                if got != want:
                    failures.append((i, n, got, want))
                    return

    threads = [threading.Thread(target=work, args=(i,)) for i in range(threads_count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[:5]
