"""Throughput of the Python module on typical calls.

Run: python bench/bench_module.py [--rounds N] [--seconds S]   (with vextil
importable)

Each call is a statement timed with a statement timer in this one process
(bench/timing.py), the cases in rotated order from round to round; it prints
the median time per call over the rounds and the calls per second that it
makes. Compare runs before and after a change.
"""

import argparse
import statistics
import sys

from vextil import Exp, VarAccess

from timing import timed_rounds

RECORD = {
    "user": {"name": "Ada", "age": 36, "tags": ["admin", "dev", "ops"], "score": 9.5},
    "env": "prod",
    "limits": list(range(20)),
}


def cases():
    """(label, statement, globals)."""
    rule = Exp("user.age >= 18 && startsWith(user.name, 'A') && contains(user.tags, 'dev')")
    literal = Exp("[1, 2, {'a': 'b'}]")
    formatted = Exp("format('{0} is {1}', user.name, user.age)")
    path = VarAccess("user.tags[1]")
    assert rule.eval(RECORD) is True and formatted.eval(RECORD) == "Ada is 36"
    assert path.access(RECORD) == "dev"
    return [
        ("eval rule", "exp.eval(b)", {"exp": rule, "b": RECORD}),
        ("eval literal", "exp.eval(b)", {"exp": literal, "b": {}}),
        ("eval format", "exp.eval(b)", {"exp": formatted, "b": RECORD}),
        ("access", "path.access(b)", {"path": path, "b": RECORD}),
        ("access_from_bindings", "path.access_from_bindings(b)", {"path": path, "b": RECORD}),
        ("replace", "path.replace(b, 'x')", {"path": path, "b": RECORD}),
        ("construct Exp", "Exp(t)", {"Exp": Exp, "t": "a.b == 1 || len(c) > 2"}),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.05, help="least time per run")
    args = parser.parse_args()

    table = cases()
    times = timed_rounds([[(stmt, g)] for _, stmt, g in table], args.rounds, args.seconds)
    print(f"Python {sys.version.split()[0]}, {args.rounds} rounds")
    for (label, _, _), (runs,) in zip(table, times):
        median = statistics.median(runs)
        print(f"{label:24s} {median:10.1f} ns {1e9 / median:14,.0f} calls/s")


if __name__ == "__main__":
    main()
