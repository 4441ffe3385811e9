"""Inputs that must end in an orderly Python exception, never in a crash or
a hang. Each runs in a fresh interpreter so that a crash shows up as a failed
test instead of taking the runner down."""

import pytest

# Each case prints the class of the exception it ends with.
CASES = {
    "self_containing_list": """
        x = []; x.append(x)
        run(lambda: VarAccess("v").access({"v": x}))
    """,
    "self_containing_dict": """
        x = {}; x["k"] = x
        run(lambda: Exp("1").eval({"v": x}))
    """,
    "deep_list": """
        x = None
        for _ in range(200000): x = [x]
        run(lambda: VarAccess("v").access({"v": x}))
    """,
    "deep_dict_from_another_thread": """
        import threading
        x = None
        for _ in range(200000): x = {"k": x}
        t = threading.Thread(target=lambda: run(lambda: VarAccess("a").replace({"a": 1}, x)))
        t.start(); t.join()
    """,
    "deep_mapping_subclass": """
        import collections.abc
        class M(collections.abc.Mapping):
            def __init__(self, inner): self.inner = inner
            def __getitem__(self, k): return self.inner
            def __iter__(self): return iter(["k"])
            def __len__(self): return 1
        x = None
        for _ in range(100000): x = M(x)
        run(lambda: VarAccess("v").access({"v": x}))
    """,
    "huge_range": """
        run(lambda: VarAccess("v").access({"v": range(10**12)}))
    """,
    "lying_len": """
        import collections.abc
        class Liar(collections.abc.Sequence):
            def __len__(self): return 2**62
            def __getitem__(self, i):
                if i < 3: return i
                raise IndexError(i)
        run(lambda: VarAccess("v").access({"v": Liar()}))
    """,
    "small_lying_len": """
        import collections.abc
        class Liar(collections.abc.Sequence):
            def __len__(self): return 10**6
            def __getitem__(self, i):
                if i < 3: return i
                raise IndexError(i)
        print(VarAccess("v").access({"v": Liar()}))
    """,
    "negative_len": """
        import collections.abc
        class Neg(collections.abc.Sequence):
            def __len__(self): return -5
            def __getitem__(self, i):
                if i < 2: return i
                raise IndexError(i)
        print(VarAccess("v").access({"v": Neg()}))
    """,
    "raising_index": """
        class I:
            def __index__(self): raise ZeroDivisionError
            def __float__(self): raise ZeroDivisionError
        run(lambda: Exp("v").eval({"v": I()}))
    """,
    "raising_keys": """
        import collections.abc
        class M(collections.abc.Mapping):
            def keys(self): raise ZeroDivisionError
            def __getitem__(self, k): return 1
            def __iter__(self): return iter(())
            def __len__(self): return 0
        run(lambda: Exp("v").eval({"v": M()}))
    """,
    "bindings_cleared_while_converted": """
        b = {}
        class Clear:
            def __index__(self):
                b.clear()
                return 1
        b.update(a=Clear(), b=[1, 2, 3], c="x")
        run(lambda: Exp("a").eval(b))
    """,
    "list_shrinks_while_converted": """
        x = []
        class Shrink:
            def __index__(self):
                x.clear()
                return 1
        x.extend([Shrink(), [1] * 10, "y"])
        print(VarAccess("v").access({"v": x}))
    """,
    "deep_expression_result": """
        text = "[" * 250 + "1" + "]" * 250
        r = Exp(text).eval({})
        depth = 0
        while isinstance(r, list): r = r[0]; depth += 1
        print(depth)
        run(lambda: Exp("[" * 100000 + "]" * 100000))
    """,
}

EXPECTED = {
    "self_containing_list": "RecursionError",
    "self_containing_dict": "RecursionError",
    "deep_list": "RecursionError",
    "deep_dict_from_another_thread": "RecursionError",
    "deep_mapping_subclass": "RecursionError",
    "huge_range": "MemoryError",
    "lying_len": "MemoryError",
    "small_lying_len": "[0, 1, 2]",
    "negative_len": "[0, 1]",
    "raising_index": "TypeError",
    "raising_keys": "ZeroDivisionError",
    "bindings_cleared_while_converted": "RuntimeError",
    "list_shrinks_while_converted": "[1]",
    "deep_expression_result": "250\nValueError",
}

PRELUDE = """
from vextil import Exp, VarAccess
def run(f):
    try:
        f()
        print("no exception")
    except BaseException as e:
        print(type(e).__name__)
"""


@pytest.mark.parametrize("name", sorted(CASES))
def test_hostile_input_ends_in_an_orderly_exception(isolated, name):
    import textwrap

    result = isolated(PRELUDE + textwrap.dedent(CASES[name]), timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == EXPECTED[name], result.stderr[-2000:]
