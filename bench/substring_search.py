"""Cost per byte of the built-ins that search text, on adversarial needles.

Run: bash bench/run.sh builds build/bench-venv with the module; then
    build/bench-venv/bin/python bench/substring_search.py [--rounds 7] [--sizes 100000,400000]
(any venv with vextil installed will do).

`contains`, `split` and `replace` search a text for a needle. The needles here
agree with the text for a long run before they differ, so that a search which
tries the needle at every position pays for that run each time and grows with
the square of the size; a linear search costs the same per byte at every size.
Each case is timed at several sizes against what a Python user would write
instead: `s.find(p)`, `s.split(p)`, `s.replace(p, "x")`. Both sides run in this
one process with statement timers, alternately, round after round; a figure is
the median over the rounds, in nanoseconds per byte of the text, and a ratio
is the median of the per-round ratios, so that a change in the machine's load
affects both sides alike. One ordinary case (a separator in running text)
shows the cost where nothing is adversarial; there `contains` stops at the
first separator, so its figure per byte is only the call's own cost.
"""

import argparse
import statistics
import timeit

from vextil import Exp

BUILTINS = [
    # (built-in, expression, the Python alternative)
    ("contains", "contains(s, p)", "s.find(p)"),
    ("split", "split(s, p)", "s.split(p)"),
    ("replace", "replace(s, p, 'x')", "s.replace(p, 'x')"),
]


def cases(n):
    """(name, text, needle) for a text of about n bytes."""
    half_run = "a" * (n // 2) + "b"
    periodic = "ab" * (n // 8) + "c"
    short_run = "a" * 127 + "b" + "a" * 127  # needles up to 256 bytes take glibc's other path
    short_periodic = "ab" * 60 + "c" + "ab" * 60
    words = "lorem ipsum, dolor sit amet, "
    return [
        ('"a"*n, "a"*(n/2)+"b"', "a" * n, half_run),
        ('"ab"*(n/2), "ab"*(n/8)+"c"', "ab" * (n // 2), periodic),
        ('"a"*n, "a"*127+"b"+"a"*127', "a" * n, short_run),
        ('"ab"*(n/2), "ab"*60+"c"+"ab"*60', "ab" * (n // 2), short_periodic),
        ('ordinary text, ", "', words * (n // len(words)), ", "),
    ]


def loops_for(timer, seconds=0.02):
    """How many runs of the statement take about `seconds`."""
    once = timer.timeit(1)
    return max(1, round(seconds / max(once, 1e-9)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument(
        "--sizes", default="100000,400000,1600000", help="text sizes in bytes, comma-separated"
    )
    args = parser.parse_args()
    sizes = [int(size) for size in args.sizes.split(",")]

    # Every (case, size, built-in) pair with its two timers and loop counts.
    pairs = []
    for size in sizes:
        for name, text, needle in cases(size):
            scope = {"s": text, "p": needle}
            for builtin, expression, alternative in BUILTINS:
                ours = timeit.Timer("exp.eval(b)", globals={"exp": Exp(expression), "b": scope})
                theirs = timeit.Timer(alternative, globals=dict(scope))
                pairs.append(
                    {
                        "case": name,
                        "size": len(text),
                        "builtin": builtin,
                        "timers": (ours, theirs),
                        "loops": (loops_for(ours), loops_for(theirs)),
                        "ours": [],
                        "theirs": [],
                        "ratios": [],
                    }
                )

    for _ in range(args.rounds):
        for pair in pairs:
            (ours, theirs), (our_loops, their_loops) = pair["timers"], pair["loops"]
            a = ours.timeit(our_loops) / our_loops
            b = theirs.timeit(their_loops) / their_loops
            pair["ours"].append(a)
            pair["theirs"].append(b)
            pair["ratios"].append(a / b)

    alternative_of = {builtin: alternative for builtin, _, alternative in BUILTINS}
    print(f"{args.rounds} rounds; ns per byte of the text (median), ratio = vextil / Python (median)")
    header = f"{'case':34} {'built-in':9} {'bytes':>9} {'vextil':>8} {'Python':>8} {'ratio':>7}  Python"
    print(header)
    print("-" * len(header))
    order = {name: i for i, (name, _, _) in enumerate(cases(8))}
    builtin_order = {builtin: i for i, (builtin, _, _) in enumerate(BUILTINS)}
    last_case = None
    for pair in sorted(
        pairs, key=lambda p: (order[p["case"]], builtin_order[p["builtin"]], p["size"])
    ):
        if pair["case"] != last_case:
            if last_case is not None:
                print()
            last_case = pair["case"]
        ours = statistics.median(pair["ours"]) * 1e9 / pair["size"]
        theirs = statistics.median(pair["theirs"]) * 1e9 / pair["size"]
        ratio = statistics.median(pair["ratios"])
        print(
            f"{pair['case']:34} {pair['builtin']:9} {pair['size']:9,} {ours:8.3f} {theirs:8.3f}"
            f" {ratio:6.2f}x  {alternative_of[pair['builtin']]}"
        )


if __name__ == "__main__":
    main()
