"""vextil against CPython's own eval()/compile() and against jmespath.

Run: bash bench/run.sh   (builds a venv under build/, installs the module,
jmespath and matplotlib, then runs this script)

Every figure is the median of repeated timed runs after a warm-up, in
nanoseconds per call; the spread printed beside it is the lowest and highest
run. Each statement is timed with a statement timer
(`timeit.Timer("exp.eval(b)", globals=...)`, never a lambda, whose own call
would inflate the cheaper side; bench/timing.py). Ratios compare figures
taken in this same process on the same data: the two sides of a comparison run
alternately and the ratio is the median of the per-round ratios, so that a
change in the machine's load affects both sides alike. Each target is printed
with its pass/fail mark. The plot of cost against the
number of unread bindings goes to build/how_cost_grows.png, or with
--update-figure to the README's bench/how_cost_grows.png.
"""

import argparse
import copy
import os
import re
import statistics
import subprocess
import sys

import jmespath
from vextil import Exp, VarAccess

from records import (EXP_TO_COMPILE_TARGET, PY_RULE, RULE, RULE_TO_EVAL_TARGET, NotExactlyStr,
                     small_record, with_unread)
from timing import ratios, timed_rounds

JMES_RULE = "user.age >= `18` && starts_with(user.name, 'A') && contains(user.tags, 'beta')"

PATTERN = r"^[a-z0-9._]+@[a-z0-9-]+\.(com|org|net)$"


def document(count):
    # `count` objects under one list, plus the one the paths read.
    return {
        "doc": {
            "items": [{"id": i, "name": f"n{i}"} for i in range(count)],
            "meta": {"owner": "ada", "version": 3},
        }
    }


class Report:
    def __init__(self, repeat, target_seconds):
        self.repeat = repeat
        self.target_seconds = target_seconds
        self.checks = []

    @staticmethod
    def row(label, median, low, high, unit="ns"):
        width = 1 if unit == "ns" else 4
        print(f"  {label:58s} {median:12.{width}f} {unit:2s}  [{low:.{width}f} .. {high:.{width}f}]",
              flush=True)

    def time_group(self, rows):
        """Times the (label, statement, globals) of `rows` in the same rounds,
        the order rotated from round to round; returns each one's runs."""
        times = timed_rounds([[(stmt, g) for _, stmt, g in rows]], self.repeat,
                             self.target_seconds)[0]
        for (label, _, _), runs in zip(rows, times):
            self.row(label, statistics.median(runs), min(runs), max(runs))
        return times

    def time_pair(self, label, stmt, globals_, baseline_label, baseline, baseline_globals):
        """Times both, alternating; returns their medians and the median of
        the per-round ratios statement / baseline, which is what the targets
        compare."""
        ours, theirs = self.time_group([(label, stmt, globals_),
                                        (baseline_label, baseline, baseline_globals)])
        per_round = ratios(ours, theirs)
        ratio = statistics.median(per_round)
        self.row("ratio, per round", ratio, min(per_round), max(per_round), unit="x")
        return statistics.median(ours), statistics.median(theirs), ratio

    def check(self, label, value, limit, unit=""):
        ok = value <= limit
        self.checks.append((label, value, limit, unit, ok))
        mark = "PASS" if ok else "FAIL"
        print(f"  [{mark}] {label}: {value:.3g}{unit} (target <= {limit:g}{unit})", flush=True)


def section(title):
    print(f"\n{title}", flush=True)


def bench_small(report):
    section("Small record: the rule through Exp.eval, CPython eval() and jmespath")
    exp = Exp(RULE)
    code = compile(PY_RULE, "<rule>", "eval")
    jmes = jmespath.compile(JMES_RULE)
    bindings = small_record()
    globals_ = {"__builtins__": {}}
    assert exp.eval(bindings) is True
    assert eval(code, globals_, bindings) is True
    assert jmes.search(bindings) is True
    ours = {"exp": exp, "b": bindings}
    _, _, to_python = report.time_pair(
        "Exp.eval", "exp.eval(b)", ours,
        "CPython eval()", "eval(code, g, b)", {"code": code, "g": globals_, "b": bindings})
    _, _, to_jmespath = report.time_pair(
        "Exp.eval", "exp.eval(b)", ours,
        "jmespath compiled search", "jmes.search(b)", {"jmes": jmes, "b": bindings})
    report.check("Exp.eval / CPython eval()", to_python, RULE_TO_EVAL_TARGET, "x")
    report.check("Exp.eval / jmespath", to_jmespath, 1 / 50, "x")


