"""Coverage-guided fuzz target for the Python module, run by atheris.

Each input becomes an expression or path text (fuzz_texts.py) and data
(fuzz_data.py), and every call the module offers is made on them, now and
then from a caller already close to the recursion limit. Checked on every
input:

- no crash and no sanitizer report (the module is built with both);
- no exception that is not an `Exception` (the internal-failure class derives
  from BaseException), and only the classes that the module raises;
- a parse failure reads "error {kind} at: {rest}", `rest` a suffix of the text;
- the data read in place (exact built-in types), its disguised twin, and each
  of them with one unread binding added that makes the call convert every
  binding, give the same result or the same exception, class and text; also
  after the input's own classes are changed, and once they are changed back;
  a disguise with no exact twin (hooks that raise, data out of step) gives
  what converting it gives;
- an exception that is not an `Exception`, or a MemoryError, that a hook of
  the data raised on purpose comes out of the call as itself;
- every call twice gives the same outcome, and leaves the caller's data as it
  was: same objects, same contents, same reference counts;
- every text parses alike on a worker thread with a stack of 256 KiB, as
  services give theirs, but for TooDeep where that stack runs short;
- hostile data (failing, lying and self-changing objects) and calls with
  arguments of the wrong shape end in the exceptions the module raises for
  them, or in the objects' own.

    python module_fuzz.py CORPUS_DIR [libFuzzer options]   # see run.sh
"""

import gc
import math
import queue
import re
import reprlib
import sys
import threading

import atheris

import fuzz_data
import fuzz_texts
from vextil import Exp, VarAccess

# A binding name that no expression or path can reach without writing its
# snowman, so adding it changes nothing but the path the call takes: as a str
# subclass, which could hash and compare in its own way, it makes the call
# convert every binding before it reads any.
UNREAD = "\u2603unread"
UNREAD_ENTRY = {fuzz_data.Str(UNREAD): 0}

PARSE_KINDS = {"Char", "Count", "Digit", "Eof", "TooDeep"}
PARSE_ERROR = re.compile(r"error ([A-Za-z]+) at: (.*)", re.DOTALL)
DICT_CHANGED = {"argument 'bindings': dictionary changed size during iteration",
                "argument 'bindings': dictionary keys changed during iteration",
                "dictionary changed size during iteration",
                "dictionary keys changed during iteration"}
CALL_ERRORS = (ValueError, TypeError, NameError, RecursionError, UnicodeEncodeError)
# A sequence whose length does not fit an index fails at once with
# OverflowError, as list() does; one that claims more than memory holds, with
# MemoryError.
HOSTILE_ERRORS = CALL_ERRORS + (KeyError, MemoryError, OverflowError, fuzz_data.Boom)


class Finding(AssertionError):
    pass


# Results and data may nest thousands deep: shown only to a few levels.
_shown = reprlib.Repr()
_shown.maxstring = _shown.maxother = 200
show = _shown.repr


# Exceptions that hooks raised on purpose and that were reported as
# unraisable instead of propagating.
UNRAISABLE = []


def record_unraisable(unraisable):
    # Conversion reports an `isinstance` that raises an ordinary exception as
    # unraisable; that is expected of the hostile objects and not worth a
    # line per input. What must propagate never is. Kept to one frame and no
    # call: it runs close to the recursion limit too.
    if unraisable.exc_type in MUST_PROPAGATE:
        UNRAISABLE.append(unraisable.exc_value)


MUST_PROPAGATE = frozenset(fuzz_data.MUST_PROPAGATE)


def outcome(call):
    """("ok", result) or ("error", class, text). Any BaseException that is not
    an Exception is an internal failure, unless a hook of the data raised it
    on purpose; a real KeyboardInterrupt ends the run. An exception that is
    not an Exception, or a MemoryError, raised on purpose by a hook during the
    call must be what the call raises: never swallowed, never reported as
    unraisable, never turned into another."""
    raised = fuzz_data.RAISED
    del raised[:], UNRAISABLE[:]
    propagated = False
    fuzz_data.CALLING.append(True)
    try:
        result = ("ok", call())
    except Finding:
        raise
    except BaseException as error:  # noqa: BLE001 - every exception is compared
        on_purpose = any(error is one for one in raised)
        if not isinstance(error, Exception) and not on_purpose:
            if isinstance(error, KeyboardInterrupt):
                raise
            raise Finding(f"internal failure escaped: {type(error)!r}: {error}") from None
        must = [one for one in raised if isinstance(one, fuzz_data.MUST_PROPAGATE)]
        propagated = bool(must) and error is must[0]
        result = ("error", type(error), str(error))
        del error
    finally:
        fuzz_data.CALLING.pop()
    try:
        must = [type(one).__name__ for one in raised if isinstance(one, fuzz_data.MUST_PROPAGATE)]
        if must and not propagated:
            raise Finding(f"{must[0]} raised by a hook did not propagate: the call gave {show(result)}"
                          + (f"; reported as unraisable: {UNRAISABLE}" if UNRAISABLE else ""))
        if any(one is reported for one in raised for reported in UNRAISABLE):
            raise Finding(f"reported as unraisable: {UNRAISABLE!r}")
    finally:
        del raised[:], UNRAISABLE[:]
    return result


