"""Turns fuzzer bytes into Python data for the module's calls.

Data comes as twins: `exact` is made only of the exact built-in types that the
module reads in place, and `other` holds the same values in disguise
(subclasses, `collections.abc` types, objects with `__index__` or
`__float__`), which the module has to convert first. Both convert to the same
JSON-like value, so every call must give the same result or the same error on
both. In hostile mode `other` instead carries objects that fail, lie or
change the data while it is read (raising methods, lengths far beyond their
items, unsupported types), which no call may crash on.

Both twins contain what no conversion accepts (sets, ints beyond the float
range, lone surrogates), nesting at the depths where the module changes its
mind, and containers that contain themselves.
"""

import collections.abc
import decimal
import re
import sys

from fuzz_texts import Reader


# --- disguises: other types that convert exactly like the exact ones -------

class Int(int):
    pass


class Float(float):
    pass


class Str(str):
    pass


class List(list):
    pass


class Tuple(tuple):
    pass


class Dict(dict):
    pass


class Holder:
    """Holds the value that it stands for; for the hostile objects, also how
    it misbehaves. The checks of module_fuzz find the data through `_data`."""

    def __init__(self, data, how=None):
        self._data = data
        self._how = how


def _held(self):
    """The held value, as a number or a truth value; raises where the value
    is Boom."""
    if self._data is Boom:
        raise Boom(type(self).__name__)
    return self._data


class Index(Holder):
    """An integer through `__index__` alone."""

    __index__ = _held


class FloatLike(Holder):
    """A float through `__float__` alone."""

    __float__ = _held


class Items(Holder):
    """A container's length and items, read from the held one."""

    def __len__(self):
        return len(self._data)

    def __getitem__(self, key):
        return self._data[key]

    def __iter__(self):
        return iter(self._data)


class Seq(Items, collections.abc.Sequence):
    """Iterates by index, through `__getitem__`, as the Sequence mixin does."""

    __iter__ = collections.abc.Sequence.__iter__


class Registered(Items):
    """A sequence to `collections.abc` by registration, not by inheritance."""


collections.abc.Sequence.register(Registered)


class Map(Items, collections.abc.Mapping):
    pass


class RepeatingMap(Map):
    """Names every key twice: a repeated key keeps its first place and takes
    the last value, which is the same value again."""

    def keys(self):
        return list(self._data) * 2


def _numpy_bool_class(name):
    # The module recognises NumPy's booleans by their type's module and name.
    return type(name, (Holder,), {"__module__": "numpy", "__bool__": _held})


NUMPY_BOOLS = [_numpy_bool_class("bool_"), _numpy_bool_class("bool")]


class BindingsDict(dict):
    """A bindings dict whose own methods must not be consulted: the entries
    of a dict subclass are read directly when it is the bindings argument."""

    def keys(self):
        raise Boom("keys")

    def items(self):
        raise Boom("items")

    def __getitem__(self, key):
        raise Boom("getitem")

    def __iter__(self):
        raise Boom("iter")


# --- hostile objects --------------------------------------------------------

class Boom(Exception):
    """Raised by the hostile objects' own methods."""


class Lying:
    """Reports a length far beyond its items (`how`), or fails to report one
    (`how` None)."""

    def __len__(self):
        if self._how is None:
            raise Boom("len")
        return self._how


class LyingSeq(Lying, Seq):
    __iter__ = Items.__iter__


class LyingMap(Lying, Map):
    pass


class FailingSeq(Seq):
    """Fails to give the items from position `how` on."""

    def __getitem__(self, index):
        if index >= self._how:
            raise Boom("item")
        return self._data[index]


class NotAnIterator(Registered):
    def __iter__(self):
        return 5


class FailingMap(Map):
    """`keys()` raises, returns no iterable, or names keys that are absent
    or not strings."""

    def keys(self):
        if self._how == 0:
            raise Boom("keys")
        if self._how == 1:
            return 5
        if self._how == 2:
            return list(self._data) + ["absent"]
        return list(self._data) + [1]


class FailingValue(Map):
    def __getitem__(self, key):
        raise Boom("getitem")