def bench_unread(report, sizes):
    section("Unread bindings: the same rule with bindings grown by N entries")
    exp = Exp(RULE)
    code = compile(PY_RULE, "<rule>", "eval")
    jmes = jmespath.compile(JMES_RULE)
    globals_ = {"__builtins__": {}}
    series = {"Exp.eval": [], "Exp.eval, data that must be converted": [],
              "CPython eval()": [], "jmespath": []}
    for size in sizes:
        bindings = with_unread(size)
        # One name of a str subclass (which could hash and compare in its own
        # way) makes the whole call convert its bindings first, as every call
        # did before bindings were read in place.
        converted = {**bindings, NotExactlyStr("subclassed"): 1}
        names = {"exp": exp, "code": code, "g": globals_, "jmes": jmes, "b": bindings}
        times = report.time_group([
            (f"Exp.eval, {size} unread", "exp.eval(b)", names),
            (f"Exp.eval, {size} unread, converted", "exp.eval(b)", {**names, "b": converted}),
            (f"CPython eval(), {size} unread", "eval(code, g, b)", names),
            (f"jmespath, {size} unread", "jmes.search(b)", names),
        ])
        for values, runs in zip(series.values(), times):
            values.append(statistics.median(runs))
    if 1000 in sizes and 10000 in sizes:
        ours = series["Exp.eval"]
        slope = (ours[sizes.index(10000)] - ours[sizes.index(1000)]) / 9000
        # Each unread entry is a dict of three values, one of them a list of
        # three ints: eight Python objects besides its key.
        report.check("extra cost per unread entry (1,000 to 10,000)", slope, 3.0, " ns")
        print(f"         = {slope / 8:.2f} ns per unread Python object (8 per entry)")
    return series


def peak_eval_memory(size, converted=False):
    """Growth of the process's peak memory over a few evaluations, in KiB,
    measured in a fresh interpreter so that earlier peaks do not hide it."""
    script = (
        "import resource, sys\n"
        "sys.path[:0] = [%r]\n"
        "import records\n"
        "from vextil import Exp\n"
        "b = records.with_unread(%d)\n"
        "if %r: b[records.NotExactlyStr('subclassed')] = 1\n"
        "Exp(records.RULE).eval(records.small_record())\n"
        "e = Exp(records.RULE)\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "e.eval(b)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n"
    ) % (os.path.dirname(os.path.abspath(__file__)), size, converted)
    # One-time set-up runs on a small record before `before` is taken, so
    # that only what the evaluation itself holds at once is counted.
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def bench_memory(report):
    section("Memory: growth of peak memory during eval with unread bindings")
    for size in (1000, 10000, 100000):
        growth = peak_eval_memory(size)
        converting = peak_eval_memory(size, converted=True)
        print(f"  {size:6d} unread entries: peak grows by {growth} KiB "
              f"({converting} KiB when the data must be converted)")
        if size == 100000:
            report.check("peak growth of eval, 100,000 unread entries", growth, 1024, " KiB")


def bench_matches(report):
    section("matches with a literal pattern against re.search")
    exp = Exp('matches(email, "%s")' % PATTERN.replace("\\", "\\\\"))
    code = compile("re.search(%r, email)" % PATTERN, "<rule>", "eval")
    globals_ = {"__builtins__": {}, "re": re}
    bindings = {"email": "ada.lovelace@example.org"}
    assert exp.eval(bindings) is True
    assert eval(code, globals_, bindings) is not None
    _, _, ratio = report.time_pair(
        "Exp.eval matches()", "exp.eval(b)", {"exp": exp, "b": bindings},
        "CPython eval() re.search", "eval(code, g, b)", {"code": code, "g": globals_, "b": bindings})
    report.check("matches / re.search", ratio, 1.0, "x")


