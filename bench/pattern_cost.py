"""What patterns of "matches" cost: compiling hostile patterns as they grow,
and matching with many or large patterns written in a rule.

Run: bash bench/run.sh builds build/bench-venv with the module; then
    build/bench-venv/bin/python bench/pattern_cost.py [--rounds 7] [--sizes 16384,32768]
(any venv with vextil installed will do; --skip-compile or --skip-match runs
one half only).

Compile series. Each pattern family repeats one unit up to a size, from
16 KB to just under the module's length limit of 512 KB, the sizes at which
RE2 alone takes seconds to minutes and gigabytes: runs of "[:" (RE2 searches
for a ":]" at each), Unicode classes (RE2 builds each anew), counted and
optional repetitions (RE2 writes their copies out). Each size is compiled in
a fresh interpreter, once through the module (a rule whose pattern comes from
the bindings, so that the first call compiles it) and once with Python's
`re.compile`, and the table shows the seconds the compile took and the peak
resident memory of that interpreter (`ru_maxrss`; an interpreter that has
only imported both modules holds the baseline shown in the heading). The
outcome is "ok" for a compiled pattern, "too large" for the module's size
refusal, "error" for a syntax error.

Match series. A rule of N calls `matches(s, '...')`, each with a distinct
literal pattern, none of which matches, so that every call runs: the cost per
call against what a Python user would write, `any(r.search(s) for r in rs)`
over the same patterns compiled with `re.compile`. The same for one call
whose pattern comes from the bindings, cycling through N distinct patterns
(the module's cache of patterns), against `re.search(p, s)` (Python's own
cache). Then one literal pattern of 4 KB and one of 64 KB. Statement timers
in this one process, rounds interleaved (bench/timing.py); a figure is the
median over the rounds, a ratio the median of the per-round ratios.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timing  # noqa: E402

LIMIT = 512 * 1024

# (name, unit, prefix, suffix)
FAMILIES = [
    ('"[:"*k', "[:", "", ""),
    ('"[" + "[:"*k + "a]"', "[:", "[", "a]"),
    (r"\w*k", r"\w", "", ""),
    (r"[\w]*k", r"[\w]", "", ""),
    (r"[^\W]*k", r"[^\W]", "", ""),
    (r"(?i)\w*k", r"(?i)\w", "", ""),
    (r"\pL*k", r"\pL", "", ""),
    (r"\d*k", r"\d", "", ""),
    ("a{1000}*k", "a{1000}", "", ""),
    # Beyond the list: optional copies, which RE2 nests, and a
    # union of shorthands that brackets spell out.
    ("a{1,1000}*k", "a{1,1000}", "", ""),
    ("a?*k", "a?", "", ""),
    (r"[\W_]*k", r"[\W_]", "", ""),
]

CHILD = r"""
import json, re, resource, sys, time
import vextil
family, engine = json.loads(sys.argv[1]), sys.argv[2]
unit, prefix, suffix, size = family
pattern = prefix
while len(pattern) + len(unit) + len(suffix) <= size:
    pattern += unit
pattern += suffix
if engine == "vextil":
    rule = vextil.Exp("matches(s, p)")
    start = time.perf_counter()
    try:
        rule.eval({"s": "", "p": pattern})
        outcome = "ok"
    except ValueError as e:
        outcome = "too large" if "exceeds size limit" in str(e) else "error"
elif engine == "re":
    start = time.perf_counter()
    try:
        re.compile(pattern)
        outcome = "ok"
    except re.error:
        outcome = "error"