def raised_on_purpose(result) -> bool:
    return (result[0] == "error" and result[2] == fuzz_data.PURPOSE
            and issubclass(result[1], fuzz_data.ON_PURPOSE_CLASSES))


def same(a, b) -> bool:
    """Equal and of the same types all the way down; NaN equals NaN and the
    sign of zero counts. Iterative: results may nest thousands deep."""
    pending = [(a, b)]
    while pending:
        x, y = pending.pop()
        if type(x) is not type(y):
            return False
        if type(x) is dict:
            if list(x) != list(y):
                return False
            pending.extend((x[k], y[k]) for k in x)
        elif type(x) in (list, tuple):
            if len(x) != len(y):
                return False
            pending.extend(zip(x, y))
        elif type(x) is float:
            if not (x != x and y != y) and not (x == y and math.copysign(1, x) == math.copysign(1, y)):
                return False
        elif x != y:
            return False
    return True


def same_outcome(a, b) -> bool:
    if a[0] != b[0]:
        return False
    if a[0] == "ok":
        return same(a[1], b[1])
    # Where the recursion limit trips decides its text, which is not the
    # same in every caller's frame.
    return a[1] is b[1] and (a[1] is RecursionError or a[2] == b[2])


def items_of(sequence):
    """The items of a list or tuple (or a subclass), past its own methods."""
    return list.__iter__(sequence) if isinstance(sequence, list) else tuple.__iter__(sequence)


def reachable(roots):
    """Every object in the data, each once, without calling its methods (a
    hostile object's methods raise; `isinstance` can run code too)."""
    seen, order, pending = set(), [], list(roots)
    while pending:
        obj = pending.pop()
        if id(obj) in seen:
            continue
        seen.add(id(obj))
        order.append(obj)
        kind = type(obj)
        if issubclass(kind, dict):
            pending.extend(dict.keys(obj))
            pending.extend(dict.values(obj))
        elif issubclass(kind, (list, tuple)):
            pending.extend(items_of(obj))
        elif "_data" in getattr(obj, "__dict__", {}):
            pending.append(obj.__dict__["_data"])
    return order


def fingerprint(objects):
    """What each object holds: its children by identity, its value by text."""
    prints = []
    for obj in objects:
        kind = type(obj)
        if issubclass(kind, dict):
            prints.append((kind, [(id(k), id(v)) for k, v in dict.items(obj)]))
        elif issubclass(kind, (list, tuple)):
            prints.append((kind, [id(item) for item in items_of(obj)]))
        elif issubclass(kind, (str, int, float)):
            base = next(b for b in (str, int, float) if issubclass(kind, b))
            prints.append((kind, base.__repr__(obj)))
        elif kind in (bytes, bytearray):
            prints.append((kind, bytes(obj)))
        else:
            prints.append((kind, id(obj)))
    return prints


def nested(levels, call):
    """`call` run under `levels` calls from C into Python, each of which
    takes two levels of the interpreter's C recursion count."""
    if levels == 0:
        return call()
    return next(map(lambda _: nested(levels - 1, call), (0,)))


def deepest_nesting():
    """How deep `nested` can go here; the limit differs between versions."""
    low, high = 0, 100_000
    while low < high:
        middle = (low + high + 1) // 2
        try:
            nested(middle, lambda: None)
            low = middle
        except RecursionError:
            high = middle - 1
    return low


DEEPEST = None


