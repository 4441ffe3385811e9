"""Reads of a big dict that need only its size or its truth: the cost grows
with the expression, not with the expression times the dict.

Run: python bench/sizes.py [--rounds N] [--seconds S] [--entries N]   (with
vextil importable, from any directory but the repository's root)

One binding `d`, a dict of 16,384 str keys to ints by default, read by
expressions that name it 2 to 2,048 times: `len(d) == N && ...`,
`!(d && d && ...)` and `d && d && ...`, whose result is `d` itself and so
made once as a new dict. Each is timed beside what a Python user would write
instead, the same expression in Python compiled once and run by `eval()`,
with statement timers in this one process (bench/timing.py), rounds
interleaved. The columns: microseconds per call of either side, their ratio
(the median of the per-round ratios), and the nanoseconds that each read
adds to vextil's call from the row above (constant where the cost is linear
in the expression). Every call also checks the bindings once, which costs in
proportion to the dict: most of the two-read rows.
"""

import argparse
import statistics
import sys

from vextil import Exp

from timing import median_ratio, timed_rounds

READS = [2, 512, 1024, 2048]


def cases(entries):
    """(name, vextil text, Python text) for each case and number of reads."""
    for reads in READS:
        yield ("len(d) == N && ...", reads,
               " && ".join([f"len(d) == {entries}"] * reads),
               " and ".join([f"len(d) == {entries}"] * reads))
        yield ("!(d && d && ...)", reads,
               "!(" + " && ".join(["d"] * reads) + ")",
               "not (" + " and ".join(["d"] * reads) + ")")
        yield ("d && d && ...", reads, " && ".join(["d"] * reads), " and ".join(["d"] * reads))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=0.2)
    parser.add_argument("--entries", type=int, default=16384)
    args = parser.parse_args()

    d = {f"key{n}": n for n in range(args.entries)}
    bindings = {"d": d}
    rows = list(cases(args.entries))
    groups = []
    for _, _, text, py_text in rows:
        exp = Exp(text)
        code = compile(py_text, "<rule>", "eval")
        scope = {"d": d}
        # Both sides must agree before they are timed.
        ours, theirs = exp.eval(bindings), eval(code, scope)
        assert ours == theirs or (ours == {k: d[k] for k in sorted(d)} and theirs is d)
        groups.append([("exp.eval(b)", {"exp": exp, "b": bindings}),
                       ("eval(code, scope)", {"code": code, "scope": scope})])
    times = timed_rounds(groups, args.rounds, args.seconds)

    previous = {}
    print(f"Python {sys.version.split()[0]}, a dict of {args.entries:,} entries, "
          f"{args.rounds} rounds")
    print("| expression | reads of d | vextil µs | Python eval() µs | ratio "
          "| ns per further read |")
    print("|---|---|---|---|---|---|")
    for (name, reads, _, _), (ours, theirs) in zip(rows, times):
        ours_us = statistics.median(ours) / 1000
        theirs_us = statistics.median(theirs) / 1000
        further = ""
        if name in previous:
            before_us, before_reads = previous[name]
            further = f"{(ours_us - before_us) * 1000 / (reads - before_reads):.1f}"
        previous[name] = (ours_us, reads)
        print(f"| `{name}` | {reads:,} | {ours_us:,.1f} | {theirs_us:,.2f} | "
              f"{median_ratio(ours, theirs):,.0f}x | {further} |", flush=True)


if __name__ == "__main__":
    main()