else:
    start = time.perf_counter()
    outcome = "-"
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps([outcome, seconds, peak, len(pattern)]))
"""


def run_child(family, size, engine, timeout):
    unit, prefix, suffix = family[1:]
    try:
        done = subprocess.run(
            [sys.executable, "-c", CHILD, json.dumps([unit, prefix, suffix, size]), engine],
            capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return ["timeout", timeout, 0, size]
    if done.returncode != 0:
        return ["crash", 0.0, 0, size]
    return json.loads(done.stdout)


def mib(n):
    return n / (1 << 20)


def compile_series(sizes, timeout):
    baseline = run_child(FAMILIES[0], 0, "none", timeout)[2]
    print(f"## Compiling (each cell: outcome, seconds, peak MiB; baseline {mib(baseline):.0f} MiB)\n")
    header = "| family | size | vextil | re.compile |"
    print(header)
    print("|---|---|---|---|")
    for family in FAMILIES:
        for size in sizes:
            cells = []
            for engine in ("vextil", "re"):
                outcome, seconds, peak, length = run_child(family, size, engine, timeout)
                cells.append(f"{outcome}, {seconds:.3f} s, {mib(peak):.0f} MiB")
            print(f"| `{family[0]}` | {length} | {cells[0]} | {cells[1]} |", flush=True)
    print()


def literal(pattern):
    return "'" + pattern.replace("\\", "\\\\").replace("'", "\\'") + "'"


def words(n, size):
    """An alternation of distinct words of about `size` bytes."""
    out, i = [], 0
    while sum(len(w) + 1 for w in out) < size:
        out.append(f"w{n}x{i:05d}")
        i += 1
    return "(?:" + "|".join(out) + ")"


def match_series(rounds, seconds):
    from vextil import Exp

    text = "a record of ordinary length, with some words and numbers 12345 in it"
    counts = [4, 16, 17, 40, 100]
    groups, labels = [], []
    for n in counts:
        patterns = [rf"k{i}:\w+\d{{2}}" for i in range(n)]
        rule = Exp(" || ".join(f"matches(s, {literal(p)})" for p in patterns))
        compiled = [re.compile(p) for p in patterns]
        bindings = {"s": text}
        assert rule.eval(bindings) is False
        groups.append([
            ("rule.eval(bindings)", {"rule": rule, "bindings": bindings}),
            ("any(r.search(s) for r in compiled)", {"compiled": compiled, "s": text}),
        ])
        labels.append((f"{n} literal patterns in one rule", n))
    for n in counts:
        data_rule = Exp("matches(s, p)")
        cycle = [{"s": text, "p": rf"k{i}:\w+\d{{2}}"} for i in range(n)]
        plain = [rf"k{i}:\w+\d{{2}}" for i in range(n)]
        groups.append([
            ("for b in cycle: rule.eval(b)", {"rule": data_rule, "cycle": cycle}),
            ("for p in plain: search(p, s)", {"plain": plain, "search": re.search, "s": text}),
        ])
        labels.append((f"{n} patterns from the bindings, in turn", n))
    for size in (4096, 65536):
        pattern = words(size, size)
        rule = Exp(f"matches(s, {literal(pattern)})")
        compiled = re.compile(pattern)
        bindings = {"s": text}
        assert rule.eval(bindings) is False
        groups.append([
            ("rule.eval(bindings)", {"rule": rule, "bindings": bindings}),
            ("r.search(s)", {"r": compiled, "s": text}),
        ])
        labels.append((f"one literal pattern of {len(pattern)} bytes", 1))

    times = timing.timed_rounds(groups, rounds, seconds)
    print("## Matching (per call of matches, nanoseconds; median over rounds)\n")
    print("| case | vextil | Python re | vextil / re |")
    print("|---|---|---|---|")
    for (label, calls), (ours, theirs) in zip(labels, times):
        print(f"| {label} | {statistics.median(ours) / calls:.0f} | "
              f"{statistics.median(theirs) / calls:.0f} | {timing.median_ratio(ours, theirs):.2f} |")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default=f"16384,32768,65536,131072,262144,{LIMIT - 1}")
    parser.add_argument("--timeout", type=float, default=600.0)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.2)
    parser.add_argument("--skip-compile", action="store_true")
    parser.add_argument("--skip-match", action="store_true")
    args = parser.parse_args()
    if not args.skip_compile:
        compile_series([int(s) for s in args.sizes.split(",")], args.timeout)
    if not args.skip_match:
        match_series(args.rounds, args.seconds)


if __name__ == "__main__":
    main()