def caller_depth(r):
    """Mostly none; now and then close to the limit, where the module has
    little of the recursion count and the native stack left."""
    global DEEPEST
    if not r.chance(8):
        return 0
    if DEEPEST is None:
        DEEPEST = deepest_nesting()
    return max(0, DEEPEST - r.pick([1, 2, 3, 4, 5, 8, 16, 32, 64, 200]))


class Watch:
    """The caller's data of one input: every call on it is made twice and
    must leave it as it was, reference counts included. Data whose own
    objects change it while it is read (`strict` false) is only called once,
    to see that the module survives it."""

    def __init__(self, *roots, strict=True, depth=0, near_limit=False, reset=lambda: None):
        self.strict = strict
        # Puts back what the data's own hooks changed in the previous call.
        self.reset = reset
        self.depth = depth
        # Whether the calls run close to the recursion limit: the first call
        # of a kind may need more of it than the next (CPython fills caches,
        # such as those of `isinstance` against `collections.abc`, on the
        # way), so where it trips may differ between the two.
        self.near_limit = near_limit or depth > 0
        self.objects = reachable(roots) if strict else []
        self.before = fingerprint(self.objects)

    def counts(self):
        return [sys.getrefcount(obj) for obj in self.objects]

    def call(self, call, allowed):
        """The outcome of `call`, checked."""
        if self.depth:
            call = lambda plain=call: nested(self.depth, plain)
        call = lambda plain=call: (self.reset(), plain())[1]
        first = outcome(call)
        if self.strict:
            self.check_repeat(call, first)
        if first[0] == "error" and not issubclass(first[1], allowed) and not raised_on_purpose(first) and not (
                not self.strict and first[1] is RuntimeError and first[2] in DICT_CHANGED):
            raise Finding(f"unexpected exception class: {show(first)}")
        return first

    def check_repeat(self, call, first):
        # Counted with the first result alive, which may share immutable
        # leaves with the data; the second result is gone by the recount.
        # No collection in between: garbage cycles of earlier inputs hold
        # the shared constants too.
        gc.disable()
        try:
            counts = self.counts()
            second = outcome(call)
            if not same_outcome(first, second) and not (
                    self.near_limit and limit_explains(first, second)):
                raise Finding(f"two calls differ: {show(first)} then {show(second)}")
            del second
            after = self.counts()
        finally:
            gc.enable()
        if after != counts:
            changed = [(type(obj), a, b) for obj, a, b in zip(self.objects, counts, after) if a != b]
            raise Finding(f"reference counts changed by a call: {changed[:5]}")

    def check_unchanged(self):
        self.reset()
        if fingerprint(self.objects) != self.before:
            raise Finding("the caller's data changed")


UNSUPPORTED = re.compile(r"argument '\w+': Unsupported type for JSON value: \w+")


def limit_explains(a, b) -> bool:
    """Whether the recursion limit may be why two outcomes differ. Where it
    trips depends on the path: another method, another way through the
    module (reading in place needs no recursion), CPython's own call path
    (a call by keyword counts one level more). And the `isinstance` against
    `collections.abc` or the `__index__`, `__float__` or `__bool__` that
    would accept a value raise RecursionError themselves there; the
    conversion discards those errors (the `isinstance` one as unraisable)
    and then finds the value's type unsupported."""
    def tripped(result):
        return result[0] == "error" and (
            result[1] is RecursionError
            or (result[1] is TypeError and UNSUPPORTED.fullmatch(result[2]) is not None))
    return tripped(a) or tripped(b)


def agree(label, outcomes, near_limit=False):
    """All outcomes equal the first one. Data that nests to the recursion
    limit, a caller close to it, or a RecursionError in any of the outcomes
    (`near_limit`) leaves RecursionError and unsupported types unexplained:
    away from the limit, every value converts as its twin does, so a
    disguise that the module does not recognise still shows there."""
    near_limit = near_limit or any(result[:2] == ("error", RecursionError) for _, result in outcomes)
    for name, result in outcomes[1:]:
        if near_limit and limit_explains(outcomes[0][1], result):
            continue
        if not same_outcome(outcomes[0][1], result):
            raise Finding(f"{label}: {outcomes[0][0]} gave {show(outcomes[0][1])}, "
                          f"{name} gave {show(result)}")


