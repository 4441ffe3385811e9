"""Time from a signal's arrival to the exception its handler raises, for the
module's long calls.

Each case runs in a fresh interpreter: it builds its data, sets
`signal.setitimer(ITIMER_REAL, 0.1)` with a handler that raises, makes the
call and prints how long after the timer fired the handler's exception
reached the caller (or that the call finished first, and when). The data is
sized so that an uninterrupted call takes far longer than the timer's 0.1 s.

    python bench/signal_latency.py [--timeout 60] [--delay 0.1] [case ...]

`--delay` sets when the timer fires; a short one (0.01) lands while the
call still reads its data in place, where a signal waits longest.
"""

import argparse
import os
import subprocess
import sys
import textwrap

# name: (setup, statement). `vextil` is imported as `v`.
CASES = {
    "b == 1, b shared 22 levels deep": (
        "b = {}\nfor _ in range(22): b = {'l': b, 'r': b}\ne = v.Exp('b == 1')",
        "e.eval({'b': b})",
    ),
    "string(b), b shared 22 levels deep": (
        "b = {}\nfor _ in range(22): b = {'l': b, 'r': b}\ne = v.Exp('string(b)')",
        "e.eval({'b': b})",
    ),
    "string(b), b = list(range(2 * 10**7))": (
        "b = list(range(2 * 10**7))\ne = v.Exp('string(b)')",
        "e.eval({'b': b})",
    ),
    "join(b, ','), 2*10^7 strings": (
        "b = [str(i) for i in range(2 * 10**7)]\ne = v.Exp(\"join(b, ',')\")",
        "e.eval({'b': b})",
    ),
    "b == c, two equal lists of 2*10^7 lists": (
        "b = [[i] for i in range(2 * 10**7)]\nc = [[i] for i in range(2 * 10**7)]\n"
        "e = v.Exp('b == c')",
        "e.eval({'b': b, 'c': c})",
    ),
    "contains(b, 'x'), 2*10^7 strings": (
        "b = [str(i) for i in range(2 * 10**7)]\ne = v.Exp(\"contains(b, 'x')\")",
        "e.eval({'b': b})",
    ),
    "contains(b, [0]), 2*10^7 lists": (
        "b = [[i + 1] for i in range(2 * 10**7)]\ne = v.Exp('contains(b, [0])')",
        "e.eval({'b': b})",
    ),
    "len(split(s, ',')), 200 MB text": (
        "s = 'ab,' * (7 * 10**7)\ne = v.Exp(\"len(split(s, ','))\")",
        "e.eval({'s': s})",
    ),
    "split(s, ','), result of 2*10^7 strings": (
        "s = 'ab,' * (2 * 10**7)\ne = v.Exp(\"split(s, ',')\")",
        "e.eval({'s': s})",
    ),
    "replace(s, 'a', 'xy'), 200 MB text": (
        "s = 'ab,' * (7 * 10**7)\ne = v.Exp(\"len(replace(s, 'a', 'xy'))\")",
        "e.eval({'s': s})",
    ),
    "format('{0}', b), b = list(range(2 * 10**7))": (
        "b = list(range(2 * 10**7))\ne = v.Exp(\"len(format('{0}', b))\")",
        "e.eval({'b': b})",
    ),
    "[b, b] (a result of 2*10^7 ints, built twice)": (
        "b = list(range(2 * 10**7))\ne = v.Exp('[b, b]')",
        "e.eval({'b': b})",
    ),
    "len(b), 5*10^6 Decimal (converted)": (
        "from decimal import Decimal\nb = [Decimal(1)] * (5 * 10**6)\ne = v.Exp('len(b)')",
        "e.eval({'b': b})",
    ),
    "string(b), 5*10^6 Decimal (converted)": (
        "from decimal import Decimal\nb = [Decimal(1)] * (5 * 10**6)\ne = v.Exp('string(b)')",
        "e.eval({'b': b})",
    ),
    "VarAccess('b').access, b shared 22 levels deep": (
        "b = {}\nfor _ in range(22): b = {'l': b, 'r': b}\np = v.VarAccess('b')",
        "p.access({'b': b})",
    ),
    "VarAccess('b').access, 5*10^6 Decimal (converted)": (
        "from decimal import Decimal\nb = [Decimal(1)] * (5 * 10**6)\np = v.VarAccess('b')",
        "p.access({'b': b})",
    ),
    "VarAccess('b.l').replace, b shared 22 levels deep": (
        "b = {}\nfor _ in range(22): b = {'l': b, 'r': b}\np = v.VarAccess('b.l')",
        "p.replace({'b': b}, 1)",
    ),
    "VarAccess('b').access_from_bindings, 5*10^6 Decimal": (
        "from decimal import Decimal\nb = [Decimal(1)] * (5 * 10**6)\np = v.VarAccess('b')",
        "p.access_from_bindings({'b': b})",
    ),
}

CHILD = """
import signal, sys, time
import vextil as v
{setup}
class Alarm(Exception):
    pass
def handler(signum, frame):
    raise Alarm()
signal.signal(signal.SIGALRM, handler)
start = time.perf_counter()
signal.setitimer(signal.ITIMER_REAL, {delay})
try:
    {statement}
    print("finished", time.perf_counter() - start)
except Alarm:
    print("raised", time.perf_counter() - start - {delay})
"""


def run(name, timeout, delay):
    setup, statement = CASES[name]
    source = CHILD.format(setup=setup, statement=statement, delay=delay)
    try:
        done = subprocess.run(
            [sys.executable, "-c", source],
            capture_output=True,
            text=True,
            timeout=timeout,
            env=dict(os.environ),
        )
    except subprocess.TimeoutExpired:
        return f"still running after {timeout:.0f} s"
    words = done.stdout.split()
    if len(words) != 2:
        return "failed: " + (done.stderr.strip().splitlines() or ["?"])[-1]
    outcome, seconds = words[0], float(words[1])
    if outcome == "raised":
        return f"{seconds:.3f} s"
    return f"finished after {seconds:.2f} s, not raised"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--delay", type=float, default=0.1, help="seconds until the timer fires")
    parser.add_argument("cases", nargs="*", help="substrings of case names (default: all)")
    args = parser.parse_args()
    names = [n for n in CASES if not args.cases or any(c in n for c in args.cases)]
    print(f"Python {sys.version.split()[0]}: time from SIGALRM ({args.delay} s into the call)"
          " to the handler's exception")
    print("| call | raises after |")
    print("|---|---|")
    for name in names:
        print(f"| {name} | {run(name, args.timeout, args.delay)} |", flush=True)


if __name__ == "__main__":
    main()
