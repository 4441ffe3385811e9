"""What a pattern from the bindings costs per call once it is compiled.

Run: bash bench/run.sh builds build/bench-venv with the module (Release);
then
    build/bench-venv/bin/python bench/pattern_lookup.py [--rounds 7]

`Exp("matches(s, p)").eval({"s": s, "p": p})` with the same `p` on every
call, for patterns of about 20 B, 1 KB, 10 KB and 100 KB (alternations of
distinct words, none of which occurs in `s`, so that every call searches),
against what a Python user would write, `re.search(p, s)` (Python's own
cache of compiled patterns), and against the 20 B call of the module. The
first call compiles the pattern; the timed calls find it compiled. Then the
same for a literal pattern of about 300 KB, whose compiled form is larger
than the cache once agreed to keep: its calls must not compile it again. Statement timers in
this one process, rounds interleaved (bench/timing.py); a figure is the
median over the rounds, a ratio the median of the per-round ratios.
"""

import argparse
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import timing  # noqa: E402

from vextil import Exp  # noqa: E402

TEXT = "a record of ordinary length, with some words and numbers 12345 in it"


def words(size):
    """An alternation of distinct words of about `size` bytes."""
    out = []
    while sum(len(w) + 1 for w in out) + 4 < size:
        out.append(f"w{len(out):05d}")
    return "(?:" + "|".join(out) + ")"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.2)
    args = parser.parse_args()

    rule = Exp("matches(s, p)")
    patterns = [words(size) for size in (20, 1024, 10 * 1024, 100 * 1024)]
    # A literal text: an instruction of RE2's program per byte, so that the
    # compiled pattern holds more than an eighth of the cache.
    patterns.append(words(300 * 1024).replace("|", " ")[3:-1])
    short = {"s": TEXT, "p": patterns[0]}
    groups = []
    for pattern in patterns:
        bindings = {"s": TEXT, "p": pattern}
        assert rule.eval(bindings) is False and re.search(pattern, TEXT) is None
        groups.append([
            ("rule.eval(b)", {"rule": rule, "b": bindings}),
            ("search(p, s)", {"search": re.search, "p": pattern, "s": TEXT}),
            ("rule.eval(b)", {"rule": rule, "b": short}),
        ])
    times = timing.timed_rounds(groups, args.rounds, args.seconds)

    print(f"## A kept pattern from the bindings, Python {sys.version.split()[0]} "
          f"(per call; median over {args.rounds} rounds)\n")
    print("| pattern length | vextil | `re.search` | vextil / `re.search` | vextil / 20 B vextil |")
    print("|---|---|---|---|---|")
    for pattern, (ours, theirs, base) in zip(patterns, times):
        size = len(pattern.encode())
        label = f"{size} B" if size < 1024 else f"{size / 1024:.0f} KB"
        print(f"| {label} | {statistics.median(ours) / 1000:.2f} µs | "
              f"{statistics.median(theirs) / 1000:.2f} µs | "
              f"{timing.median_ratio(ours, theirs):.2f} | {timing.median_ratio(ours, base):.2f} |")
    print()


if __name__ == "__main__":
    main()