class Mutator:
    """An integer whose `__index__` changes the container it is in, while
    the module converts that container."""

    def __init__(self, target, how):
        self._target = target
        self._how = how

    def __index__(self):
        target = self._target
        if isinstance(target, list):
            [target.clear, lambda: target.append(0), lambda: target.__setitem__(slice(None), [0] * 9),
             lambda: target.pop() if target else None][self._how]()
        elif target:
            first = next(iter(dict.keys(target)))
            [lambda: dict.__setitem__(target, f"added{len(target)}", 0),
             lambda: dict.pop(target, first),
             lambda: dict.__setitem__(target, first, dict.pop(target, first)),
             lambda: dict.clear(target)][self._how]()
        return 1


class BadIndex(Holder):
    __index__ = _held


class BadFloat(Holder):
    __float__ = _held


class BadNumpyBool(Holder):
    __module__ = "numpy"
    __bool__ = _held


BadNumpyBool.__name__ = BadNumpyBool.__qualname__ = "bool_"


class NotNumpyBool:
    __module__ = 5

    def __bool__(self):
        return True


NotNumpyBool.__name__ = "bool_"


class ClassRaises:
    """`isinstance` against the `collections.abc` types raises on it."""

    @property
    def __class__(self):
        raise Boom("class")


# --- data -------------------------------------------------------------------

FLOAT_MAX_INT = int(sys.float_info.max)
INTS = [0, 1, -1, 2, 7, 18, 36, 97, 255, 256, 2**31, 2**32 - 1, 2**53 + 1, 2**62, 2**63 - 1,
        2**63, 2**64 - 1, 2**64, -(2**63), -(2**63) - 1, -(2**64), 2**70, -(2**70), 10**300,
        FLOAT_MAX_INT, FLOAT_MAX_INT + 2**970, 2**1024, -(2**1024), 10**400]
FLOATS = [0.0, -0.0, 1.0, 1.5, -2.5, 0.1, 9.5, 36.0, 1e16, 1e-5, 1.5e-5, 5e-324,
          sys.float_info.max, float("inf"), float("-inf"), float("nan"), 2.0**63, 2.0**64]
STRINGS = ["", "a", "b", "abc", "Ada", "A", "beta", "ops", "grüße ✓ 😀", "é", "e\u0301",
           "{0}", "{0}-{1}", "{", "}", "{{0}}", "{1}", "aGVsbG8=", "aGVsbG8", "42", "-7", "1.5",
           "1e5", " 1", "-", ",", "a,b,,c", "\\d+", "^a", "(unclosed", "[\\s-a]", "\\bfoo",
           "\t\n", "\0", "\u2028", "true", "null", "x" * 16, "\ud800", "a\udfffb"]
KEYS = ["a", "b", "c", "x", "user", "name", "tags", "k", "a.b", "", "ü", "it's", "1",
        "trueish", "true", " ", "\0", "a[0]"]
# Reading in place stops at 64 levels, conversion at the C recursion limit
# (1500 levels in CPython 3.12 and 3.13).
NAME_IN_TEXT = re.compile(r"[A-Za-z0-9_]+")
DEEP = [2, 10, 62, 63, 64, 65, 66, 100, 900, 1490, 1496, 1497, 1498, 1499, 1500, 1501, 2000]

MAX_NODES = 80
MAX_SIZE = 6
MAX_DEPTH = 8


