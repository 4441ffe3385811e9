"""Turns fuzzer bytes into Python data for the module's calls.

Data comes as twins: `exact` is made only of the exact built-in types that the
module reads in place, and `other` holds the same values in disguise
(subclasses, enum members, namedtuples, the mapping types of `collections`,
instances with attributes of their own, classes with a metaclass of their
own, `collections.abc` types, objects with `__index__` or `__float__`), which
the module reads in place where it can prove that converting them runs no
code, and converts otherwise. Both convert to the same JSON-like value, so
every call must give the same result or the same error on both; where the
input's own classes are changed between calls (`DataMaker.switch`), the
exact twin is changed with them. In hostile mode `other` instead carries
objects that fail, lie or change the data while it is read (raising methods,
lengths far beyond their items, unsupported types), which no call may crash
on; and in one input in four, hooks that raise on purpose (`RAISED`) or
change other data leave the disguise without an exact twin (`diverges`).

Both twins contain what no conversion accepts (sets, ints beyond the float
range, lone surrogates), nesting at the depths where the module changes its
mind, and containers that contain themselves.
"""

import collections
import collections.abc
import decimal
import enum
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


# --- enum members, namedtuples, mapping types of collections -----------------

# Members of each kind of enum for the values above that convert; each member
# converts as its value does. An IntFlag takes any value from 0 on.
IntEnumOfInts = enum.IntEnum("IntEnumOfInts", {f"m{i}": v for i, v in enumerate(INTS) if converts(v)})
StrEnumOfStrings = enum.StrEnum(
    "StrEnumOfStrings", {f"m{i}": v for i, v in enumerate(STRINGS) if converts(v)})
FloatEnumOfFloats = enum.Enum("FloatEnumOfFloats", {f"m{i}": v for i, v in enumerate(FLOATS)},
                              type=float)
Permissions = enum.IntFlag("Permissions", {"r": 1, "w": 2, "x": 4})


def enum_member(value, flag=False):
    """A member whose value is `value` (of the same type, sign of zero
    included), or None."""
    if isinstance(value, str):
        member = StrEnumOfStrings._value2member_map_.get(value)
    elif isinstance(value, float):
        member = FloatEnumOfFloats._value2member_map_.get(value) if value == value else None
        if member is not None and float.__repr__(member) != float.__repr__(value):
            return None
    else:
        member = None if flag else IntEnumOfInts._value2member_map_.get(value)
        # The enum keeps every flag value it has made: only the few of INTS.
        if member is None and 0 <= value < 2**64 and value in INTS:
            member = Permissions(value)
    return member


# A namedtuple of each size that a sequence of the data can have.
NAMEDTUPLES = [collections.namedtuple(f"Named{n}", [f"f{i}" for i in range(n)]) for n in range(8)]


# --- hooks that raise on purpose ---------------------------------------------

# What a hook raises on purpose: every kind of exception that is not an
# Exception, MemoryError (which no test of the conversion discards either), and
# an ordinary Exception. Each is made with this text, and noted in `RAISED`
# (module_fuzz empties it around every call): an exception that is not an
# Exception, or a MemoryError, that a hook raised during a call must be the
# very exception that the call raises.
PURPOSE = "raised on purpose by a hook of the data"
ON_PURPOSE = [KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError, Boom]
MUST_PROPAGATE = (KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError)
ON_PURPOSE_CLASSES = tuple(ON_PURPOSE)
RAISED = []
# Not empty while module_fuzz makes a call of the module: the hooks that
# change other data do so only then, not while the data is made or checked.
CALLING = []


def raise_on_purpose(kind):
    # Not held in a local of this frame: the traceback would hold the
    # exception, a cycle that only a collection ends, and the reference
    # counts of the data that the frames hold would then vary.
    RAISED.append(kind(PURPOSE))
    raise RAISED[-1]


_raising_classes = {}


