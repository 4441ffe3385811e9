"""Throughput of the Python module on typical calls.

Run: python bench/bench_module.py   (with vextil importable)
Prints calls per second for each case; compare runs before and after a change.
"""

import timeit

from vextil import Exp, VarAccess

RECORD = {
    "user": {"name": "Ada", "age": 36, "tags": ["admin", "dev", "ops"], "score": 9.5},
    "env": "prod",
    "limits": list(range(20)),
}

CASES = {
    "eval rule": (Exp("user.age >= 18 && startsWith(user.name, 'A') && contains(user.tags, 'dev')"), RECORD),
    "eval literal": (Exp("[1, 2, {'a': 'b'}]"), {}),
    "eval format": (Exp("format('{0} is {1}', user.name, user.age)"), RECORD),
}


def main():
    for name, (exp, bindings) in CASES.items():
        n, t = timeit.Timer(lambda: exp.eval(bindings)).autorange()
        print(f"{name:24s} {n / t:12,.0f} calls/s")
    path = VarAccess("user.tags[1]")
    for name, call in {
        "access": lambda: path.access(RECORD),
        "access_from_bindings": lambda: path.access_from_bindings(RECORD),
        "replace": lambda: path.replace(RECORD, "x"),
        "construct Exp": lambda: Exp("a.b == 1 || len(c) > 2"),
    }.items():
        n, t = timeit.Timer(call).autorange()
        print(f"{name:24s} {n / t:12,.0f} calls/s")


if __name__ == "__main__":
    main()
