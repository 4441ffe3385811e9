"""Patterns of `matches`: a pattern written in the expression behaves as the
same pattern from the bindings, its failure is raised by the call, and
hostile patterns up to the length limit end with a result or a ValueError."""

import os

import pytest

from vextil import Exp

TOO_LARGE = "Invalid regex pattern: 'Compiled regex exceeds size limit of 8388608 bytes.'"


def literal(pattern):
    return "'" + pattern.replace("\\", "\\\\").replace("'", "\\'") + "'"


def outcome(rule, bindings):
    try:
        return rule.eval(bindings)
    except Exception as e:  # noqa: BLE001 - the class and text are compared
        return (type(e), str(e))


# (pattern, text, expected): Unicode-aware shorthands, their negations and
# case folding, on non-ASCII text.
CASES = [
    (r"^\w+$", "héllo_1", True),
    (r"^\w$", "\u0301", True),
    (r"^\W$", "é", False),
    (r"^\W$", "-", True),
    (r"^[^\W\d]+$", "é\u0663", False),
    (r"^[^\W\d]+$", "éa", True),
    (r"^[\w-]+$", "a-é", True),
    (r"(?i)^\w+$", "ǅK\u212a", True),
    (r"(?i)^[^\W]$", "\u212a", True),
    (r"^\d+$", "\u0663\u0664", True),
    (r"^\D$", "\u0663", False),
    (r"^\s$", "\u3000", True),
    (r"^[\S]$", "\u3000", False),
    (r"^[\s\d]+$", " \u0663\u2028", True),
    (r"^a?a?b$", "ab", True),
    (r"^[[:alpha:][:x]+$", "ab:[x", True),
    ("", "", True),
    ("^b", "abc", False),
]


@pytest.mark.parametrize("pattern,text,expected", CASES)
def test_literal_patterns_match_as_patterns_from_bindings(pattern, text, expected):
    written = Exp(f"matches(t, {literal(pattern)})")
    from_data = Exp("matches(t, p)")
    for _ in range(2):
        assert written.eval({"t": text}) is expected
        assert from_data.eval({"t": text, "p": pattern}) is expected


@pytest.mark.parametrize("pattern", ["(", "[a", r"\p{Foo}", "a**", r"(?P<n\d>x)", r"\w{1001}",
                                     r"[\W--!]", "[" + "[:" * 50, r"\w" * 4000])
def test_literal_pattern_failures_read_as_from_bindings(pattern):
    written = Exp(f"matches(t, {literal(pattern)})")
    from_data = Exp("matches(t, p)")
    expected = outcome(from_data, {"t": "x", "p": pattern})
    assert expected[0] is ValueError and expected[1].startswith("Invalid regex pattern: '")
    for _ in range(2):
        assert outcome(written, {"t": "x"}) == expected


def test_literal_pattern_failures_are_raised_by_the_call_in_order():
    rule = Exp("matches(x, '(')")  # building it raises nothing
    assert outcome(rule, {"x": "a"}) == (
        ValueError, "Invalid regex pattern: 'regex parse error:\n    (\nerror: missing ): ('")
    # The arguments first, then the count and kinds, and only then the pattern.
    assert outcome(rule, {}) == (NameError, "Variable not found: x")
    assert outcome(rule, {"x": 1}) == (TypeError, "Expected a string as the first argument, got: 'int'")
    three = Exp("matches(x, '(', y)")
    assert outcome(three, {"x": "a"}) == (NameError, "Variable not found: y")
    assert outcome(three, {"x": "a", "y": 1}) == (ValueError, "Expected 2 arguments, got 3")
    # A call that does not run raises nothing.
    assert Exp("x || matches(x, '(')").eval({"x": "a"}) == "a"
    assert Exp("matches(x, '(')") == Exp("matches(x, '(')")


def test_many_literal_patterns_in_one_rule():
    rule = Exp(" || ".join(f"matches(s, '^k{n}$')" for n in range(100)))
    assert rule.eval({"s": "k57"}) is True
    assert rule.eval({"s": "k100"}) is False


