"""Every entry point on small native stacks: worker threads of 128, 256 and
512 KiB and a main thread under a lowered RLIMIT_STACK. Deep expression text
and deep data must give their result or the orderly error for too deep
(ValueError "error TooDeep at: ..." for text, RecursionError for data), never
a crash. Each stack runs the whole table of cases in one fresh interpreter,
so that a crash fails the test instead of the test run."""

import json
import os
import resource
import subprocess
import sys
import textwrap

import pytest

import vextil

# The forms that nest expression text: brackets, calls, and the operator
# levels that a nested operand passes through.
FORMS = {
    "paren": ("(", ")"), "array": ("[", "]"), "object": ('{"k": ', "}"), "call": ("len(", ")"),
    "not": ("!(", ")"), "or": ("a || (", ")"), "and": ("a && (", ")"), "eq": ("a == (", ")"),
    "neq": ("a != (", ")"), "cmp": ("a < (", ")"), "list": ("[1, ", "]"), "args": ("f(1, ", ")"),
}

CHILD = r"""
import json, sys, threading
from vextil import Exp, VarAccess

FORMS = json.loads(sys.argv[1])
results = {}

def text(form, depth, inner="1"):
    open_, close = FORMS[form]
    return open_ * depth + inner + close * depth

def deep(kind, n):
    x = 1
    for _ in range(n):
        x = [x] if kind == "list" else {"k": x}
    return x

def outcome(name, call):
    # The case under way, for the report of a crash.
    print(name, file=sys.stderr, flush=True)
    try:
        call()
        results[name] = "ok"
    except ValueError as e:
        results[name] = "TooDeep" if str(e).startswith("error TooDeep at: ") else "ValueError"
    except RecursionError:
        results[name] = "RecursionError"
    except Exception as e:
        results[name] = type(e).__name__

# Data no deeper than the interpreter itself releases on a 128 KiB thread.
MAX_DATA = 1000

def deepest_text(form):
    for depth in range(1, 257):
        try:
            Exp(text(form, depth))
        except ValueError:
            return depth - 1
    return 256

def deepest_data(kind, call):
    lo, hi = 0, MAX_DATA
    while lo < hi:
        mid = (lo + hi + 1) // 2
        try:
            call(deep(kind, mid))
            lo = mid
        except RecursionError:
            hi = mid - 1
    return lo

def cases():
    for kind in ("list", "dict"):
        results["deepest data eval " + kind] = deepest_data(kind, lambda x: Exp("x").eval({"x": x}))
        results["deepest data access " + kind] = deepest_data(kind, lambda x: VarAccess("a").access({"a": x}))
    for form in FORMS:
        results["deepest " + form] = deepest_text(form)
        outcome("Exp 256 " + form, lambda: Exp(text(form, 256)))
        outcome("Exp 20000 " + form, lambda: Exp(text(form, 20000)))
        a, b = TREES.pop(form)
        outcome("eval tree " + form, lambda: a.eval({"a": 1, "f": 1}))
        outcome("compare trees " + form, lambda: (a == b, a != b))
        del a, b  # released here, on this stack
    for kind in ("list", "dict"):
        for n in (100, MAX_DATA):
            data = lambda: deep(kind, n)
            for expression in ("x", "x == y", "string(x)", "join([x], ',')", "format('{0}', x)",
                               "int(x)", "contains([y], x)", "len(x)", "[x]", "x.k", "x[0]"):
                outcome(f"eval {expression} {kind} {n}",
                        lambda: Exp(expression).eval({"x": data(), "y": data()}))
            for path in ("a", "a.k", "a[0]", "a.k.k[1]"):
                va = VarAccess(path)
                outcome(f"access {path} {kind} {n}", lambda: va.access({"a": data()}))
                outcome(f"access_from_bindings {path} {kind} {n}",
                        lambda: va.access_from_bindings({"a": data()}))
                outcome(f"replace {path} {kind} {n}", lambda: va.replace({"a": data()}, data()))
    va = VarAccess("a.b[3].c")
    outcome("hash", lambda: (hash(va), va == VarAccess("a.b[3].c"), va != VarAccess("a")))

def main():
    cases()
    for form, (a, b) in TREES.items():
        del a, b
    print(json.dumps(results))

# Trees compiled on the main thread, as deep as its stack allows the text, to
# be evaluated, compared and released on the small stack.
TREES = {}
for form in FORMS:
    depth = min(255, deepest_text(form) - 4)
    TREES[form] = (Exp(text(form, depth, "[1]")), Exp(text(form, depth, "[1]")))

if sys.argv[2] == "main":
    main()
else:
    threading.stack_size(int(sys.argv[2]) << 10)
    t = threading.Thread(target=main)
    t.start()
    t.join()
"""

# Under the sanitizers (their runtime preloaded) frames are several times
# larger: what a stack takes there says nothing about a release build, and
# only the absence of a crash counts.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

SETTINGS = ["thread 128", "thread 256", "thread 512", "rlimit 256", "rlimit 512"]


def run_child(setting):
    where, kib = setting.split()
    kib = int(kib)
    env = dict(os.environ)
    module_dir = os.path.dirname(vextil.__file__)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_dir, env.get("PYTHONPATH")]))

    def lower_stack():
        if where == "rlimit":
            resource.setrlimit(resource.RLIMIT_STACK, (kib << 10, kib << 10))

    return subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(FORMS), "main" if where == "rlimit" else str(kib)],
        capture_output=True, text=True, timeout=600, env=env, preexec_fn=lower_stack,
    )


@pytest.mark.parametrize("setting", SETTINGS)
def test_every_entry_point_survives_a_small_stack(setting):
    result = run_child(setting)
    assert result.returncode == 0, result.stderr[-3000:]
    results = json.loads(result.stdout)
    for name, got in results.items():
        if name.startswith("deepest data "):
            # Data as deep as the interpreter's own walks take on such stacks.
            assert SANITIZED or got >= 20, (name, got)
        elif name.startswith("deepest "):
            # The limit of 256 stays wherever the stack allows it.
            assert SANITIZED or got >= (256 if setting.endswith("512") else 32), (name, got)
        elif name.startswith("Exp 256 "):
            full = setting.endswith("512") and not SANITIZED
            assert got in ({"ok"} if full else {"ok", "TooDeep"}), (name, got)
        elif name.startswith("Exp "):
            assert got == "TooDeep", (name, got)
        elif name == "hash" or name.startswith("compare trees "):
            # Trees that the text allowed always compare and release.
            assert got == "ok", (name, got)
        else:
            assert got in {"ok", "NameError", "TypeError", "ValueError", "RecursionError"}, (name, got)
