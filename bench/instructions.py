"""Instructions per call of the reference rule, counted by callgrind.

Run: python bench/instructions.py [--calls 2000,12000]   (like eval_path.py:
with the interpreter of a venv that has vextil installed, from any
directory; needs valgrind on the PATH)

Wall-clock ratios move with the machine's load; instruction counts do not.
Each statement of eval_path.py's cases is run under `valgrind
--tool=callgrind` in a fresh interpreter, once with each of two numbers of
calls; the difference of the two totals over the difference of the numbers
is what one call costs, set-up and start-up cancelling out.
"""

import argparse
import os
import re
import subprocess
import sys
import timeit

# The child's exit status for a case that eval_path.py leaves out (the C
# floor, without a compiler).
NO_CASE = 3

# (row, its short name, case label, baseline label, side: 0 the case's
# statement, 1 its baseline's, the short names of the rows that the ratio
# column divides by).
ROWS = [
    ("CPython eval() of the compiled rule", "CPython eval()", "rule", "CPython eval()", 1, []),
    ("C floor (bench/floor/floor.c)", "C floor", "rule", "C floor", 1, []),
    ("vextil, all bindings exact", "exact", "rule", "CPython eval()", 0,
     ["CPython eval()", "C floor"]),
    ("vextil, one unread int subclass", "int subclass", "rule, one unread int subclass",
     "rule, all exact", 0, ["exact"]),
    ("vextil, one unread OrderedDict", "OrderedDict", "rule, one unread OrderedDict",
     "rule, all exact", 0, ["exact"]),
]


def run_calls(label, base_label, side, calls):
    """In this process (under valgrind): `calls` calls of one statement."""
    import eval_path

    for case in eval_path.cases():
        if case[0] == label and case[3] == base_label:
            statement, globals_ = (case[1], case[2]) if side == 0 else (case[4], case[5])
            timeit.Timer(statement, globals=globals_).timeit(calls)
            return
    sys.exit(NO_CASE)


def count(label, base_label, side, calls):
    """Instructions of a whole run of the child; None if it has no such case."""
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
               sys.executable, os.path.abspath(__file__),
               "--child", label, base_label, str(side), str(calls)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode == NO_CASE:
        return None
    if done.returncode != 0:
        sys.exit(f"valgrind failed:\n{done.stderr}")
    return int(re.search(r"Collected : (\d+)", done.stderr).group(1))


def main():
    if sys.argv[1:2] == ["--child"]:
        label, base_label, side, calls = sys.argv[2:]
        run_calls(label, base_label, int(side), int(calls))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", default="2000,12000", help="the two numbers of calls")
    args = parser.parse_args()
    few, many = (int(n) for n in args.calls.split(","))

    per_call = {}
    print(f"Python {sys.version.split()[0]}, instructions per call "
          f"({many:,} calls less {few:,})")
    print("| case | instructions | ratio |")
    print("|---|---|---|")
    for row, name, label, base_label, side, against in ROWS:
        counts = [count(label, base_label, side, n) for n in (few, many)]
        if None in counts:
            print(f"| {row} | left out | |", flush=True)
            continue
        per_call[name] = (counts[1] - counts[0]) / (many - few)
        ratio = ", ".join(f"{per_call[name] / per_call[other]:.2f}x {other}"
                          for other in against if other in per_call)
        print(f"| {row} | {per_call[name]:,.0f} | {ratio} |", flush=True)


if __name__ == "__main__":
    main()