# Patterns that RE2 alone takes minutes or gigabytes to refuse, at a size a
# request carries and just under the length limit: (unit, prefix, suffix,
# whether it compiles at 32 KB, at the limit).
FAMILIES = [
    ("[:", "", "", False, False),
    ("[:", "[", "a]", True, True),
    (r"\w", "", "", False, False),
    (r"[\w]", "", "", False, False),
    (r"[^\W]", "", "", False, False),
    (r"(?i)\w", "", "", False, False),
    (r"\pL", "", "", False, False),
    (r"\d", "", "", False, False),
    ("a{1000}", "", "", False, False),
    ("a?", "", "", True, False),
]


def test_hostile_patterns_end_with_a_result_or_their_error(isolated):
    # In a fresh interpreter, so that a regression ends this test, not the run.
    done = isolated(f"""
        from vextil import Exp
        rule = Exp("matches(s, p)")
        for unit, prefix, suffix, at_32k, at_limit in {FAMILIES!r}:
            for size, compiles in ((32 * 1024, at_32k), (512 * 1024 - 1, at_limit)):
                pattern = prefix + unit * ((size - len(prefix) - len(suffix)) // len(unit)) + suffix
                try:
                    rule.eval({{"s": "", "p": pattern}})
                    got = True
                except ValueError as e:
                    got = False
                    text = str(e)
                    if unit == "[:" and not prefix:
                        assert text.startswith("Invalid regex pattern: 'regex parse error:"), text[:80]
                    else:
                        assert text == {TOO_LARGE!r}, (unit, size, text[:80])
                assert got == compiles, (unit, size)
        print("ok")
    """, timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


# A pattern from the bindings is known again by its str object, which the
# call keeps alive, so that its bytes are not read again: the answers stay
# exact when a pattern's str dies and another of the same length, with other
# bytes, takes its address.
@pytest.mark.parametrize("stem", ["^x", "^é"])
def test_patterns_from_bindings_stay_exact_when_their_str_is_replaced(stem):
    rule = Exp("matches(s, p)")
    nested = Exp("matches(r.s, r.p[0])")
    addresses = set()
    for n in range(300):
        pattern = stem + str(100000 + n) + "$"  # a new str of the same length each time
        text = pattern[1:-1]
        addresses.add(id(pattern))
        assert rule.eval({"s": text, "p": pattern}) is True
        assert rule.eval({"s": stem[1:] + str(100000 + (n + 1) % 300), "p": pattern}) is False
        assert nested.eval({"r": {"s": text, "p": [pattern]}}) is True
        del pattern
    # Under AddressSanitizer freed memory is held back, so no address comes
    # again; a use of a dead str would be reported there instead.
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        assert len(addresses) < 300, "no address was taken again: the case is not exercised"


def test_patterns_from_bindings_of_every_origin_answer_alike():
    class Text(str):
        pass

    rule = Exp("matches(s, p)")
    for pattern in [r"^\d+$", Text(r"^\d+$"), "".join([r"^\d", "+$"])]:
        for _ in range(3):
            assert rule.eval({"s": "\u0663\u0664", "p": pattern}) is True
            assert rule.eval({"s": "x", "p": pattern}) is False
    built = Exp("matches(s, replace(p, 'X', 'd'))")
    assert built.eval({"s": "12", "p": r"^\X+$"}) is True
    assert built.eval({"s": "12", "p": r"^\X$"}) is False
    # A pattern that fails is reported by each call, the kept one left as is.
    assert rule.eval({"s": "1", "p": r"^\d$"}) is True
    with pytest.raises(ValueError, match="missing "):
        rule.eval({"s": "1", "p": "("})
    assert rule.eval({"s": "1", "p": r"^\d$"}) is True


def test_a_kept_pattern_keeps_only_its_last_str_alive():
    import gc
    import sys

    rule = Exp("matches(s, p)")
    pattern = "".join(["^kept", "$"])
    before = sys.getrefcount(pattern)
    rule.eval({"s": "kept", "p": pattern})
    assert sys.getrefcount(pattern) == before + 1
    rule.eval({"s": "kept", "p": "".join(["^other", "$"])})
    assert sys.getrefcount(pattern) == before
    held = "".join(["^held", "$"])
    rule.eval({"s": "held", "p": held})
    del rule
    gc.collect()
    assert sys.getrefcount(held) == before
