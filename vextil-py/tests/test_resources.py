"""No reference leaks, no memory growth, and the caller's arguments are left
exactly as they were."""

import copy
import gc
import os
import sys
import tracemalloc

import pytest

from vextil import Exp, VarAccess

EXP = Exp("len(x.items) > 1 && startsWith(x.name, 'a') || string(x)")
BAD_EXP = Exp("y.k[3]")
PATH = VarAccess("x.items[1]")
DATA = {"x": {"name": "abc", "items": [1, 2.5, "three", None, True, {"n": [2**64 - 1]}]}}


class Raises:
    def __getitem__(self, key):
        raise KeyError(key)


def calls():
    """One call per method outcome: successes and every kind of failure."""
    return [
        lambda: EXP.eval(DATA),
        lambda: BAD_EXP.eval({"y": {"k": [1]}}),
        lambda: BAD_EXP.eval({"y": {1}}),
        lambda: BAD_EXP.eval([]),
        lambda: BAD_EXP.eval({"y": "\ud800"}),
        lambda: EXP.eval(),
        lambda: Exp("f(x) == [1, {'a': 'b'}]"),
        lambda: Exp("a b"),
        lambda: Exp(1),
        lambda: Exp("matches(x, '(')").eval({"x": "s"}),
        lambda: Exp("len(1, 2)").eval({}),
        lambda: PATH.access(DATA),
        lambda: PATH.access({"x": {"items": [1]}}),
        lambda: PATH.access({"x": {1: 2}}),
        lambda: PATH.access_from_bindings(DATA),
        lambda: PATH.access_from_bindings({}),
        lambda: PATH.replace(DATA, {"new": [1, 2]}),
        lambda: PATH.replace(DATA, {2}),
        lambda: PATH.replace({"x": 1}, 2),
        lambda: VarAccess("a."),
        lambda: VarAccess(accessor="a"),
        lambda: hash(PATH),
        lambda: PATH == VarAccess("x.items[1]"),
    ]


def run_all(rounds):
    for _ in range(rounds):
        for call in calls():
            try:
                call()
            except (Exception, RecursionError):
                pass


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def test_memory_stays_flat_over_many_calls():
    run_all(300)  # warm-up: one-time objects, allocator pools, caches
    gc.collect()
    tracemalloc.start()
    try:
        run_all(50)
        gc.collect()
        traced_before, _ = tracemalloc.get_traced_memory()
        rss_before = rss_bytes()
        run_all(2000)
        gc.collect()
        traced_after, _ = tracemalloc.get_traced_memory()
        rss_after = rss_bytes()
    finally:
        tracemalloc.stop()
    # 46,000 calls: a leak of even one small object per call would show as
    # megabytes here.
    assert traced_after - traced_before < 64 * 1024
    # Under AddressSanitizer freed memory waits in its quarantine, so the
    # process grows until that is full, whatever the module does.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert rss_after - rss_before < 1024 * 1024


def test_arguments_keep_their_reference_counts_and_contents():
    value = {"x": {"name": "abc", "items": [1, "s", [None]], "t": (1, 2)}}
    replacement = ["r", {"k": 1}]
    text = "x.items[1] == 's'"
    snapshot = copy.deepcopy(value)
    tracked = [value, value["x"], value["x"]["items"], value["x"]["t"], replacement, replacement[1], text]
    counts = [sys.getrefcount(o) for o in tracked]
    for _ in range(100):
        Exp(text).eval(value)
        PATH.access(value)
        PATH.access_from_bindings(value)
        PATH.replace(value, replacement)
        with pytest.raises(NameError):
            VarAccess("x.nope").replace(value, replacement)
        with pytest.raises(TypeError):
            Exp(text).eval({**value, "bad": {1}})
    assert [sys.getrefcount(o) for o in tracked] == counts
    assert value == snapshot and replacement == ["r", {"k": 1}]


def test_results_share_nothing_with_arguments():
    value = {"x": {"items": [[1], {"a": []}]}}
    result = VarAccess("x").access(value)
    assert result == value["x"] and result is not value["x"]
    assert result["items"][0] is not value["x"]["items"][0]
    replaced = VarAccess("x.items[0]").replace(value, [2])
    assert replaced["x"]["items"][1] is not value["x"]["items"][1]
