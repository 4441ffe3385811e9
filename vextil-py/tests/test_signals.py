"""A signal's handler runs while a long call is under way: one that raises
ends the call with its exception, one that returns leaves the result exact.

Each test runs its cases in one fresh interpreter. A case's call is first
made without a signal, to learn how long it takes; then with a timer whose
handler raises 0.1 s into the call. The handler must end the call well before
the call could have finished on its own: a handler that ran only when the
call ended would come about as late as the call's own end."""

import json
import os
import textwrap

# Under AddressSanitizer everything runs many times slower: the data is made
# smaller (S divides its sizes, L takes levels off shared data) and only the
# outcomes are checked, not how soon they come.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
SIZES = "S, L = (20, 4)\n" if UNDER_ASAN else "S, L = (1, 0)\n"

# name: (setup, call). The data makes each call take about half a second here.
LONG_CALLS = {
    "reading shared data in place": (
        "b = {}\nfor _ in range(20 - L): b = {'l': b, 'r': b}\ne = vextil.Exp('b == 1')",
        "e.eval({'b': b})",
    ),
    "the text form": ("b = list(range(5 * 10**6 // S))\ne = vextil.Exp('string(b)')", "e.eval({'b': b})"),
    "join": ("b = ['x'] * (5 * 10**6 // S)\ne = vextil.Exp(\"len(join(b, ','))\")", "e.eval({'b': b})"),
    "comparing two big values": (
        "b = [[1]] * (2 * 10**6 // S)\nc = [[1]] * (2 * 10**6 // S)\ne = vextil.Exp('b == c')",
        "e.eval({'b': b, 'c': c})",
    ),
    "converting data that is not exact": (
        "from decimal import Decimal\nb = [Decimal(1)] * (10**6 // S)\ne = vextil.Exp('len(b)')",
        "e.eval({'b': b})",
    ),
    "building a big result": (
        "s = 'a,' * (5 * 10**6 // S)\ne = vextil.Exp(\"split(s, ',')\")",
        "e.eval({'s': s})",
    ),
    "VarAccess.access of shared data": (
        "b = {}\nfor _ in range(20 - L): b = {'l': b, 'r': b}\np = vextil.VarAccess('b')",
        "p.access({'b': b})",
    ),
}

CHILD = """
import json, signal, time
import vextil
class Alarm(Exception):
    pass
def alarm(signum, frame):
    raise Alarm()
signal.signal(signal.SIGALRM, alarm)
results = {}
for name, (setup, call) in CASES.items():
    exec(setup)
    start = time.perf_counter()
    eval(call)
    alone = time.perf_counter() - start
    start = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, 0.1)
    try:
        eval(call)
        outcome = "finished"
    except Alarm:
        outcome = "raised"
    after_signal = time.perf_counter() - start - 0.1
    signal.setitimer(signal.ITIMER_REAL, 0)
    results[name] = [outcome, alone, after_signal]
print(json.dumps(results))
"""