def bench_var_access(report, sizes):
    section("VarAccess on documents of N objects against copy.deepcopy")
    read = VarAccess("doc.meta.owner")
    write = VarAccess("doc.meta.owner")
    access_series = []
    for size in sizes:
        doc = document(size)
        assert read.access(doc) == "ada"
        assert write.replace(doc, "bob")["doc"]["meta"]["owner"] == "bob"
        names = {"read": read, "write": write, "copy": copy, "doc": doc}
        access, _, _ = report.time_pair(
            f"VarAccess.access, {size} objects", "read.access(doc)", names,
            f"deepcopy + read, {size} objects", "copy.deepcopy(doc)['doc']['meta']['owner']", names)
        _, _, ratio = report.time_pair(
            f"VarAccess.replace, {size} objects", "write.replace(doc, 'bob')", names,
            f"deepcopy + assignment, {size} objects",
            "d = copy.deepcopy(doc); d['doc']['meta']['owner'] = 'bob'", names)
        access_series.append(access)
        if size == max(sizes):
            report.check(f"replace / deepcopy, {size} objects", ratio, 0.2, "x")
    if len(sizes) >= 2:
        # Each item of the list is a dict of an int and a str: three objects.
        objects = 3 * (sizes[-1] - sizes[-2])
        slope = (access_series[-1] - access_series[-2]) / objects
        report.check("access cost per object it does not return", slope, 3.0, " ns")


def bench_construct(report):
    section("Exp(text) against compile()")
    _, _, ratio = report.time_pair(
        "Exp(text)", "Exp(t)", {"Exp": Exp, "t": RULE},
        "CPython compile()", "compile(t, '<rule>', 'eval')", {"t": PY_RULE})
    report.check("Exp(text) / compile()", ratio, EXP_TO_COMPILE_TARGET, "x")


def plot(sizes, series, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.2))
    # The logarithmic axis starts at the first grown size; the figures for
    # no unread entries are in the printed table.
    shown = [i for i, s in enumerate(sizes) if s > 0]
    for label, values in series.items():
        ax.plot([sizes[i] for i in shown], [values[i] / 1000 for i in shown], marker="o", label=label)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("unread entries in the bindings")
    ax.set_ylabel("cost of one evaluation (µs)")
    ax.set_title("How cost grows with unread bindings")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    fig.savefig(path, dpi=110)
    print(f"\nplot written to {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=9, help="timed runs per figure")
    parser.add_argument("--seconds", type=float, default=0.05, help="least time per run")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--plot", help="where the plot goes (default build/how_cost_grows.png)")
    parser.add_argument("--update-figure", action="store_true",
                        help="redraw the README's tracked bench/how_cost_grows.png")
    parser.add_argument("--no-plot", action="store_true")
    args = parser.parse_args()
    if args.plot is None:
        args.plot = (os.path.join(here, "how_cost_grows.png") if args.update_figure
                     else os.path.join(os.path.dirname(here), "build", "how_cost_grows.png"))

    print(f"Python {sys.version.split()[0]}, jmespath {jmespath.__version__}")
    report = Report(args.repeat, args.seconds)
    sizes = [0, 10, 100, 1000, 10000]
    bench_small(report)
    series = bench_unread(report, sizes)
    bench_memory(report)
    bench_matches(report)
    bench_var_access(report, [10, 100, 1000, 10000, 100000])
    bench_construct(report)
    if not args.no_plot:
        plot(sizes, series, args.plot)

    section("Targets")
    for label, value, limit, unit, ok in report.checks:
        print(f"  [{'PASS' if ok else 'FAIL'}] {label}: {value:.3g}{unit} (target <= {limit:g}{unit})")
    failed = sum(1 for c in report.checks if not c[4])
    print(f"\n{len(report.checks) - failed} of {len(report.checks)} targets met")


if __name__ == "__main__":
    main()
