"""Turns fuzzer bytes into expression and path texts.

Every choice reads the next byte; once the input is used up every byte reads
as 0, and choice 0 is always the simplest one (a leaf, no further step), so
any input, however short, gives a small finished case. Texts come from a
small grammar of the language (paths, literals, operators, calls of the
fifteen built-ins and of unknown names), now and then with a slice replaced
by arbitrary characters, or straight from the raw bytes.
"""

import struct


class Reader:
    def __init__(self, data: bytes):
        self._data = data
        self._pos = 0

    def byte(self) -> int:
        if self._pos >= len(self._data):
            return 0
        self._pos += 1
        return self._data[self._pos - 1]

    def below(self, n: int) -> int:
        if n <= 1:
            return 0
        if n <= 256:
            return self.byte() % n
        return ((self.byte() << 8) | self.byte()) % n

    def chance(self, n: int) -> bool:
        """True about once in `n`; False once the input is used up."""
        return self.byte() % n == 1

    def pick(self, options):
        return options[self.below(len(options))]

    def raw(self, limit: int) -> bytes:
        size = self.below(limit + 1)
        chunk = self._data[self._pos:self._pos + size]
        self._pos += len(chunk)
        return chunk

    def chars(self, limit: int) -> str:
        return "".join(self.char() for _ in range(self.below(limit + 1)))

    def char(self) -> str:
        b = self.byte()
        if b < len(SPECIAL_CHARS):
            return SPECIAL_CHARS[b]
        return chr(0x20 + (b - len(SPECIAL_CHARS)) % 0x5F)

    def u64(self) -> int:
        return int.from_bytes(bytes(self.byte() for _ in range(8)), "little")

    def f64(self) -> float:
        return struct.unpack("<d", bytes(self.byte() for _ in range(8)))[0]


# Characters that plain ASCII runs would never give: quotes and escapes of
# the language, the two whitespace classes, combining and astral characters,
# and lone surrogates (which no text can be encoded with).
SPECIAL_CHARS = [
    "a", "'", '"', "\\", "\t", "\n", "\r", "\0", "\x0b", "\u00a0", "\u3000",
    "\u200b", "\u2028", "é", "ü", "✓", "😀", "\u0301", "\U0010ffff", "\x7f",
    "{", "}", "[", "]", ".", "0", "\ud800", "\udfff",
]


# --- expression and path texts --------------------------------------------

IDENTIFIERS = ["a", "b", "c", "x", "user", "name", "tags", "k", "_1", "trueish", "r", "n0"]
QUOTED_NAMES = ["'a'", '"b"', "'a.b'", "'ü'", "''", '""', "'1'", "'\\0'", "'it\\'s'",
                '"\\"q\\""', "'true'", "'a[0]'", "' '"]
BAD_NAMES = ["true", "null", "1a", "a b", "é", "'\\q'", "'open"]
INDEXES = ["0", "1", "2", "00", "007", " 1 ", "18446744073709551615", "18446744073709551616",
           "99999999999999999999999", "-1", "1 2"]
INT_LITERALS = ["0", "1", "-1", "36", "18", "007", "-0", "9223372036854775807",
                "-9223372036854775808", "9223372036854775808", "18446744073709551615", "1e5"]
FLOAT_LITERALS = ["2.5", "-0.125", "0.0", "-0.0", "9.5", "1.", "00.5", "36.0",
                  "123456789012345678901234567890.5", "0.1", "1.7976931348623157"]
STRING_LITERALS = ['"a"', "'b'", '"Ada"', '"A"', '"beta"', '"grüße ✓ 😀"', "r'\\d+'", '"{0}-{1}"',
                   '"{{0}}"', '"{0}"', '"{"', '"{5}"', '"aGVsbG8="', '"aGVsbG8"', '"42"', '"1.5"',
                   '","', '""', "''", "'it\\'s'", '"a\\tb"', '"\\0"', 'r"(unclosed"', '"^a"',
                   '"e\u0301"', "r'[\\s-a]'", "r'\\bfoo'", '" 1"', '"-"', '"a,b,,c"', "r''",
                   "'a\"b'", '"\\q"']
FUNCTIONS = ["matches", "len", "startsWith", "endsWith", "contains", "bool", "string", "int",
             "float", "base64Encode", "base64Decode", "replace", "format", "join", "split"]
ARITY = {"matches": 2, "len": 1, "startsWith": 2, "endsWith": 2, "contains": 2, "bool": 1,
         "string": 1, "int": 1, "float": 1, "base64Encode": 1, "base64Decode": 1, "replace": 3,
         "format": 2, "join": 2, "split": 2}