def run_cases(isolated, cases, child=CHILD):
    result = isolated(SIZES + f"CASES = {cases!r}\n" + child, timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    return json.loads(result.stdout)


def test_a_raising_handler_ends_every_long_call(isolated):
    late = []
    for name, (outcome, alone, after_signal) in run_cases(isolated, LONG_CALLS).items():
        assert outcome == "raised", name
        if UNDER_ASAN:
            continue
        # Data big enough for the check to mean something on this machine.
        assert alone > 0.25, f"{name}: the call alone takes only {alone:.2f} s"
        if after_signal >= alone / 4:
            late.append(f"{name}: raised {after_signal:.2f} s after the signal, alone {alone:.2f} s")
    assert not late, late


def test_ctrl_c_still_ends_a_long_call(isolated):
    # Sent from another process: a thread of this one could not run while the
    # call holds the interpreter.
    result = isolated(SIZES + textwrap.dedent("""
        import os, signal, subprocess, time
        import vextil
        b = list(range(10**7 // S))
        e = vextil.Exp("string(b)")
        start = time.perf_counter()
        e.eval({"b": b})
        alone = time.perf_counter() - start
        subprocess.Popen(["sh", "-c", f"sleep 0.1; kill -INT {os.getpid()}"])
        start = time.perf_counter()
        try:
            e.eval({"b": b})
            time.sleep(5)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", S > 1 or time.perf_counter() - start < 0.2 + alone / 4)
    """), timeout=600)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["interrupted", "True"]


# Calls whose results are compared, with smaller data.
EXACT_CALLS = {
    "in place": ("b = list(range(3 * 10**5 // S))\ne = vextil.Exp('string(b)')", "e.eval({'b': b})"),
    "shared data": (
        "b = {'x': 1}\nfor _ in range(15 - L): b = {'l': b, 'r': b}\ne = vextil.Exp('string(b)')",
        "e.eval({'b': b})",
    ),
    "a big result": (
        "s = 'ab,' * (3 * 10**5 // S)\ne = vextil.Exp(\"split(s, ',')\")",
        "e.eval({'s': s})",
    ),
    "converted": (
        "from decimal import Decimal\nb = [Decimal(i) for i in range(10**5 // S)]\n"
        "e = vextil.Exp('string(b)')",
        "e.eval({'b': b})",
    ),
    "unread bindings and a comparison": (
        "b = [[i] for i in range(3 * 10**5 // S)]\nc = [[i] for i in range(3 * 10**5 // S)]\n"
        "e = vextil.Exp('b == c && len(c) > 5')",
        "e.eval({'b': b, 'c': c, 'd': list(range(3 * 10**5 // S))})",
    ),
    "some bindings converted, many read in place": (
        "from decimal import Decimal\nb = {f'k{i}': [i] for i in range(2 * 10**5 // S)}\n"
        "b.update(n=Decimal(1), s=list(range(10**5 // S)))\n"
        "e = vextil.Exp('len(string(s)) > 0 && n == 1.0')",
        "e.eval(b)",
    ),
    "VarAccess.replace": (
        "b = {'x': list(range(3 * 10**5 // S)), 'y': 1}\np = vextil.VarAccess('b.y')",
        "p.replace({'b': b}, 2)",
    ),
    "VarAccess.access_from_bindings": (
        "b = {'x': [str(i) for i in range(3 * 10**5 // S)]}\np = vextil.VarAccess('b.x')",
        "p.access_from_bindings({'b': b})",
    ),
}

COUNTING_CHILD = """
import json, signal
import vextil
fired = 0
def count(signum, frame):
    global fired
    fired += 1
signal.signal(signal.SIGALRM, count)
results = {}
for name, (setup, call) in CASES.items():
    exec(setup)
    expected = eval(call)
    fired = 0
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    got = eval(call)
    signal.setitimer(signal.ITIMER_REAL, 0)
    results[name] = [got == expected, fired]
print(json.dumps(results))
"""


def test_a_handler_that_returns_every_millisecond_leaves_results_exact(isolated):
    for name, (same, fired) in run_cases(isolated, EXACT_CALLS, COUNTING_CHILD).items():
        assert same, name
        assert fired > 0, name


def test_a_handler_that_changes_the_data_it_interrupts_leaves_no_stale_read(isolated):
    # The handler replaces the binding's contents while the call reads them;
    # the call reads either the old data or the new, never freed objects.
    result = isolated(SIZES + textwrap.dedent("""
        import signal
        import vextil
        b = {"x": [str(i) for i in range(10**6 // S)]}
        def change(signum, frame):
            b["x"] = [str(i) for i in range(10)]
        signal.signal(signal.SIGALRM, change)
        e = vextil.Exp("len(join(b.x, ','))")
        signal.setitimer(signal.ITIMER_REAL, 0.0002)
        got = e.eval({"b": b})
        signal.setitimer(signal.ITIMER_REAL, 0)
        print(got in (len(",".join(str(i) for i in range(10**6 // S))), len(",".join(b["x"]))))
    """))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.split() == ["True"]