class SmallStack:
    """A worker thread with a 256 KiB stack that runs calls handed to it, so
    that a walk that recurses too deep for such a thread crashes the run."""

    def __init__(self):
        self.jobs = queue.SimpleQueue()
        self.results = queue.SimpleQueue()
        previous = threading.stack_size(256 << 10)
        try:
            threading.Thread(target=self.serve, daemon=True).start()
        finally:
            threading.stack_size(previous)

    def serve(self):
        while True:
            call = self.jobs.get()
            try:
                self.results.put((True, call()))
            except BaseException as error:  # noqa: BLE001 - raised again by run()
                self.results.put((False, error))
                del error

    def run(self, call):
        self.jobs.put(call)
        ok, value = self.results.get()
        if not ok:
            raise value
        return value


SMALL_STACK = SmallStack()


def construct(cls, text):
    """The parsed object, or None after checking the parse failure."""
    result = outcome(lambda: cls(text))
    small = SMALL_STACK.run(lambda: outcome(lambda: cls(text)))
    too_deep = small[0] == "error" and small[1] is ValueError and small[2].startswith(
        "error TooDeep at: ")
    if too_deep and not text.endswith(small[2][len("error TooDeep at: "):]):
        raise Finding(f"{cls.__name__}({text!r}) on a small stack: the rest is no suffix")
    agrees = (small[0] == result[0] == "ok" and small[1] == result[1]) or (
        small[0] == result[0] == "error" and small[1:] == result[1:])
    if not agrees and not too_deep:
        raise Finding(f"{cls.__name__}({text!r}) gave {show(result)}, "
                      f"on a small stack {show(small)}")
    if result[0] == "ok":
        return result[1]
    if result[1] is UnicodeEncodeError:
        return None
    match = PARSE_ERROR.fullmatch(result[2]) if result[1] is ValueError else None
    if match is None or match.group(1) not in PARSE_KINDS:
        raise Finding(f"{cls.__name__}({text!r}) raised {show(result)}")
    if not text.endswith(match.group(2)):
        raise Finding(f"{cls.__name__}({text!r}): the rest {match.group(2)!r} is no suffix")
    return None


def without_unread(result):
    result.pop(UNREAD, None)
    return result


def check_argument_shapes(r, shapes, valid):
    """A few calls with arguments of the wrong shape, each of which raises
    TypeError with a text that names the callable; and a keyword call that
    must give what the positional one gives."""
    for _ in range(r.below(3)):
        call, prefix = r.pick(shapes)
        result = outcome(call)
        if result[0] == "error" and result[1] is UnicodeEncodeError and prefix is None:
            continue
        if result[0] != "error" or result[1] is not TypeError or not result[2].startswith(prefix or ""):
            raise Finding(f"a call of the wrong shape gave {show(result)}, not {prefix!r}")
    if r.chance(3):
        keyword, positional = valid
        agree("a call by keyword", [("keyword", outcome(keyword)), ("positional", outcome(positional))])


def with_unread(bindings, touched):
    """The same bindings with the unread one added, as a dict, or None where
    they are no dict: a dict subclass's entries are read from its table,
    whatever its methods say, so a copy of the table is the same bindings.
    None too where a hook of the data changes that very dict while it is
    read (one of `touched`): the copy would not change with it, and the two
    calls would rightly part."""
    if not isinstance(bindings, dict) or any(bindings is target for target in touched):
        return None
    copy = dict(dict.items(bindings))
    copy.update(UNREAD_ENTRY)
    return copy


def phases(maker):
    """The rounds of calls on one input's data: as made; where the data has
    classes of its own, again with the classes changed, and again with the
    changes undone. Yields a label and whether the disguise has no exact twin
    in that round."""
    yield "", maker.diverges
    if maker.switches and not maker.mutates:
        diverges = maker.switch(True)
        yield " (classes changed)", maker.diverges or diverges
        maker.switch(False)
        yield " (classes changed back)", maker.diverges


def agree_runs(label, runs, diverges, near_limit):
    """All runs give one outcome; where the disguise has no exact twin, the
    runs on the exact data agree, and those on the disguise agree."""
    if not diverges:
        agree(label, [(name, result) for name, _, result in runs], near_limit)
        return
    for side in ("exact", "disguise"):
        chosen = [(name, result) for name, of, result in runs if of == side]
        if len(chosen) > 1:
            agree(label, chosen, near_limit)