OPERATORS = ["||", "&&", "==", "!=", ">=", "<=", ">", "<"]
SPACES = ["", "", "", " ", "  ", "\t", "\n", "\r\n", "\u00a0", "\u3000", "\x0b", "\u200b"]

# Calls whose result can be much longer than their arguments; nested, they
# grow exponentially, which is the language at work and not a fault.
GROWING_CALLS = ("replace", "format", "join")
MAX_GROWING_CALLS = 3


def evaluation_is_bounded(text: str) -> bool:
    return sum(text.count(name) for name in GROWING_CALLS) <= MAX_GROWING_CALLS


def quote(text: str) -> str:
    escaped = (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
               .replace("\r", "\\r").replace("\t", "\\t").replace("\0", "\\0"))
    return '"' + escaped + '"'


def name_text(r: Reader) -> str:
    kind = r.below(8)
    if kind <= 4:
        return r.pick(IDENTIFIERS)
    if kind <= 6:
        return r.pick(QUOTED_NAMES)
    return r.pick(BAD_NAMES) if r.chance(2) else quote(r.chars(4))


def path_text(r: Reader) -> str:
    parts = []
    for position in range(4):
        if position > 0:
            if not r.chance(2):
                break
            parts.append(r.pick([".", ".", ".", ". ", "..", " ."]))
        parts.append(name_text(r))
        if r.chance(3):
            parts.append("[" + r.pick(SPACES[:5]) + r.pick(INDEXES) + r.pick(SPACES[:5]) + "]")
            if r.chance(4):
                parts.append(r.pick(SPACES))
    return "".join(parts)


def expression_text(r: Reader, depth: int) -> str:
    space = r.pick(SPACES) if r.chance(3) else ""
    kind = r.below(16) if depth > 0 else r.below(6)
    if kind == 0:
        text = path_text(r)
    elif kind == 1:
        text = r.pick(INT_LITERALS)
    elif kind == 2:
        text = r.pick(FLOAT_LITERALS)
    elif kind == 3:
        text = r.pick(STRING_LITERALS) if r.below(3) else quote(r.chars(8))
    elif kind == 4:
        text = r.pick(["true", "false", "null"])
    elif kind == 5:
        text = path_text(r)
    elif kind <= 8:
        name = r.pick(FUNCTIONS) if r.below(8) else r.pick(["foo", "Len", "len ", "matches_"])
        count = ARITY.get(name, 1) if r.below(4) else r.below(5)
        args = [expression_text(r, depth - 1) for _ in range(count)]
        text = name + "(" + ", ".join(args) + ")"
    elif kind <= 11:
        left = expression_text(r, depth - 1)
        text = left + space + r.pick(OPERATORS) + space + expression_text(r, depth - 1)
    elif kind == 12:
        text = "!" + expression_text(r, 0)
    elif kind == 13:
        text = "(" + expression_text(r, depth - 1) + ")"
    elif kind == 14:
        text = "[" + ", ".join(expression_text(r, depth - 1) for _ in range(r.below(4))) + "]"
    else:
        entries = [r.pick(STRING_LITERALS[:8]) + ": " + expression_text(r, depth - 1)
                   for _ in range(r.below(4))]
        text = "{" + ", ".join(entries) + "}"
    return space + text


def mangled(r: Reader, text: str) -> str:
    """The text with one slice replaced by arbitrary characters, now and then."""
    if not text or not r.chance(4):
        return text
    start = r.below(len(text) + 1)
    end = min(len(text), start + r.below(4))
    return text[:start] + r.chars(3) + text[end:]


def raw_text(r: Reader, limit: int) -> str:
    chunk = r.raw(limit)
    # Now and then the undecodable bytes become lone surrogates.
    return chunk.decode("utf-8", "surrogateescape" if r.chance(8) else "replace")


def nested_text(r: Reader) -> str:
    """Brackets around brackets, at and beyond the depth that parsing allows."""
    depth = r.pick([255, 256, 257, 300, 5000])
    opening, closing = r.pick([("(", ")"), ("[", "]"), ("len(", ")"), ('{"k": ', "}"), ("!(", ")")])
    return opening * depth + expression_text(r, 1) + closing * (depth - r.below(2))


def expression_source(r: Reader) -> str:
    if r.chance(3):
        return raw_text(r, 160)
    if r.chance(16):
        return nested_text(r)
    return mangled(r, expression_text(r, 4))


def path_source(r: Reader) -> str:
    if r.chance(4):
        return raw_text(r, 60)
    return mangled(r, path_text(r))
