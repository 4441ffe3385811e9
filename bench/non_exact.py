"""The reference rule over records that hold one value of a common type that
is not an exact built-in one (an enum member, a subclass, a namedtuple, an
OrderedDict, a defaultdict, a Counter), against the same call with an exact
twin of the same shape in its place: once in an unread binding, once as a
field of the record the rule reads. Also a list of 100 enum members against
a list of 100 ints, read by `len`.

Statement timers in interleaved rounds (bench/timing.py), one process:

    build/bench-venv/bin/python bench/non_exact.py [--rounds 9] [--seconds 0.05]
"""

import argparse
import collections
import enum
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from records import RULE, small_record  # noqa: E402
from timing import median_ratio, timed_rounds  # noqa: E402

from vextil import Exp  # noqa: E402


class Level(enum.IntEnum):
    HIGH = 3


class Tone(enum.StrEnum):
    LOW = "low"


class Age(enum.IntEnum):
    ADA = 36


class Name(enum.StrEnum):
    ADA = "Ada"


class Perm(enum.IntFlag):
    R = 4


class Int(int):
    pass


class Str(str):
    pass


class Float(float):
    pass


class List(list):
    pass


class Tuple(tuple):
    pass


class Dict(dict):
    pass


Point = collections.namedtuple("Point", "x y")

TARGET = 1.5

# (label, value that is not exact, its exact twin)
VALUES = [
    ("IntEnum member", Level.HIGH, 3),
    ("StrEnum member", Tone.LOW, "low"),
    ("IntFlag member", Perm.R, 4),
    ("int subclass", Int(3), 3),
    ("str subclass", Str("x"), "x"),
    ("float subclass", Float(2.5), 2.5),
    ("list subclass", List([1, 2]), [1, 2]),
    ("tuple subclass", Tuple((1, 2)), (1, 2)),
    ("dict subclass", Dict(a=1, b=2), {"a": 1, "b": 2}),
    ("namedtuple", Point(1, 2), (1, 2)),
    ("OrderedDict", collections.OrderedDict(a=1, b=2), {"a": 1, "b": 2}),
    ("defaultdict", collections.defaultdict(int, a=1, b=2), {"a": 1, "b": 2}),
    ("Counter", collections.Counter(a=1, b=2), {"a": 1, "b": 2}),
]


def with_field(value):
    record = small_record()
    record["user"]["extra"] = value
    return record


def with_binding(value):
    return {**small_record(), "extra": value}


def cases():
    rule = Exp(RULE)
    out = []
    for label, odd, twin in VALUES:
        for where, make in (("unread binding", with_binding), ("field of the record", with_field)):
            slow, fast = make(odd), make(twin)
            assert rule.eval(slow) is True and rule.eval(fast) is True
            out.append((f"{label}, {where}", {"exp": rule, "b": slow}, {"exp": rule, "b": fast}))
    # Read by the rule: its three fields themselves are not exact.
    for label, field, odd in (("IntEnum member read as user.age", "age", Age.ADA),
                              ("StrEnum member read as user.name", "name", Name.ADA),
                              ("list subclass read as user.tags", "tags",
                               List(["admin", "beta", "ops"]))):
        slow, fast = small_record(), small_record()
        slow["user"][field] = odd
        assert rule.eval(slow) is True and rule.eval(fast) is True
        out.append((label, {"exp": rule, "b": slow}, {"exp": rule, "b": fast}))
    count = Exp("len(xs) == 100 && contains(xs, 3)")
    members = {"xs": [Level.HIGH] * 100}
    ints = {"xs": [3] * 100}
    assert count.eval(members) is True and count.eval(ints) is True
    out.append(("list of 100 IntEnum members", {"exp": count, "b": members},
                {"exp": count, "b": ints}))
    read = Exp("xs")
    assert read.eval(members) == read.eval(ints)
    out.append(("list of 100 IntEnum members, read whole", {"exp": read, "b": members},
                {"exp": read, "b": ints}))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=0.05)
    args = parser.parse_args()
    table = cases()
    groups = [[("exp.eval(b)", slow), ("exp.eval(b)", fast)] for _, slow, fast in table]
    times = timed_rounds(groups, args.rounds, args.seconds)
    print(f"Python {sys.version.split()[0]}; {args.rounds} rounds; target <= {TARGET}x the exact twin")
    print(f"| case | ns per call | exact twin | ratio | |")
    print("|---|---|---|---|---|")
    for (label, _, _), (slow, fast) in zip(table, times):
        ratio = median_ratio(slow, fast)
        verdict = "met" if ratio <= TARGET else "NOT met"
        print(f"| {label} | {statistics.median(slow):.0f} | {statistics.median(fast):.0f} "
              f"| {ratio:.2f}x | {verdict} |")


if __name__ == "__main__":
    main()