def fuzz_expression(r, hostile):
    text = fuzz_texts.expression_source(r)
    exp = construct(Exp, text)
    if exp is None:
        return
    if not exp == Exp(text + " ") or exp != Exp(text):
        raise Finding(f"Exp({text!r}) differs from itself")
    if not fuzz_texts.evaluation_is_bounded(text):
        return
    maker = fuzz_data.DataMaker(r, hostile, text)
    exact, other, _ = maker.bindings()
    depth = caller_depth(r)
    allowed = HOSTILE_ERRORS if hostile or maker.diverges else CALL_ERRORS
    unread = UNREAD[0] not in text
    for phase, (when, diverges) in enumerate(phases(maker)):
        converted = {**exact, **UNREAD_ENTRY}
        other_converted = with_unread(other, maker.touched)
        watch = Watch(exact, other, converted, other_converted, strict=not maker.mutates,
                      depth=depth, near_limit=maker.reaches_limit,
                      reset=maker.reset)
        if phase == 0:
            check_argument_shapes(r, [
                (lambda: Exp(), "Exp.__new__()"),
                (lambda: Exp(text, text), "Exp.__new__()"),
                (lambda: Exp(exp=text), "Exp.__new__()"),
                (lambda: Exp(text, exp=text), "Exp.__new__()"),
                (lambda: Exp(5), "argument 'exp': "),
                (lambda: exp.eval(), "Exp.eval()"),
                (lambda: exp.eval(exact, exact), "Exp.eval()"),
                (lambda: exp.eval(exact, bindings=exact), "Exp.eval()"),
                (lambda: exp.eval(exact, x=1), "Exp.eval()"),
                (lambda: exp.eval(**{"bindings": exact, "\udc80": 1}), None),
                (lambda: exp.eval(None), "argument 'bindings': "),
            ], (lambda: exp.eval(bindings=exact), lambda: exp.eval(exact)))
        if hostile:
            watch.call(lambda: exp.eval(other), allowed)
        else:
            runs = [("in place", "exact", watch.call(lambda: exp.eval(exact), allowed)),
                    ("disguised", "disguise", watch.call(lambda: exp.eval(other), allowed))]
            if unread:
                runs.append(("converted", "exact", watch.call(lambda: exp.eval(converted), allowed)))
                if other_converted is not None:
                    runs.append(("disguised, converted", "disguise",
                                 watch.call(lambda: exp.eval(other_converted), allowed)))
            agree_runs(f"Exp({text!r}).eval{when}", runs, diverges,
                       near_limit=watch.near_limit)
        watch.check_unchanged()