def converts(value) -> bool:
    """Whether a value converts to a JSON-like value as it stands; only those
    are disguised, since a failure names the type, which a disguise changes."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return False
        return True
    if isinstance(value, int) and not isinstance(value, bool):
        try:
            float(value)
        except OverflowError:
            return False
    return True


class DataMaker:
    def __init__(self, r: Reader, hostile: bool, text: str):
        self.r = r
        self.hostile = hostile
        # Keys are mostly the names that the text reads, so that paths find
        # their way into the data instead of failing at the first step.
        self.names = NAME_IN_TEXT.findall(text)
        self.nodes_left = MAX_NODES
        self.open = []    # (exact, other) containers being filled, for cycles
        self.made = []    # finished (exact, other) pairs, for sharing
        self.shares_left = 4
        self.bigs = self.cycles = False
        # Whether converting the data may reach the recursion limit.
        self.reaches_limit = False
        # Whether the data holds objects that change it while it is read.
        self.mutates = False

    def value(self, depth: int = 0):
        """An (exact, other) pair."""
        r = self.r
        if self.nodes_left <= 0 or depth >= MAX_DEPTH:
            kind = r.below(7)
        else:
            kind = r.below(16)
        self.nodes_left -= 1
        if kind == 0:
            pair = (None, None)
        elif kind == 1:
            value = bool(r.below(2))
            pair = (value, r.pick(NUMPY_BOOLS)(value) if r.chance(3) else value)
        elif kind <= 3:
            value = r.pick(INTS) if r.below(3) else r.u64() - (2**63 if r.below(2) else 0)
            pair = (value, self.disguised_int(value))
        elif kind == 4:
            value = r.pick(FLOATS) if r.below(3) else r.f64()
            pair = (value, self.disguised_float(value))
        elif kind <= 6:
            value = r.pick(STRINGS) if r.below(3) else r.chars(12)
            pair = (value, Str(value) if r.chance(3) else value)
        elif kind <= 8:
            pair = self.sequence(depth, is_tuple=False)
        elif kind == 9:
            pair = self.sequence(depth, is_tuple=True)
        elif kind <= 11:
            pair = self.mapping(depth)
        # A value in a cycle is converted once per level until the recursion
        # limit stops it: big values and cycles do not meet, to keep every
        # input fast.
        elif kind == 12 and not self.cycles:
            self.bigs = True
            pair = self.big()
        elif kind == 13 and self.open and not self.bigs:
            self.cycles = self.reaches_limit = True
            pair = self.open[r.below(len(self.open))]
        elif kind == 14 and self.made and self.shares_left > 0:
            self.shares_left -= 1
            pair = self.made[r.below(len(self.made))]
        elif kind == 15:
            value = self.unconvertible()
            pair = (value, value)
        else:
            pair = (kind, kind)
        if self.hostile and r.chance(5):
            pair = (pair[0], self.hostile_twin(pair))
        self.made.append(pair)
        return pair

    def key(self):
        r = self.r
        choice = r.below(4)
        if choice <= 1 and self.names:
            return r.pick(self.names)
        return r.pick(KEYS) if choice <= 2 else r.chars(3)

    def disguised_int(self, value):
        if not converts(value) or not self.r.chance(3):
            return value
        return Int(value) if self.r.below(2) else Index(value)

    def disguised_float(self, value):
        if not self.r.chance(3):
            return value
        return self.r.pick([Float, FloatLike, decimal.Decimal])(value)

    def sequence(self, depth, is_tuple):
        r = self.r
        size = r.below(MAX_SIZE)
        form = r.below(8) if r.chance(2) else 0
        exact_items, other_items = [], []
        exact = exact_items if not is_tuple else None
        other = {0: other_items, 1: List(), 2: Seq(other_items), 3: Registered(other_items),
                 4: other_items, 5: other_items, 6: other_items, 7: Seq(other_items)}[form]
        if isinstance(other, List):
            other_items = other
        if exact is not None:
            self.open.append((exact, other))
        for _ in range(size):
            e, o = self.value(depth + 1)
            exact_items.append(e)
            other_items.append(o)
        if self.hostile and r.chance(8):
            self.mutates = True
            other_items.insert(r.below(len(other_items) + 1), Mutator(other_items, r.below(4)))
        if exact is not None:
            self.open.pop()
        if is_tuple:
            exact = tuple(exact_items)
            if form == 1:
                other = Tuple(other_items)
            elif form in (0, 4, 5, 6):
                other = tuple(other_items) if form == 0 else list(other_items)
            return exact, other
        referenced = any(item is other for item in other_items)
        if form in (4, 5, 6) and not referenced and all(
                type(item) is int and 0 <= item <= 255 for item in other_items):
            # Bytes are sequences of small ints to the conversion.
            return exact, [bytes, bytearray, lambda b: memoryview(bytes(b))][form - 4](other_items)
        if form == 6 and not referenced and len(other_items) == 1 and type(other_items[0]) is int:
            return exact, range(other_items[0], other_items[0] + 1)
        return exact, other

    def mapping(self, depth):
        r = self.r
        size = r.below(MAX_SIZE)
        form = r.below(4) if r.chance(2) else 0
        exact = {}
        other_entries = {} if form != 1 else Dict()
        other = {2: Map, 3: RepeatingMap}.get(form, lambda entries: entries)(other_entries)
        self.open.append((exact, other))
        for _ in range(size):
            key = self.key()
            e, o = self.value(depth + 1)
            exact[key] = e
            other_entries[Str(key) if r.chance(4) else key] = o
        if self.hostile and r.chance(8):
            self.mutates = True
            other_entries[self.key()] = Mutator(other_entries, r.below(4))
        self.open.pop()
        return exact, other

    def big(self):
        """A chain of one-element containers, at the depths where reading in
        place, the recursion limit and the native stack change their minds;
        or one container with many more entries than the others."""
        r = self.r
        if r.below(3) == 2:
            size = r.pick([16, 17, 100, 300])
            if r.below(2):
                return [*range(size)], [*range(size)]
            entries = {f"k{i}": i for i in range(size)}
            return entries, r.pick([dict, Dict, Map])(entries)
        depth = r.pick(DEEP)
        self.reaches_limit |= depth >= 900
        shape = r.below(3)
        value = r.pick([0, "s", None, []])
        for level in range(depth):
            step = shape if shape < 2 else level % 2
            value = [value] if step == 0 else {"a": value}
        return value, value

    def unconvertible(self):
        r = self.r
        return r.pick([
            lambda: {1, 2},
            lambda: frozenset(),
            lambda: complex(1, 2),
            lambda: 10**400,
            lambda: -(2**1100),
            lambda: "\ud800",
            lambda: "ok\udfff",
            lambda: {1: "x"},
            lambda: {None: "x"},
            lambda: {"\udc80": 1},
            lambda: b"ab",
            lambda: range(3),
        ])()

    def hostile_twin(self, pair):
        r = self.r
        exact = pair[0]
        items = list(exact) if isinstance(exact, (list, tuple)) else [exact]
        entries = exact if isinstance(exact, dict) else {"a": exact}
        return r.pick([
            lambda: LyingSeq(items, r.pick([sys.maxsize, 2**62, 10**12, 0, None, 2**100])),
            lambda: FailingSeq(items, r.below(len(items) + 1)),
            lambda: NotAnIterator(items),
            lambda: LyingMap(entries, r.pick([sys.maxsize, 10**12, 0, None, 2**100])),
            lambda: FailingMap(entries, r.below(4)),
            lambda: FailingValue(entries),
            lambda: BadIndex(r.pick([Boom, "x", 2**200, -(2**1100), 2**64, -1, Int(3)])),
            lambda: BadFloat(r.pick([Boom, "x", Float(1.5), float("nan")])),
            lambda: BadNumpyBool(r.pick([Boom, 1, True])),
            lambda: NotNumpyBool(),
            lambda: ClassRaises(),
            lambda: Dict(entries),
            lambda: Int(2**64) if r.below(2) else Str("\ud800"),
            lambda: object(),
        ])()

    def bindings(self):
        """Exact bindings, their disguise as a bindings argument (a dict or a
        dict subclass) and their disguise as a value (any mapping)."""
        r = self.r
        exact, entries = {}, {}
        for _ in range(r.below(MAX_SIZE)):
            key = self.key()
            e, o = self.value(1)
            exact[key] = e
            entries[Str(key) if r.chance(4) else key] = o
        as_bindings = r.pick([lambda: entries, lambda: Dict(entries), lambda: BindingsDict(entries)])()
        if self.hostile and r.chance(6):
            self.mutates = True
            dict.__setitem__(as_bindings, self.key(), Mutator(as_bindings, r.below(4)))
        as_value = r.pick([lambda: entries, lambda: Dict(entries), lambda: Map(entries)])()
        if self.hostile and r.chance(6):
            as_bindings = r.pick([lambda: Map(entries), lambda: [entries], lambda: None,
                                  lambda: {**entries, 1: 2}, lambda: {**entries, Str("\ud800"): 1}])()
        return exact, as_bindings, as_value
