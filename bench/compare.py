"""vextil against CPython's own eval()/compile() and against jmespath.

Run: bash bench/run.sh   (builds a venv under build/, installs the module,
jmespath and matplotlib, then runs this script)

Every figure is the median of repeated timed runs after a warm-up, in
nanoseconds per call; the spread printed beside it is the lowest and highest
run. Ratios compare figures taken in this same process on the same data: the
two sides of a comparison run alternately and the ratio is the median of the
per-round ratios, so that a change in the machine's load affects both sides
alike. Each target is printed with its pass/fail mark. The plot of cost against the
number of unread bindings goes to bench/how_cost_grows.png.
"""

import argparse
import copy
import os
import re
import resource
import statistics
import subprocess
import sys
import timeit

import jmespath
from vextil import Exp, VarAccess

from records import PY_RULE, RULE, NotExactlyInt, small_record, with_unread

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


def calibrate(timer, target_seconds):
    """Calls per run so that one run lasts at least `target_seconds`; the
    calibration runs double as the warm-up."""
    number = 1
    while timer.timeit(number) < target_seconds:
        number *= 2
    return number


def measure(call, repeat, target_seconds):
    """Median and spread of ns per call over `repeat` runs."""
    timer = timeit.Timer(call)
    number = calibrate(timer, target_seconds)
    runs = [timer.timeit(number) / number * 1e9 for _ in range(repeat)]
    return statistics.median(runs), min(runs), max(runs)


def measure_pair(call, baseline, repeat, target_seconds):
    """Like `measure` for two calls whose runs alternate, so that a change in
    the machine's load hits both alike; also the median of the per-round
    ratios call / baseline, which is what the targets compare."""
    timers = [timeit.Timer(call), timeit.Timer(baseline)]
    numbers = [calibrate(t, target_seconds) for t in timers]
    runs = ([], [])
    for _ in range(repeat):
        for i in (0, 1):
            runs[i].append(timers[i].timeit(numbers[i]) / numbers[i] * 1e9)
    ratios = [a / b for a, b in zip(*runs)]
    stats = [(statistics.median(r), min(r), max(r)) for r in runs]
    return stats[0], stats[1], statistics.median(ratios), min(ratios), max(ratios)


class Report:
    def __init__(self, repeat, target_seconds):
        self.repeat = repeat
        self.target_seconds = target_seconds
        self.rows = []
        self.checks = []

    def time(self, label, call):
        median, low, high = measure(call, self.repeat, self.target_seconds)
        self.rows.append((label, median, low, high))
        print(f"  {label:58s} {median:12.1f} ns  [{low:.1f} .. {high:.1f}]", flush=True)
        return median

    def time_pair(self, label, call, baseline_label, baseline):
        """Times both, alternating, and returns the median ratio."""
        ours, theirs, ratio, low, high = measure_pair(
            call, baseline, self.repeat, self.target_seconds)
        for name, (median, lo, hi) in ((label, ours), (baseline_label, theirs)):
            self.rows.append((name, median, lo, hi))
            print(f"  {name:58s} {median:12.1f} ns  [{lo:.1f} .. {hi:.1f}]", flush=True)
        print(f"  {'ratio, per round':58s} {ratio:12.4f} x   [{low:.4f} .. {high:.4f}]", flush=True)
        return ours[0], theirs[0], ratio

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
    _, _, to_python = report.time_pair("Exp.eval", lambda: exp.eval(bindings),
                                       "CPython eval()", lambda: eval(code, globals_, bindings))
    _, _, to_jmespath = report.time_pair("Exp.eval", lambda: exp.eval(bindings),
                                         "jmespath compiled search", lambda: jmes.search(bindings))
    report.check("Exp.eval / CPython eval()", to_python, 0.5, "x")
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
        # One value of a subclass (which could run Python code when read)
        # makes the whole call convert its bindings first, as every call did
        # before bindings were read in place.
        converted = {**bindings, "subclassed": NotExactlyInt(1)}
        series["Exp.eval"].append(report.time(f"Exp.eval, {size} unread", lambda: exp.eval(bindings)))
        series["Exp.eval, data that must be converted"].append(
            report.time(f"Exp.eval, {size} unread, converted", lambda: exp.eval(converted))
        )
        series["CPython eval()"].append(
            report.time(f"CPython eval(), {size} unread", lambda: eval(code, globals_, bindings))
        )
        series["jmespath"].append(
            report.time(f"jmespath, {size} unread", lambda: jmes.search(bindings))
        )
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
        "import compare\n"
        "from vextil import Exp\n"
        "b = compare.with_unread(%d)\n"
        "if %r: b['subclassed'] = compare.NotExactlyInt(1)\n"
        "Exp(compare.RULE).eval(compare.small_record())\n"
        "e = Exp(compare.RULE)\n"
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
    _, _, ratio = report.time_pair("Exp.eval matches()", lambda: exp.eval(bindings),
                                   "CPython eval() re.search", lambda: eval(code, globals_, bindings))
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

        def deepcopy_read(doc=doc):
            return copy.deepcopy(doc)["doc"]["meta"]["owner"]

        def deepcopy_write(doc=doc):
            d = copy.deepcopy(doc)
            d["doc"]["meta"]["owner"] = "bob"
            return d

        access, _, _ = report.time_pair(f"VarAccess.access, {size} objects", lambda: read.access(doc),
                                        f"deepcopy + read, {size} objects", deepcopy_read)
        _, _, ratio = report.time_pair(f"VarAccess.replace, {size} objects",
                                       lambda: write.replace(doc, "bob"),
                                       f"deepcopy + assignment, {size} objects", deepcopy_write)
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
    _, _, ratio = report.time_pair("Exp(text)", lambda: Exp(RULE),
                                   "CPython compile()", lambda: compile(PY_RULE, "<rule>", "eval"))
    report.check("Exp(text) / compile()", ratio, 0.1, "x")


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
    fig.savefig(path, dpi=110)
    print(f"\nplot written to {path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=9, help="timed runs per figure")
    parser.add_argument("--seconds", type=float, default=0.05, help="least time per run")
    parser.add_argument("--plot", default=os.path.join(os.path.dirname(__file__), "how_cost_grows.png"))
    parser.add_argument("--no-plot", action="store_true")
    args = parser.parse_args()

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