def fuzz_path(r, hostile):
    text = fuzz_texts.path_source(r)
    var = construct(VarAccess, text)
    if var is None:
        return
    again = VarAccess(text)
    if var != again or not var == again or hash(var) != hash(again):
        raise Finding(f"VarAccess({text!r}) differs from itself")
    maker = fuzz_data.DataMaker(r, hostile, text)
    bindings, bindings_other, value_other = maker.bindings()
    value, value_other = (bindings, value_other) if r.below(4) else maker.value()
    replacement, replacement_other = maker.value(1)
    depth = caller_depth(r)
    allowed = HOSTILE_ERRORS if hostile or maker.diverges else CALL_ERRORS
    unread = UNREAD[0] not in text
    for phase, (when, diverges) in enumerate(phases(maker)):
        # One unread entry whose name is a str subclass sends a call down the
        # converting path.
        bindings_converted = {**bindings, **UNREAD_ENTRY}
        bindings_other_converted = with_unread(bindings_other, maker.touched)
        value_converted = {**value, **UNREAD_ENTRY} if type(value) is dict else None
        # A dict subclass given as a value is read through its own methods.
        value_other_converted = with_unread(value_other, maker.touched) if type(value_other) is dict else None
        watch = Watch(bindings, bindings_other, bindings_converted, bindings_other_converted, value,
                      value_other, value_converted, value_other_converted, replacement,
                      replacement_other, strict=not maker.mutates, depth=depth,
                      near_limit=maker.reaches_limit, reset=maker.reset)
        if phase == 0:
            check_argument_shapes(r, [
                (lambda: VarAccess(), "VarAccess.__new__()"),
                (lambda: VarAccess(text, text), "VarAccess.__new__()"),
                (lambda: VarAccess(accessor=text), "VarAccess.__new__()"),
                (lambda: VarAccess(None), "argument 'accessor': "),
                (lambda: var.access(), "VarAccess.access()"),
                (lambda: var.access(value=value), "VarAccess.access()"),
                (lambda: var.access(value, value), "VarAccess.access()"),
                (lambda: var.replace(), "VarAccess.replace()"),
                (lambda: var.replace(value), "VarAccess.replace()"),
                (lambda: var.replace(value, replacement=replacement), "VarAccess.replace()"),
                (lambda: var.replace(value, replacement, replacement), "VarAccess.replace()"),
                (lambda: var.access_from_bindings(bindings=bindings), "VarAccess.access_from_bindings()"),
                (lambda: var.access_from_bindings(value, **{"\udc80": 1}), None),
                (lambda: var.access_from_bindings([bindings]), "argument 'bindings': "),
            ], (lambda: VarAccess(fuzz_data.Str(text)) == var, lambda: True))

        def compare(label, exact_call, other_call, converted_call=None, other_converted_call=None):
            if hostile:
                watch.call(other_call, allowed)
                return
            runs = [("in place", "exact", watch.call(exact_call, allowed)),
                    ("disguised", "disguise", watch.call(other_call, allowed))]
            if unread:
                if converted_call is not None:
                    runs.append(("converted", "exact", watch.call(converted_call, allowed)))
                if other_converted_call is not None:
                    runs.append(("disguised, converted", "disguise",
                                 watch.call(other_converted_call, allowed)))
            agree_runs(f"VarAccess({text!r}).{label}{when}", runs, diverges,
                       near_limit=watch.near_limit)

        compare("access", lambda: var.access(value), lambda: var.access(value_other),
                (lambda: var.access(value_converted)) if value_converted is not None else None,
                (lambda: var.access(value_other_converted))
                if value_other_converted is not None else None)
        compare("access_from_bindings", lambda: var.access_from_bindings(bindings),
                lambda: var.access_from_bindings(bindings_other),
                lambda: var.access_from_bindings(bindings_converted),
                (lambda: var.access_from_bindings(bindings_other_converted))
                if bindings_other_converted is not None else None)
        compare("replace", lambda: var.replace(value, replacement),
                lambda: var.replace(value_other, replacement),
                (lambda: without_unread(var.replace(value_converted, replacement)))
                if value_converted is not None else None,
                (lambda: without_unread(var.replace(value_other_converted, replacement)))
                if value_other_converted is not None else None)
        # The replacement alone sends `replace` down the converting path too.
        compare("replace", lambda: var.replace(value, replacement),
                lambda: var.replace(value, replacement_other))

        # A path that starts with a bare name is also the expression of that
        # one variable (unless the name starts with a keyword, which the
        # expression reads first): evaluating it reads what
        # `access_from_bindings` reads, as the evaluator's values (ints above
        # 2**63 - 1 as floats, keys sorted).
        if not hostile and re.match(r"[A-Za-z_]", text) and not re.match(r"true|false|null", text):
            exp = Exp(text)
            agree(f"Exp({text!r}).eval{when}", [
                ("eval", watch.call(lambda: exp.eval(bindings), allowed)),
                ("access_from_bindings",
                 watch.call(lambda: as_evaluated(var.access_from_bindings(bindings)), allowed)),
            ], near_limit=watch.near_limit)
        watch.check_unchanged()


def as_evaluated(result):
    """A result of `access_from_bindings` as evaluation would have given it.
    Iterative, children before parents: results may nest thousands deep."""
    def leaf(value):
        return float(value) if type(value) is int and value > 2**63 - 1 else value

    made = {}
    pending = [(result, False)]
    while pending:
        value, children_done = pending.pop()
        if type(value) not in (list, dict):
            continue
        if not children_done:
            pending.append((value, True))
            pending.extend((child, False) for child in
                           (value if type(value) is list else value.values()))
            continue
        get = lambda child: made[id(child)] if type(child) in (list, dict) else leaf(child)
        if type(value) is list:
            made[id(value)] = [get(item) for item in value]
        else:
            made[id(value)] = {key: get(value[key])
                               for key in sorted(value, key=lambda k: k.encode("utf-8"))}
    return made[id(result)] if type(result) in (list, dict) else leaf(result)


def test_one_input(data: bytes):
    r = fuzz_texts.Reader(data)
    kind = r.byte()
    hostile = kind % 4 == 3
    if kind % 2 == 0:
        fuzz_expression(r, hostile)
    else:
        fuzz_path(r, hostile)


def main():
    sys.unraisablehook = record_unraisable
    # Deep callers are made of Python frames too: let the C recursion count,
    # which the module's conversions use, be the one that runs out.
    sys.setrecursionlimit(20_000)
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
