"""Inputs that must end in an orderly Python exception, never in a crash or
a hang. Each runs in a fresh interpreter so that a crash shows up as a failed
test instead of taking the runner down."""

import os

import pytest

# Under AddressSanitizer the process maps terabytes of shadow memory and keeps
# freed memory in quarantine, so neither an address-space limit nor the
# resident size says anything about the module there.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
needs_plain_memory = pytest.mark.skipif(UNDER_ASAN, reason="memory is the sanitizer's own here")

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


# Calls whose native allocations fail under a 2 GiB address-space limit. Each
# must end in MemoryError and leave the interpreter fully usable.
OUT_OF_MEMORY = {
    "split": ('Exp("len(split(s, \'a\'))")', '{"s": "a" * 50_000_000}'),
    "replace": ('Exp("replace(s, \'a\', t)")', '{"s": "a" * 100_000, "t": "b" * 100_000}'),
    "format": ('Exp("format(\'" + "{0}" * 20 + "\', s)")', '{"s": "a" * 200_000_000}'),
    "join": ('Exp("join(x, s)")', '{"x": [1] * 10_000, "s": "b" * 300_000}'),
    "string": ('Exp("string(x)")', '{"x": ["a" * 50_000_000] * 40}'),
    "base64Encode": ('Exp("base64Encode(s)")', '{"s": "a" * 1_200_000_000}'),
}


@needs_plain_memory
@pytest.mark.parametrize("name", sorted(OUT_OF_MEMORY))
def test_failed_native_allocation_raises_memory_error(isolated, name):
    exp, bindings = OUT_OF_MEMORY[name]
    result = isolated(f"""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        from vextil import Exp
        try:
            {exp}.eval({bindings})
        except MemoryError:
            print("MemoryError")
        print(Exp("len(split(x, ','))").eval({{"x": "a,b,c"}}))
    """, timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["MemoryError", "3"]


@needs_plain_memory
def test_failed_allocation_while_parsing_raises_memory_error(isolated):
    result = isolated("""
        import resource
        text = " || ".join(["a"] * 25_000_000)
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        from vextil import Exp
        try:
            Exp(text)
        except MemoryError:
            print("MemoryError")
        del text
        print(Exp("a || b").eval({"a": 0, "b": 2}))
    """, timeout=300)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["MemoryError", "2"]


class OverflowingLen:
    """A sequence whose length cannot be read."""

    def __len__(self):
        raise OverflowError("too long")

    def __getitem__(self, i):
        return 0


def test_a_sequence_whose_length_overflows_fails_at_once():
    import collections.abc

    collections.abc.Sequence.register(OverflowingLen)
    from vextil import Exp

    for value, text in ((range(2**64), "Python int too large to convert to C ssize_t"),
                        (OverflowingLen(), "too long")):
        with pytest.raises(OverflowError, match=text):
            Exp("len(x)").eval({"x": value})


def test_fork_during_first_abc_lookup_does_not_deadlock_the_child(isolated):
    # A thread blocks inside the one-time import of collections.abc (with the
    # interpreter lock released) while the main thread forks; the child must
    # do the lookup itself instead of waiting for a thread it does not have.
    result = isolated("""
        import builtins, os, sys, threading, time, collections
        sys.modules.pop("collections.abc", None)
        inside, release = threading.Event(), threading.Event()
        real_import = builtins.__import__
        def slow_import(name, *args, **kwargs):
            if name == "collections.abc" and threading.current_thread().name == "first":
                inside.set()
                release.wait()
            return real_import(name, *args, **kwargs)
        builtins.__import__ = slow_import
        from vextil import Exp
        exp = Exp("len(x)")
        first = threading.Thread(name="first", target=lambda: exp.eval({"x": collections.deque([1])}))
        first.start()
        inside.wait()
        pid = os.fork()
        if pid == 0:
            os.write(1, b"child %d\\n" % exp.eval({"x": collections.UserDict(a=1, b=2)}))
            os._exit(0)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print("child hung")
        release.set()
        first.join()
        print("parent", exp.eval({"x": collections.deque([1, 2, 3])}))
    """, timeout=120)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split("\n")[:2] == ["child 2", "parent 3"], result.stdout


@needs_plain_memory
def test_dropped_instances_give_their_memory_back(isolated):
    # Names of compiled paths and expressions belong to the instance: a
    # service that compiles user-supplied rules must not grow without bound.
    result = isolated("""
        import gc
        from vextil import Exp, VarAccess
        def rss_kib():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4
        def churn(start, count):
            for i in range(start, start + count):
                name = f"field_{i:07d}_" + "x" * 40
                VarAccess(name).access_from_bindings({name: 1})
                Exp(name).eval({name: 1})
        churn(0, 100_000)
        gc.collect()
        before = rss_kib()
        churn(100_000, 1_000_000)
        gc.collect()
        print(rss_kib() - before)
    """, timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    # Interned names grew this by about 150 MiB on 3.12.
    assert int(result.stdout) < 16 * 1024


def test_the_module_refuses_subinterpreters(isolated):
    result = isolated("""
        import _testcapi, collections
        code = (
            "try:\\n"
            "    import vextil\\n"
            "    print('imported', flush=True)\\n"
            "except ImportError as e:\\n"
            "    print('ImportError', flush=True)\\n"
        )
        _testcapi.run_in_subinterp(code)
        from vextil import Exp
        print(Exp("len(x)").eval({"x": collections.UserDict(a=1)}))
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["ImportError", "1"]


def test_an_interrupt_during_a_call_ends_it_and_no_text_is_cut_short(isolated):
    # The timer's signal arrives while the call reads plain data in place:
    # the call gives way, its handler runs, and its exception ends the call;
    # the error the call would have raised is never made from half-read data.
    result = isolated("""
        import signal, time
        from vextil import Exp
        class Int(int):
            pass
        x = {f"key{i}": i for i in range(10_000)}
        exp = Exp("x[0]")
        try:
            exp.eval({"x": x, "slow": Int(0)})
        except NameError as e:
            expected = str(e)
        def interrupt(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, interrupt)
        bindings = {"x": x, "filler": list(range(20_000_000))}
        outcome = "finished"
        try:
            try:
                signal.setitimer(signal.ITIMER_REAL, 0.02)
                exp.eval(bindings)
            except NameError as e:
                outcome = "whole text" if str(e) == expected else "cut text"
                time.sleep(5)  # the interrupt arrives here at the latest
        except KeyboardInterrupt as interrupt_raised:
            if interrupt_raised.__context__ is None:
                outcome = "interrupted"
        print(outcome, len(expected) > 100_000)
    """)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["interrupted", "True"]


@pytest.mark.parametrize("cls_name", ["Exp", "VarAccess"])
def test_the_classes_cannot_be_patched(cls_name):
    import vextil

    cls = getattr(vextil, cls_name)
    with pytest.raises(TypeError):
        cls.__new__ = staticmethod(lambda c, *a: object.__new__(c))
    with pytest.raises(TypeError):
        del cls.__hash__
    method = "eval" if cls_name == "Exp" else "access"
    with pytest.raises(TypeError):
        delattr(cls, method)
    with pytest.raises(TypeError):
        cls.extra = 1
    assert hasattr(cls, method)
