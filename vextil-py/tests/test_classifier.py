"""Values that are not of the exact built-in types: what converting them does
must be what reading them in place does, whatever their classes inherit,
override, or change between two calls.

The oracle is the same call with one extra binding whose name is a str
subclass, which converts every binding first.
"""

import collections
import enum
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from vextil import Exp, VarAccess


class Name(str):
    pass


FORCE = {Name("__convert_all__"): 0}


def outcome(call):
    try:
        return ("ok", call())
    except BaseException as error:  # noqa: B036 - interrupts are outcomes here
        return ("raised", type(error), str(error))


def same_as_converting(text, bindings):
    exp = Exp(text)
    fast = outcome(lambda: exp.eval(bindings))
    slow = outcome(lambda: exp.eval({**bindings, **FORCE}))
    assert fast == slow
    return fast


class Color(enum.IntEnum):
    RED = 1
    BIG = 2**63


class Tone(enum.StrEnum):
    LOW = "low"


class Perm(enum.IntFlag):
    R = 4
    W = 2


class Int(int):
    pass


class Float(float):
    pass


class Str(str):
    pass


class List(list):
    pass


class Tuple(tuple):
    pass


class Dict(dict):
    pass


Point = collections.namedtuple("Point", "x y")


class Seven:
    """Converts only by running its own code, which forces the converting
    path for the argument that holds it."""

    def __index__(self):
        return 7


def reordered():
    od = collections.OrderedDict(a=1, b=[2])
    od.move_to_end("a")
    return od


NON_EXACT = [
    Color.RED, Color.BIG, Tone.LOW, Perm.R | Perm.W, Int(5), Int(-3), Int(2**64 - 1), Float(2.5),
    Str("ü"), List([1, Str("x")]), Tuple((1, 2)), Dict(b=1, a=Int(2)), Point(1, [2]),
    collections.OrderedDict(b=1, a=2), reordered(), collections.defaultdict(list, k=[1]),
    collections.Counter("abca"), [Color.RED] * 3,
]
TEXTS = ["v", "string(v)", "len(v)", "v == v", "bool(v)", "[v, 1]", "{\"k\": v}", "v.a", "v[0]",
         "v.k", "contains(v, 1)", "r.name"]


@pytest.mark.parametrize("value", NON_EXACT, ids=repr)
@pytest.mark.parametrize("text", TEXTS)
def test_non_exact_values_read_as_converted(value, text):
    record = {"name": "Ada", "field": value}
    same_as_converting(text, {"v": value, "r": record})
    same_as_converting(text, {"r": record, "unread": value})
    path = VarAccess("v")
    assert outcome(lambda: path.access({"v": value})) == outcome(
        lambda: path.access_from_bindings({"v": value, **FORCE}))
    assert outcome(lambda: path.access({"v": value})) == outcome(
        lambda: path.access({"v": value, "n": Seven()}))

    def replaced(doc):
        result = path.replace(doc, value)
        result.pop("n", None)
        return result

    assert outcome(lambda: replaced({"v": 0, "w": value})) == outcome(
        lambda: replaced({"v": 0, "w": value, "n": Seven()}))


def raises(error):
    def hook(*args):
        raise error
    return hook


def test_an_instance_keys_attribute_is_called():
    od = collections.OrderedDict(k=1)
    od.keys = raises(ValueError("own keys"))
    assert same_as_converting("a", {"a": 1, "od": od}) == ("raised", ValueError, "own keys")
    counter = collections.Counter(k=1)
    counter.keys = lambda: ["k", "k"]
    assert same_as_converting("c", {"c": counter}) == ("ok", {"k": 1})


def test_a_desynced_ordered_dict_fails_as_converting_it_does():
    od = collections.OrderedDict(k=1)
    dict.__delitem__(od, "k")
    assert same_as_converting("a", {"a": 1, "od": od})[1] is KeyError


def test_code_run_by_an_ordered_dict_sees_the_bindings_before_it_unchanged():
    a = {"x": 1}
    od = collections.OrderedDict(k=1)

    def keys():
        a["x"] = 2
        return ["k"]

    od.keys = keys
    assert Exp("[a.x, od.k]").eval({"a": a, "od": od}) == [1, 1]
    a["x"] = 1
    assert VarAccess("a.x").access_from_bindings({"a": a, "od": od}) == 1
    # The same keys() putting something that does not convert into a binding
    # before it changes nothing either: that binding was converted first.
    b = {"x": 1}

    def poison():
        b["x"] = {1}
        return ["k"]

    od.keys = poison
    assert Exp("[b.x, od.k]").eval({"b": b, "od": od}) == [1, 1]


