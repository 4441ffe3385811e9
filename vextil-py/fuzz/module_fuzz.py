"""Coverage-guided fuzz target for the Python module, run by atheris.

Each input becomes an expression or path text (fuzz_texts.py) and data
(fuzz_data.py), and every call the module offers is made on them, now and
then from a caller already close to the recursion limit. Checked on every
input:

- no crash and no sanitizer report (the module is built with both);
- no exception that is not an `Exception` (the internal-failure class derives
  from BaseException), and only the classes that the module raises;
- a parse failure reads "error {kind} at: {rest}", `rest` a suffix of the text;
- the data read in place (exact built-in types), the same data with one
  unread non-exact binding added, and its disguised twin (converted first)
  give the same result or the same exception, class and text;
- every call twice gives the same outcome, and leaves the caller's data as it
  was: same objects, same contents, same reference counts;
- hostile data (failing, lying and self-changing objects) and calls with
  arguments of the wrong shape end in the exceptions the module raises for
  them, or in the objects' own.

    python module_fuzz.py CORPUS_DIR [libFuzzer options]   # see run.sh
"""

import gc
import math
import re
import reprlib
import sys

import atheris

import fuzz_data
import fuzz_texts
from vextil import Exp, VarAccess

# A binding name that no expression or path can reach without writing its
# snowman, so adding it changes nothing but the path the call takes.
UNREAD = "\u2603unread"
UNREAD_ENTRY = {UNREAD: fuzz_data.Int(0)}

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


def outcome(call):
    """("ok", result) or ("error", class, text). Any BaseException that is not
    an Exception, KeyboardInterrupt aside, is an internal failure."""
    try:
        return ("ok", call())
    except (KeyboardInterrupt, Finding):
        raise
    except Exception as error:  # noqa: BLE001 - every exception is compared
        return ("error", type(error), str(error))
    except BaseException as error:
        raise Finding(f"internal failure escaped: {type(error)!r}: {error}") from None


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
            pending.extend(obj)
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
            prints.append((kind, [id(item) for item in obj]))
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

    def __init__(self, *roots, strict=True, depth=0):
        self.strict = strict
        self.depth = depth
        self.objects = reachable(roots) if strict else []
        self.before = fingerprint(self.objects)

    def counts(self):
        return [sys.getrefcount(obj) for obj in self.objects]

    def call(self, call, allowed):
        """The outcome of `call`, checked."""
        if self.depth:
            call = lambda plain=call: nested(self.depth, plain)
        first = outcome(call)
        if self.strict:
            self.check_repeat(call, first)
        if first[0] == "error" and not issubclass(first[1], allowed) and not (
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
            if not same_outcome(first, second):
                raise Finding(f"two calls differ: {show(first)} then {show(second)}")
            del second
            after = self.counts()
        finally:
            gc.enable()
        if after != counts:
            changed = [(type(obj), a, b) for obj, a, b in zip(self.objects, counts, after) if a != b]
            raise Finding(f"reference counts changed by a call: {changed[:5]}")

    def check_unchanged(self):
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


def construct(cls, text):
    """The parsed object, or None after checking the parse failure."""
    result = outcome(lambda: cls(text))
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
    converted = {**exact, **UNREAD_ENTRY}
    watch = Watch(exact, other, converted, strict=not maker.mutates, depth=caller_depth(r))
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
        watch.call(lambda: exp.eval(other), HOSTILE_ERRORS)
    else:
        runs = [("in place", watch.call(lambda: exp.eval(exact), CALL_ERRORS)),
                ("disguised", watch.call(lambda: exp.eval(other), CALL_ERRORS))]
        if UNREAD[0] not in text:
            runs.append(("converted", watch.call(lambda: exp.eval(converted), CALL_ERRORS)))
        agree(f"Exp({text!r}).eval", runs, near_limit=watch.depth > 0 or maker.reaches_limit)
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
    # One unread non-exact entry sends a call down the converting path.
    bindings_converted = {**bindings, **UNREAD_ENTRY}
    value_converted = {**value, **UNREAD_ENTRY} if type(value) is dict else None
    watch = Watch(bindings, bindings_other, bindings_converted, value, value_other,
                  value_converted, replacement, replacement_other, strict=not maker.mutates,
                  depth=caller_depth(r))
    allowed = HOSTILE_ERRORS if hostile else CALL_ERRORS
    unread = UNREAD[0] not in text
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

    def compare(label, exact_call, other_call, converted_call=None):
        if hostile:
            watch.call(other_call, allowed)
            return
        runs = [("in place", watch.call(exact_call, allowed)),
                ("disguised", watch.call(other_call, allowed))]
        if converted_call is not None and unread:
            runs.append(("converted", watch.call(converted_call, allowed)))
        agree(f"VarAccess({text!r}).{label}", runs,
              near_limit=watch.depth > 0 or maker.reaches_limit)

    compare("access", lambda: var.access(value), lambda: var.access(value_other),
            (lambda: var.access(value_converted)) if value_converted is not None else None)
    compare("access_from_bindings", lambda: var.access_from_bindings(bindings),
            lambda: var.access_from_bindings(bindings_other),
            lambda: var.access_from_bindings(bindings_converted))
    compare("replace", lambda: var.replace(value, replacement),
            lambda: var.replace(value_other, replacement),
            (lambda: without_unread(var.replace(value_converted, replacement)))
            if value_converted is not None else None)
    # The replacement alone sends `replace` down the converting path too.
    compare("replace", lambda: var.replace(value, replacement),
            lambda: var.replace(value, replacement_other))

    # A path that starts with a bare name is also the expression of that one
    # variable (unless the name starts with a keyword, which the expression
    # reads first): evaluating it reads what `access_from_bindings` reads, as
    # the evaluator's values (ints above 2**63 - 1 as floats, keys sorted).
    if not hostile and re.match(r"[A-Za-z_]", text) and not re.match(r"true|false|null", text):
        exp = Exp(text)
        agree(f"Exp({text!r}).eval", [
            ("eval", watch.call(lambda: exp.eval(bindings), allowed)),
            ("access_from_bindings",
             watch.call(lambda: as_evaluated(var.access_from_bindings(bindings)), allowed)),
        ], near_limit=watch.depth > 0 or maker.reaches_limit)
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
    # Conversion reports an `isinstance` that raises as unraisable; that is
    # expected of the hostile objects and not worth a line per input.
    sys.unraisablehook = lambda unraisable: None
    # Deep callers are made of Python frames too: let the C recursion count,
    # which the module's conversions use, be the one that runs out.
    sys.setrecursionlimit(20_000)
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
