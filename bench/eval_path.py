"""The cost of one Exp.eval against what a Python user would write instead.

Run: python bench/eval_path.py [--rounds N] [--seconds S]   (with the
interpreter of a venv that has vextil installed, e.g. build/bench-venv, which
bench/run.sh makes; from any directory, since an installed module wins over
the engine's source folder `vextil/`, which is no package)

Every case is a pair of statements timed with statement timers in this one
process (bench/timing.py): `timeit.Timer("exp.eval(b)", globals=...)`, never a
lambda, whose call would inflate the cheaper side. Rounds run all the pairs,
the order of the cases rotated from round to round and the two sides of a pair
alternating, so that a change in the machine's load hits both alike; each
printed ratio is the median of the per-round ratios, beside the median time of
either side in nanoseconds per call. The cliff cases compare the all-exact
call with the same call whose bindings hold one unread value of a non-exact
type. The C floor (bench/floor/floor.c, built here with the interpreter's own
compiler settings) answers the rule with the same call shape and the same
rules for reading bindings in place, by hand; without a C compiler its row is
left out.
"""

import argparse
import collections
import statistics
import sys

from vextil import Exp

import floor
from records import (EXP_TO_COMPILE_TARGET, PY_RULE, RULE, RULE_TO_EVAL_TARGET, NotExactlyInt,
                     small_record, with_unread)
from timing import median_ratio, timed_rounds


def floor_globals(rule, record):
    """The globals of the floor's statement, once it is built and agrees with
    `rule`; None without a compiler."""
    module = floor.load()
    if module is None:
        return None
    hand = module.Floor()
    assert hand.eval(record) is True and hand.eval(bindings=record) is True
    for field, value in (("age", 17), ("name", "Bob"), ("tags", ["admin", "ops"])):
        other = {"user": {**record["user"], field: value}}
        assert rule.eval(other) is False and hand.eval(other) is False, field
    # It reads in place exactly what vextil reads in place, and refuses the
    # rest (where vextil would convert).
    def nested(depth):
        value = 1
        for _ in range(depth):
            value = [value]
        return value
    plain = [2**64 - 1, -2**63, True, None, 2.5, ("x",), "é€", {"k": [{}]}, nested(64)]
    not_plain = [2**64, -2**63 - 1, NotExactlyInt(1), collections.OrderedDict(a=1),
                 "\ud800", {1: 2}, {"k": "a\udfff"}, nested(65), {"k": nested(64)}]
    for value in plain:
        assert hand.eval({**record, "extra": value}) is True, value
    for value in not_plain:
        try:
            hand.eval({**record, "extra": value})
        except ValueError:
            continue
        raise AssertionError(f"the floor read {value!r} in place")
    return {"floor": hand, "b": record}


def cases():
    """(label, statement, globals, baseline label, baseline statement,
    baseline globals, target or None)."""
    record = small_record()
    rule = Exp(RULE)
    code = compile(PY_RULE, "<rule>", "eval")
    py = {"code": code, "g": {"__builtins__": {}}, "b": record}
    ours = {"exp": rule, "b": record}
    assert rule.eval(record) is True and eval(code, py["g"], record) is True
    with_int = {**record, "extra": NotExactlyInt(1)}
    with_od = {**record, "extra": collections.OrderedDict(a=1)}
    assert rule.eval(with_int) is True and rule.eval(with_od) is True
    tags = Exp("user.tags")
    tags_code = compile('[*user["tags"]]', "<tags>", "eval")
    assert tags.eval(record) == eval(tags_code, py["g"], record)
    unread_small = with_unread(1000)
    unread_large = with_unread(10000)
    hand = floor_globals(rule, record)
    return [
        ("rule", "exp.eval(b)", ours,
         "CPython eval()", "eval(code, g, b)", py, RULE_TO_EVAL_TARGET),
        *([("rule", "exp.eval(b)", ours, "C floor", "floor.eval(b)", hand, 2.5)]
          if hand is not None else []),
        ("rule, one unread int subclass", "exp.eval(b)", {"exp": rule, "b": with_int},
         "rule, all exact", "exp.eval(b)", ours, 2.0),
        ("rule, one unread OrderedDict", "exp.eval(b)", {"exp": rule, "b": with_od},
         "rule, all exact", "exp.eval(b)", ours, 2.0),
        ("Exp('user.tags').eval", "exp.eval(b)", {"exp": tags, "b": record},
         'CPython eval() [*user["tags"]]', "eval(code, g, b)",
         {**py, "code": tags_code}, 1.5),
        ("rule, 10,000 unread entries", "exp.eval(b)", {"exp": rule, "b": unread_large},
         "rule, 1,000 unread entries", "exp.eval(b)", {"exp": rule, "b": unread_small}, None),
        ("Exp(text)", "Exp(t)", {"Exp": Exp, "t": RULE},
         "CPython compile()", "compile(t, '<rule>', 'eval')", {"t": PY_RULE},
         EXP_TO_COMPILE_TARGET),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=0.03, help="least time per run")
    args = parser.parse_args()

    table = cases()
    pairs = [[(stmt, g), (base_stmt, base_g)] for _, stmt, g, _, base_stmt, base_g, _ in table]
    times = timed_rounds(pairs, args.rounds, args.seconds)

    print(f"Python {sys.version.split()[0]}, {args.rounds} rounds")
    print(f"| case | vextil | the alternative | ratio | target |")
    print(f"|---|---|---|---|---|")
    for (label, _, _, base_label, _, _, target), (ours, theirs) in zip(table, times):
        ratio = median_ratio(ours, theirs)
        if target is None:
            mark = ""
        else:
            mark = f"<= {target:g}x " + ("met" if ratio <= target else "not met")
        print(f"| {label} | {statistics.median(ours):.0f} ns | {base_label} "
              f"{statistics.median(theirs):.0f} ns | {ratio:.2f}x | {mark} |")
        if label.startswith("rule, 10,000"):
            slope = (statistics.median(ours) - statistics.median(theirs)) / 9000
            print(f"| per unread entry (1,000 to 10,000) | {slope:.1f} ns | | | |")


if __name__ == "__main__":
    main()