def test_a_class_changed_after_its_first_use_is_read_anew():
    class L(list):
        pass

    class D(dict):
        pass

    class F(float):
        pass

    class S(str):
        pass

    bindings = {"l": L([1]), "d": D(a=1), "f": F(1.5), "s": S("t")}
    exp = Exp("[l, d, f, s]")
    assert exp.eval(bindings) == [[1], {"a": 1}, 1.5, "t"]
    L.__iter__ = lambda self: iter([9])
    D.keys = lambda self: []
    F.__index__ = lambda self: 3
    S.__float__ = lambda self: 0.5
    assert exp.eval(bindings) == [[9], {}, 3, 0.5]
    del L.__iter__, D.keys, F.__index__, S.__float__
    assert exp.eval(bindings) == [[1], {"a": 1}, 1.5, "t"]


def test_a_metaclass_property_runs():
    seen = []

    class Meta(type):
        @property
        def __module__(cls):
            seen.append(cls)
            return "mine"

    class Odd(int, metaclass=Meta):
        pass

    assert same_as_converting("v", {"v": Odd(4)}) == ("ok", 4)
    assert seen


class Interrupting:
    """Raises a non-Exception from the hook that converting it calls."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error


class MetaInterrupting(type):
    @property
    def __module__(cls):
        raise KeyboardInterrupt


class ClassInterrupting:
    @property
    def __class__(self):
        raise KeyboardInterrupt


class FloatMemory:
    def __float__(self):
        raise MemoryError


def raising_signal():
    class Signalling:
        def __index__(self):
            signal.raise_signal(signal.SIGINT)
            return 7
    return Signalling()


@pytest.mark.parametrize("make, error", [
    (lambda: Interrupting(KeyboardInterrupt()), KeyboardInterrupt),
    (lambda: Interrupting(SystemExit(3)), SystemExit),
    (raising_signal, KeyboardInterrupt),
    (lambda: MetaInterrupting("M", (), {})(), KeyboardInterrupt),
    (ClassInterrupting, KeyboardInterrupt),
    (FloatMemory, MemoryError),
], ids=["index", "exit", "signal", "metaclass", "isinstance", "memory"])
def test_interrupts_and_failed_allocations_always_propagate(make, error, capsys):
    with pytest.raises(error):
        Exp("1").eval({"v": make()})
    with pytest.raises(error):
        VarAccess("v").access({"v": [make()]})
    # Never reported as unraisable on the way.
    assert "Exception ignored" not in capsys.readouterr().err


def shared(k):
    x = [1]
    for _ in range(k):
        x = [x, x]
    return x


def test_shared_containers_convert_as_their_tree():
    y = [1, {"k": Int(2)}]
    data = {"a": [y, y, {"k": y}], "b": (y, y)}
    for text in ["a", "b", "[a, b]", "string(a)", "len(a)"]:
        same_as_converting(text, data)
    assert VarAccess("a").access(data) == [y, y, {"k": y}]


def run_isolated(code, timeout=120):
    # A separate interpreter, so that a call that hung would be ended by the
    # timeout rather than hold up the whole suite.
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, cwd=os.path.dirname(os.path.abspath(__file__))
                          + "/..", check=False)


def test_data_of_few_objects_and_many_paths_is_walked_once():
    done = run_isolated("""
        import vextil
        x = [1]
        for _ in range(30):
            x = [x, {"k": x}]
        print(vextil.Exp("1").eval({"b": x}), vextil.VarAccess("t").access({"t": 2, "b": x}),
              vextil.VarAccess("t").access_from_bindings({"t": 3, "b": x}))
    """)
    assert done.stdout.split() == ["1", "2", "3"], done.stderr


@pytest.mark.parametrize("call", [
    'vextil.Exp("b").eval({"b": x})',
    'vextil.Exp("string(b)").eval({"b": x})',
    'vextil.Exp("[b, 1]").eval({"b": x})',
    'vextil.VarAccess("t").replace({"t": 1, "b": x}, 2)',
    'vextil.VarAccess("b").access({"b": x})',
])
def test_huge_reads_of_shared_data_end_with_ctrl_c(call):
    done = run_isolated(f"""
        import os, subprocess, vextil
        x = [1]
        for _ in range(40):
            x = [x, x]
        subprocess.Popen(["sh", "-c", "sleep 0.5; kill -INT %d" % os.getpid()])
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted")
    """)
    assert done.stdout.strip() == "interrupted", done.stderr


def test_a_handler_that_returns_lets_the_call_run_again():
    done = run_isolated("""
        import os, signal, subprocess, vextil
        calls = []
        signal.signal(signal.SIGINT, lambda *a: calls.append(1))
        x = [1]
        for _ in range(22):
            x = [x, x]
        subprocess.Popen(["sh", "-c", "sleep 0.2; kill -INT %d" % os.getpid()])
        import time
        result = vextil.Exp("len(string(b)) > 0").eval({"b": x})
        while not calls:
            time.sleep(0.01)
        print(result, len(calls))
    """)
    assert done.stdout.split() == ["True", "1"], done.stderr