def raising(base, hook, kind):
    """A subclass of `base` whose `hook` raises `kind` on purpose."""
    key = (base, hook, kind)
    if key not in _raising_classes:
        _raising_classes[key] = type(f"{base.__name__}Raising", (base,),
                                     {hook: lambda self, *args: raise_on_purpose(kind)})
    return _raising_classes[key]


class RaisingModule(type):
    """A metaclass whose `__module__` raises what the class says, as the NumPy
    boolean test reads it from every object that is not of a built-in type."""

    @property
    def __module__(cls):
        raise_on_purpose(cls.__dict__["_raises"])


class ModuleOfItsOwn(type):
    """A metaclass whose `__module__` gives what the class says."""

    @property
    def __module__(cls):
        return cls.__dict__["_module"]


_meta_classes = {}


def meta_class(meta, base, name, attribute, value):
    key = (meta, base, name, value)
    if key not in _meta_classes:
        _meta_classes[key] = meta(name, (base,), {attribute: value})
    return _meta_classes[key]


class EqualRunsCode(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        self.hook()
        return False

    def __ne__(self, other):
        return True


class Touching(Holder):
    """An integer through `__index__`, which changes other data first."""

    def __index__(self):
        self._how()
        return self._data


class ClassOnPurpose:
    """`isinstance` against the `collections.abc` types raises on it."""

    def __init__(self, kind):
        self._how = kind

    @property
    def __class__(self):
        raise_on_purpose(self._how)


# --- classes changed between two rounds of calls ------------------------------

class Switch:
    """One change to a class (a setattr, undone by restoring what was there)
    that module_fuzz makes after a round of calls, and undoes after the next.
    `update(on)` brings the exact twin along: a container in place, or, for a
    value that becomes another kind, each place that holds it (`placements`;
    the change is made only where every use of the value is placed)."""

    def __init__(self, cls, name, value, update=None, after=None, before=None, diverges=False):
        self.cls, self.name, self.value = cls, name, value
        self.update = update
        self.after, self.before = after, before
        self.leaf = after is not None
        self.diverges = diverges
        self.placements = []
        self.old = getattr(cls, name) if name == "__name__" else cls.__dict__.get(name, _ABSENT)

    def apply(self, on):
        if on:
            setattr(self.cls, self.name, self.value)
        elif self.old is _ABSENT:
            delattr(self.cls, self.name)
        else:
            setattr(self.cls, self.name, self.old)
        if self.update is not None:
            self.update(on)
        for parent, key in self.placements:
            # A key that a mapping's own order leaves out is not converted.
            if key in parent if isinstance(parent, dict) else key < len(parent):
                parent[key] = self.after if on else self.before


_ABSENT = object()


def reversed_in_place(exact):
    if isinstance(exact, list):
        exact.reverse()
    else:
        items = list(exact.items())
        exact.clear()
        exact.update(reversed(items))


def switch_class(base, name):
    """A class of one input's own, named `name`, below a base of its own
    (which a change may hit instead)."""
    middle = type(f"{base.__name__}Base", (base,), {})
    return middle, type(name, (middle,), {})


class ReversedKeys(dict):
    """A dict subclass whose own `keys` the conversion calls: its entries in
    reverse."""

    def keys(self):
        return list(reversed(dict.keys(self)))


class ReversedList(list):
    """A list subclass that iterates its items in reverse."""

    def __iter__(self):
        return list.__reversed__(self)


def numpy_raising(kind):
    key = ("numpy", kind)
    if key not in _raising_classes:
        _raising_classes[key] = type("bool_", (Holder,), {
            "__module__": "numpy", "__bool__": lambda self: raise_on_purpose(kind)})
    return _raising_classes[key]


def raises_when_called(kind):
    return lambda *args: raise_on_purpose(kind)


# Instance attributes that no conversion looks up (dunder names are looked up
# on the type; a mapping's only method by name is `keys`): their values must
# never run.
IGNORED_ATTRIBUTES = ["x", "items", "values", "get", "__getitem__", "__iter__", "__len__",
                      "__contains__", "__index__", "__float__"]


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
        # Whether the disguise holds values with no exact twin (hooks that
        # raise on purpose, an OrderedDict out of step with its table): it is
        # then compared with its own conversion only.
        self.diverges = False
        # One input in four carries hooks that raise on purpose, here and
        # there in its disguise.
        self.raising = not hostile and r.chance(4)
        # Changes to this input's own classes, made between rounds of calls
        # (`switch`), in the order made; and, for those that make a value of
        # another kind, how often `value` gave it.
        self.switches = []
        self.leaf_switches = {}
        self.uses = collections.Counter()
        # Hooks that change other data of the input when the conversion calls
        # them, and how to put that data back as it was before every call.
        self.resets = []
        # The containers that those hooks change.
        self.touched = []

    def reset(self):
        for reset in self.resets:
            reset()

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
            pair = self.disguised_int(value)
        elif kind == 4:
            value = r.pick(FLOATS) if r.below(3) else r.f64()
            pair = self.disguised_float(value)
        elif kind <= 6:
            value = r.pick(STRINGS) if r.below(3) else r.chars(12)
            pair = self.disguised_str(value)
        elif kind <= 8:
            pair = self.sequence(depth, is_tuple=False)
        elif kind == 9:
            pair = self.sequence(depth, is_tuple=True)
        elif kind <= 11:
            pair = self.mapping(depth)
        # A value in a cycle is converted once per level until the recursion
        # limit stops it: big values and cycles do not meet, and neither do
        # cycles and the objects that grow a container while it is converted,
        # to keep every input fast.
        elif kind == 12 and not self.cycles:
            self.bigs = True
            pair = self.big()
        elif kind == 13 and self.open and not self.bigs and not self.mutates:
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
        elif self.raising and r.chance(6):
            self.diverges = True
            pair = (pair[0], self.raising_twin(pair))
        elif self.raising and type(pair[0]) is int and r.chance(4):
            touch = self.touching()
            if touch is not None:
                pair = (pair[0], Touching(pair[0], touch))
        self.made.append(pair)
        if id(pair[1]) in self.leaf_switches:
            self.uses[id(pair[1])] += 1
        return pair

    def key(self):
        r = self.r
        choice = r.below(4)
        if choice <= 1 and self.names:
            return r.pick(self.names)
        return r.pick(KEYS) if choice <= 2 else r.chars(3)

    # --- values of another type that convert as the exact one ---------------

    def disguised_int(self, value):
        r = self.r
        if not converts(value) or not r.chance(3):
            return value, value
        choice = r.below(6)
        if choice == 0:
            return value, Int(value)
        if choice == 1:
            return value, Index(value)
        if choice == 2:
            member = enum_member(value, flag=r.below(2) == 1)
            return value, member if member is not None else Int(value)
        if choice == 3:
            # A metaclass whose `__module__` is a property: the NumPy test
            # reads it, and takes an int subclass named like NumPy's boolean
            # for one (through int's truth slot).
            module = r.pick(["builtins", "numpy", 5, None])
            name = r.pick(["MetaInt", "bool_"])
            cls = meta_class(ModuleOfItsOwn, int, name, "_module", module)
            return (bool(value) if module == "numpy" and name == "bool_" else value), cls(value)
        if choice == 4 and r.below(2):
            # Looking `__module__` up in the class's dict compares it with
            # this key, which runs code (and may change other data).
            cls = type("Keyed", (int,), {self.equal_runs_code("__module__"): "numpy"})
            return value, cls(value)
        return self.switchable_scalar(int, value)

    def disguised_float(self, value):
        r = self.r
        if not r.chance(3):
            return value, value
        choice = r.below(6)
        if choice <= 2:
            return value, [Float, FloatLike, decimal.Decimal][choice](value)
        if choice == 3:
            member = enum_member(value)
            return value, member if member is not None else Float(value)
        return self.switchable_scalar(float, value)

    def disguised_str(self, value):
        r = self.r
        if not converts(value) or not r.chance(3):
            return value, value
        choice = r.below(4)
        if choice == 0:
            return value, Str(value)
        if choice == 1:
            member = enum_member(value)
            return value, member if member is not None else Str(value)
        if choice == 2:
            cls = meta_class(ModuleOfItsOwn, str, r.pick(["MetaStr", "bool_"]), "_module",
                             r.pick(["builtins", "numpy", 5]))
            return value, cls(value)
        return self.switchable_scalar(str, value)

    # --- classes changed between rounds of calls ----------------------------

    def switchable_scalar(self, base, value):
        """A value of a class of this input's own, with the change that will
        be made to it (or to its base, or to its metaclass) and what the
        value converts to once it is made."""
        r = self.r
        choice = r.below(6)
        module = {}
        if choice == 4:
            # NumPy's boolean, by name, once the class is renamed; or once its
            # module is.
            module = {"__module__": "numpy"}
        if choice == 5:
            meta = type("SwitchedMeta", (type,), {})
            cls = meta("bool_", (base,), {})
        else:
            middle = type(f"{base.__name__}Base", (base,), {})
            cls = type("bool_" if choice == 3 else "Switched", (middle,), module)
        other = cls(value)
        target = middle if choice < 4 and r.below(2) else cls
        as_bool = bool(value) if base is not str else value
        hook = r.pick([lambda self: 7, lambda self: 2.5])
        if choice == 0:
            # Read from the digits of an int, directly from a float, and
            # never as a number from a str unless one of the two is there.
            after = (value if base is not str else 7) if base is not float else 7
            switch = Switch(target, "__index__", lambda self: 7, after=after, before=value)
        elif choice == 1:
            after = 2.5 if base is str or (base is int and not -(2**63) <= value < 2**64) else value
            switch = Switch(target, "__float__", lambda self: 2.5, after=after, before=value)
        elif choice == 2:
            switch = Switch(target, r.pick(["__len__", "__iter__", "__bool__", "x"]), hook,
                            after=value, before=value)
        elif choice == 3:
            switch = Switch(cls, "__module__", "numpy", after=as_bool, before=value)
        elif choice == 4:
            switch = Switch(cls, "__name__", r.pick(["bool_", "bool"]), after=as_bool, before=value)
        else:
            diverges = r.chance(3)
            getter = (lambda c: raise_on_purpose(KeyboardInterrupt)) if diverges else (lambda c: "numpy")
            switch = Switch(meta, "__module__", property(getter), after=as_bool, before=value,
                            diverges=diverges)
        self.add_switch(switch, other)
        return value, other

    def add_switch(self, switch, other):
        self.switches.append(switch)
        if switch.leaf:
            switch.other = other
            self.leaf_switches.setdefault(id(other), []).append(switch)

    def place(self, parent, key, other):
        """Notes that the exact twin of `other` stands at `parent[key]`."""
        for switch in self.leaf_switches.get(id(other), ()):
            switch.placements.append((parent, key))

    def unplace(self, parent, key):
        """The entry at `parent[key]` is about to be replaced."""
        for switches in self.leaf_switches.values():
            for switch in switches:
                kept = [(p, k) for p, k in switch.placements if not (p is parent and k == key)]
                self.uses[id(switch.other)] -= len(switch.placements) - len(kept)
                switch.placements = kept

    def switch(self, on: bool) -> bool:
        """Makes every change (on) or undoes it (off); a change that would
        leave the exact twin behind (a value also held where it cannot be
        replaced: in a tuple, or given to a call directly) is not made.
        Whether a change made now has no exact twin."""
        switches = [s for s in self.switches
                    if not s.leaf or len(s.placements) == self.uses[id(s.other)]]
        diverges = False
        for switch in switches if on else reversed(switches):
            switch.apply(on)
            diverges |= on and switch.diverges
        return diverges

    # --- containers ---------------------------------------------------------

    def sequence(self, depth, is_tuple):
        r = self.r
        size = r.below(MAX_SIZE)
        form = r.below(11) if r.chance(2) else 0
        exact_items, other_items = [], []
        exact = exact_items if not is_tuple else None
        if form == 8 and not is_tuple:
            middle, cls = switch_class(list, "SwitchedList")
            other = cls()
        elif is_tuple and form >= 8:
            other = other_items
        else:
            other = {0: other_items, 1: List(), 2: Seq(other_items), 3: Registered(other_items),
                     4: other_items, 5: other_items, 6: other_items, 7: Seq(other_items),
                     8: other_items, 9: List(), 10: ReversedList()}[form]
        if isinstance(other, list) and other is not other_items:
            other_items = other
        if exact is not None:
            self.open.append((exact, other))
        for i in range(size):
            e, o = self.value(depth + 1)
            exact_items.append(e)
            other_items.append(o)
            if not is_tuple:
                self.place(exact_items, i, o)
        if self.hostile and not self.cycles and r.chance(8):
            self.mutates = True
            other_items.insert(r.below(len(other_items) + 1), Mutator(other_items, r.below(4)))
        if exact is not None:
            self.open.pop()
        if is_tuple:
            exact = tuple(exact_items)
            if form in (1, 10):
                other = Tuple(other_items)
            elif form in (8, 9):
                other = NAMEDTUPLES[len(other_items)]._make(other_items)
            elif form in (0, 4, 5, 6):
                other = tuple(other_items) if form == 0 else list(other_items)
            return exact, other
        if form == 8:
            self.list_switch(middle, other, exact)
        elif form == 9:
            # Attributes of the instance, which a list's conversion never
            # consults.
            for name in {r.pick(IGNORED_ATTRIBUTES) for _ in range(1 + r.below(3))}:
                setattr(other, name, raises_when_called(KeyboardInterrupt))
        elif form == 10:
            exact.reverse()
            for switches in self.leaf_switches.values():
                for switch in switches:
                    switch.placements = [(p, len(exact) - 1 - k if p is exact else k)
                                         for p, k in switch.placements]
        referenced = any(item is other for item in other_items)
        if form in (4, 5, 6) and not referenced and all(
                type(item) is int and 0 <= item <= 255 for item in other_items):
            # Bytes are sequences of small ints to the conversion.
            return exact, [bytes, bytearray, lambda b: memoryview(bytes(b))][form - 4](other_items)
        if form == 6 and not referenced and len(other_items) == 1 and type(other_items[0]) is int:
            return exact, range(other_items[0], other_items[0] + 1)
        return exact, other

    def list_switch(self, middle, other, exact):
        r = self.r
        target = r.pick([middle, type(other)])
        choice = r.below(4)
        if choice == 0:
            switch = Switch(target, "__iter__", lambda self: list.__reversed__(self),
                            update=lambda on: exact.reverse())
        elif choice == 1:
            switch = Switch(target, r.pick(["__len__", "__getitem__", "keys"]),
                            lambda self, *args: 0)
        elif choice == 2:
            switch = Switch(target, "__index__", lambda self: 7, after=7, before=exact)
        else:
            switch = Switch(target, "__float__", lambda self: 2.5, after=2.5, before=exact)
        self.add_switch(switch, other)

    def dict_switch(self, middle, other, exact):
        r = self.r
        target = r.pick([middle, type(other)])
        choice = r.below(5)
        if choice == 0:
            switch = Switch(target, "keys", lambda self: list(reversed(dict.keys(self))),
                            update=lambda on: reversed_in_place(exact))
        elif choice == 1:
            saved = {}

            def nulled(on):
                if on:
                    saved.update(exact)
                    for key in exact:
                        exact[key] = None
                else:
                    exact.update(saved)

            switch = Switch(target, "__getitem__", lambda self, key: None, update=nulled)
        elif choice == 2:
            switch = Switch(target, r.pick(["__iter__", "__len__", "__contains__", "items"]),
                            lambda self, *args: iter(()))
        elif choice == 3:
            switch = Switch(target, "__float__", lambda self: 2.5, after=2.5, before=exact)
        else:
            switch = Switch(target, "__index__", lambda self: 7, after=7, before=exact)
        self.add_switch(switch, other)

    def mapping(self, depth):
        r = self.r
        size = r.below(MAX_SIZE)
        form = r.below(13) if r.chance(2) else 0
        exact = {}
        if form == 10:
            middle, cls = switch_class(dict, "SwitchedDict")
            other_entries = cls()
        else:
            other_entries = {
                1: Dict, 4: collections.OrderedDict, 5: collections.OrderedDict,
                6: lambda: collections.defaultdict(r.pick([None, list, int])),
                7: collections.Counter,
                8: lambda: r.pick([Dict, collections.OrderedDict, collections.Counter])(),
                9: lambda: r.pick([Dict, collections.OrderedDict, collections.Counter])(),
                11: collections.OrderedDict, 12: ReversedKeys,
            }.get(form, dict)()
        other = {2: Map, 3: RepeatingMap}.get(form, lambda entries: entries)(other_entries)
        self.open.append((exact, other))
        for _ in range(size):
            key = self.key()
            e, o = self.value(depth + 1)
            self.unplace(exact, key)
            exact[key] = e
            other_entries[Str(key) if r.chance(4) else key] = o
            self.place(exact, key, o)
        if self.hostile and not self.cycles and r.chance(8):
            self.mutates = True
            other_entries[self.key()] = Mutator(other_entries, r.below(4))
        self.open.pop()
        if form == 5 and other:
            # An OrderedDict converts in its own order, which need not be
            # that of its table.
            for _ in range(1 + r.below(3)):
                other.move_to_end(r.pick(list(other)), last=r.below(2) == 0)
            self.reorder(exact, [str(key) for key in other if key in exact])
        elif form == 8:
            # A `keys` of the instance's own, which the conversion calls.
            other_keys, exact_keys = list(dict.keys(other)), list(exact)
            order = r.pick([
                lambda n: list(reversed(range(n))),
                lambda n: list(range(n))[1:],
                lambda n: list(range(n)) * 2,
                lambda n: list(range(n))[::2] + list(range(n))[1::2],
            ])(len(exact_keys))
            chosen = [other_keys[i] for i in order]
            touch = self.touching() if not self.hostile and r.chance(3) else None
            if touch is not None:
                # It also changes data that converting in order has read
                # before it, or will read after.
                other.keys = lambda: touch() or chosen
            else:
                other.keys = r.pick([lambda: chosen, lambda: tuple(chosen), lambda: iter(chosen)])
            self.reorder(exact, [exact_keys[i] for i in order])
        elif form == 9:
            for name in {r.pick(IGNORED_ATTRIBUTES) for _ in range(1 + r.below(3))}:
                setattr(other, name, raises_when_called(KeyboardInterrupt))
            if r.chance(2):
                # Looking `keys` up in the instance's dict compares it with
                # this key, which runs code (and may change other data).
                other.__dict__[self.equal_runs_code("keys")] = raises_when_called(KeyboardInterrupt)
        elif form == 10:
            self.dict_switch(middle, other, exact)
        elif form == 11:
            # An OrderedDict out of step with its table: a key of the table
            # that its order does not list, which the conversion never sees;
            # or one that it lists and the table no longer has.
            if other and r.below(2):
                self.diverges = True
                dict.__delitem__(other, r.pick(list(dict.keys(other))))
            else:
                dict.__setitem__(other, "\u2603out of step", r.pick([0, [], Int(1)]))
        elif form == 12:
            reversed_in_place(exact)
        return exact, other

    def equal_runs_code(self, text):
        """A str subclass of the given text that equals no str: comparing
        it, as a lookup of a name among keys of the same hash does, runs its
        `__eq__`, which also changes other data now and then."""
        key = EqualRunsCode(text)
        key.hook = (self.touching() if not self.hostile and self.r.chance(2) else None) or (lambda: None)
        return key

    def touching(self):
        """A function that changes one container of the twin's side (a plain
        list or dict, made or still being filled: one that contains the hook
        too), and a reset that puts it back as it was before the first call;
        None where there is none. The data has no exact twin then."""
        r = self.r
        targets = [other for _, other in self.made + self.open if type(other) in (list, dict)]
        if not targets:
            return None
        target = r.pick(targets)
        self.touched.append(target)
        self.diverges = True
        new = r.pick([lambda: "touched", lambda: [], lambda: {"k": 1}, lambda: {1, 2}, lambda: 2**70])
        # Or it empties the container (what a walk over its items holds may
        # go then).
        empties = r.chance(3)
        # Taken by the first reset, once the data is complete.
        saved = []
        if type(target) is list:
            position = r.below(len(target) + 2)

            def touch():
                if not CALLING:
                    return
                if empties:
                    list.clear(target)
                elif position < len(target):
                    list.__setitem__(target, position, new())
                else:
                    list.append(target, new())

            def reset():
                if saved:
                    list.__setitem__(target, slice(None), saved[0])
                else:
                    saved.append(list.copy(target))
        else:
            key = r.pick(list(target) + [self.key()])

            def touch():
                if CALLING:
                    if empties:
                        dict.clear(target)
                    else:
                        dict.__setitem__(target, key, new())

            def reset():
                if saved:
                    dict.clear(target)
                    dict.update(target, saved[0])
                else:
                    saved.append(dict.copy(target))
        self.resets.append(reset)
        return touch

    @staticmethod
    def reorder(exact, keys):
        """`exact` with these keys in this order (a repeated key keeps its
        first place), in place: it may be in a cycle already."""
        items = [(key, exact[key]) for key in keys]
        exact.clear()
        for key, value in items:
            exact[key] = value

    def big(self):
        """A chain of one-element containers, at the depths where reading in
        place, the recursion limit and the native stack change their minds;
        one container with many more entries than the others; or a value
        made of one container shared over and over, twice at every level."""
        r = self.r
        choice = r.below(4)
        if choice == 3:
            exact, other = self.value(MAX_DEPTH)
            for _ in range(r.pick([2, 5, 8, 11])):
                step = r.below(5)
                if step == 0:
                    exact, other = [exact, exact], [other, other]
                elif step == 1:
                    exact, other = (exact, exact), NAMEDTUPLES[2](other, other)
                elif step == 2:
                    exact, other = {"a": exact, "b": exact}, collections.OrderedDict(a=other, b=other)
                elif step == 3:
                    exact, other = {"b": exact, "a": exact}, Dict(b=other, a=other)
                else:
                    exact, other = [exact, exact], List([other, other])
            return exact, other
        if choice == 2:
            size = r.pick([16, 17, 100, 300])
            if r.below(2):
                return [*range(size)], [*range(size)]
            entries = {f"k{i}": i for i in range(size)}
            return entries, r.pick([dict, Dict, Map, collections.OrderedDict, collections.Counter])(entries)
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
            lambda: self.raising_twin(pair),
        ])()

    def reordered(self, ordered):
        if ordered:
            ordered.move_to_end(next(iter(ordered)))
        return ordered

    def raising_twin(self, pair):
        """An object whose conversion calls a hook that raises on purpose."""
        r = self.r
        kind = r.pick(ON_PURPOSE)
        exact = pair[0]
        items = list(exact) if isinstance(exact, (list, tuple)) else [exact]
        entries = exact if isinstance(exact, dict) else {"a": exact}
        number = exact if type(exact) in (int, float) else 1
        text = exact if type(exact) is str else "a"
        ordered = lambda: collections.OrderedDict(entries)  # noqa: E731
        return r.pick([
            lambda: raising(Holder, "__index__", kind)(number),
            lambda: raising(Holder, "__float__", kind)(number),
            lambda: numpy_raising(kind)(number),
            lambda: ClassOnPurpose(kind),
            # An int beyond 64 bits reaches the float test, and its __float__.
            lambda: raising(Int, "__float__", kind)(2**64 + r.below(256)),
            lambda: raising(Str, "__index__", kind)(text),
            lambda: raising(Str, "__float__", kind)(text),
            lambda: raising(Float, "__index__", kind)(1.5),
            lambda: raising(List, "__iter__", kind)(items),
            lambda: raising(List, "__len__", kind)(items),
            lambda: raising(Tuple, "__iter__", kind)(items),
            lambda: raising(Registered, "__len__", kind)(items),
            lambda: raising(Registered, "__iter__", kind)(items),
            lambda: raising(Seq, "__getitem__", kind)(items),
            lambda: raising(Dict, "keys", kind)(entries),
            lambda: raising(Dict, "__getitem__", kind)(entries),
            lambda: raising(Map, "keys", kind)(entries),
            lambda: raising(Map, "__getitem__", kind)(entries),
            lambda: raising(collections.OrderedDict, "keys", kind)(entries),
            lambda: raising(collections.OrderedDict, "__getitem__", kind)(entries),
            lambda: self.with_attribute(r.pick([Dict, collections.Counter])(entries), "keys", kind),
            lambda: self.with_attribute(self.reordered(ordered()), "keys", kind),
            lambda: meta_class(RaisingModule, int, "MetaInt", "_raises", kind)(number if type(number) is int else 1),
            lambda: meta_class(RaisingModule, str, "MetaStr", "_raises", kind)(text),
            lambda: meta_class(RaisingModule, list, "MetaList", "_raises", kind)(items),
            lambda: meta_class(RaisingModule, dict, "MetaDict", "_raises", kind)(entries),
            lambda: meta_class(RaisingModule, Index, "MetaIndex", "_raises", kind)(number),
        ])()

    @staticmethod
    def with_attribute(obj, name, kind):
        setattr(obj, name, raises_when_called(kind))
        return obj

    def bindings(self):
        """Exact bindings, their disguise as a bindings argument (a dict or a
        dict subclass) and their disguise as a value (any mapping)."""
        r = self.r
        exact, entries = {}, {}
        for _ in range(r.below(MAX_SIZE)):
            key = self.key()
            e, o = self.value(1)
            self.unplace(exact, key)
            exact[key] = e
            entries[Str(key) if r.chance(4) else key] = o
            self.place(exact, key, o)
        # The entries of a dict subclass are read from its table, in the
        # table's order, whatever its own order or methods say.
        as_bindings = r.pick([lambda: entries, lambda: Dict(entries), lambda: BindingsDict(entries),
                              lambda: self.reordered(collections.OrderedDict(entries)),
                              lambda: collections.defaultdict(list, entries),
                              lambda: collections.Counter(entries), lambda: ReversedKeys(entries)])()
        if self.hostile and r.chance(6):
            self.mutates = True
            dict.__setitem__(as_bindings, self.key(), Mutator(as_bindings, r.below(4)))
        as_value = r.pick([lambda: entries, lambda: Dict(entries), lambda: Map(entries)])()
        if self.hostile and r.chance(6):
            as_bindings = r.pick([lambda: Map(entries), lambda: [entries], lambda: None,
                                  lambda: {**entries, 1: 2}, lambda: {**entries, Str("\ud800"): 1}])()
        return exact, as_bindings, as_value
