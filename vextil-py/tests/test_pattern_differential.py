"""Patterns of `matches` against RE2 itself, given the pattern as written.

Before RE2 sees a pattern, the module rewrites it (Unicode-aware shorthands,
empty groups that keep repetitions apart, escapes inside brackets). Whatever
the rewrite does, the module must answer as RE2 answers for the pattern as
written: the same match, the same verdict on whether it compiles, the same
reason when it does not. RE2 here is google-re2 built against the system's
libre2, the library that the module links, compiled with the module's
options. The texts are ASCII without the vertical tab, where RE2's ASCII
shorthands and the module's Unicode ones agree.
"""

import re

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

from vextil import Exp

try:
    import re2
except ImportError as e:  # pragma: no cover - a broken install must fail, not skip
    re2 = None
    RE2_MISSING = f"google-re2 is not installed ({e}); .ci/run installs it"

TOO_LARGE = "Invalid regex pattern: 'Compiled regex exceeds size limit of 8388608 bytes.'"
LENGTH_LIMIT = 512 * 1024
RULE = Exp("matches(s, p)")
TEXTS = ["", "a", "aa", "aaaa", "aAbB", "ab ab", "_1-", "x\ny", "[:a]", "k{2}"]


@pytest.fixture(scope="module")
def written():
    if re2 is None:
        pytest.fail(RE2_MISSING)
    options = re2.Options()
    # As the module compiles: UTF-8, nothing logged, its memory budget.
    options.max_mem = 8 << 20
    options.log_errors = False

    def outcome(pattern, texts=TEXTS):
        try:
            compiled = re2.compile(pattern, options)
        except re2.error as e:
            reason = e.args[0]
            reason = reason.decode() if isinstance(reason, bytes) else reason
            if reason == "pattern too large - compile failed":
                return TOO_LARGE
            return f"Invalid regex pattern: 'regex parse error:\n    {pattern}\nerror: {reason}'"
        return [compiled.search(t) is not None for t in texts]

    return outcome


def ours(pattern, texts=TEXTS):
    try:
        return [RULE.eval({"s": t, "p": pattern}) for t in texts]
    except ValueError as e:
        return str(e)


# Rows where the rewrite once changed the meaning or the verdict: a token
# that adds nothing (a flags group, an empty \Q\E) between a repetition and
# a further repetition operator, which then applies to the repetition.
FIXED = [
    "^a?(?i)*$",
    r"^a?\Q\E*$",
    "^a{1,2}(?i){2}$",
    "a{0,500}(?i){3}",
    r"S{1,3}(?m)?",
    r"\W{1,3}\Q\E{0,1}i?",
    "^a??(?s)+$",
    "^a{0,2}(?)(?-m)*?$",
    r"^a?(?i)\Q\E(?s){2}$",
    r"^a{2,3}\Q\E\Q\E{2}$",
    "^a?(?i){$",
    "^a?(?i){2$",
    "^a?(?i){,2}$",
    r"^a?\Q\E?$",
    r"^a?\Qb\E?$",
    "^a?(?i)|b$",
    "^(a?(?i))*$",
    "^a?(?i:)*$",
    "^a?(?:)*$",
    "a?(?z)*",
    "a?(?-)*",
    "a?(?i",
    # Operators without an operand, stacked, or on a repetition.
    "*",
    "a|*",
    "(*)",
    "(?i)*",
    r"\Q\E?",
    "a**",
    "a*?*",
    "a{2}*",
    "a*{2}",
    "a{2}{3}",
    "a{2}?{3}",
    "a??",
    "a{2}?",
    "a{1001}",
    "a{2,1}",
    "(a{10}){101}",
    "(?:a{0,500}(?i)){3}",
    # A "{" that is no counted repetition.
    "a{",
    "a{,2}",
    "a{02}",
    "a?{x}",
    # Shorthands and classes around repetitions and flags.
    r"^\d?(?i)*\w$",
    r"[\s-a]?(?s)*",
    r"^[^\W_]{1,2}(?i){2}$",
    r"\pL?(?i)*",
    "[[:alpha:]]?(?i)*",
    "[[:a]?(?i)*",
]


@pytest.mark.parametrize("pattern", FIXED)
def test_fixed_rows_answer_as_re2_does_for_the_pattern_as_written(written, pattern):
    assert ours(pattern) == written(pattern)


def test_rows_that_the_rewrite_once_broke():
    assert ours("^a?(?i)*$", ["aa"]) == [True]
    assert ours(r"^a?\Q\E*$", ["aa"]) == [True]
    assert ours("^a{1,2}(?i){2}$", ["aaaa"]) == [True]
    assert ours("a{0,500}(?i){3}", [""]) == (
        "Invalid regex pattern: 'regex parse error:\n    a{0,500}(?i){3}\n"
        "error: invalid repetition size: {3}'")


@pytest.mark.parametrize("tail", ["(", "[a", "a**", r"\p{Foo}", "a{1001}", "\\"])
def test_long_patterns_with_a_syntax_error_report_it(written, tail):
    pattern = "a" * LENGTH_LIMIT + tail
    expected = written(pattern, [""])
    assert isinstance(expected, str) and "regex parse error" in expected
    assert ours(pattern, [""]) == expected


def test_long_patterns_without_one_are_too_large():
    assert ours("a" * (LENGTH_LIMIT + 1), [""]) == TOO_LARGE
    assert ours("(?:" + "ab|" * (LENGTH_LIMIT // 3) + "c){2}", [""]) == TOO_LARGE


# A repetition of a group of more than a million of RE2's nodes, beyond the
# length limit: RE2's own check of nested counts gives up there (writing to
# standard error for each node left), so the module checks the counts
# itself. (pattern, RE2's reason, or None where the pattern only is too long)
# H stands for the group.
HUGE_CASES = [
    ("H{2}", None),
    ("H{2}?x", None),
    ("H{0,2}(?i)*", None),
    ("(?:H{600}?){1}", None),
    ("H{2}*", "bad repetition operator: {2}*"),
    ("H{2}?{3}?", "bad repetition operator: {2}?{3}?"),
    ("(?:a{501}H){2}", "invalid repetition size: {2}"),
    ("(?:H{600}?){2}", "invalid repetition size: {2}"),
    ("H{2}a{1001}", "invalid repetition size: {1001}"),
    ("a{1001}H{2}*", "invalid repetition size: {1001}"),
    ("a{2,1}H{2}*", "invalid repetition size: {2,1}"),
]


def test_long_groups_under_a_count(isolated):
    done = isolated(f"""
        from vextil import Exp
        rule = Exp("matches(s, p)")
        group = "(?:" + "a*" * 600_000 + ")"
        for shape, reason in {HUGE_CASES!r}:
            pattern = shape.replace("H", group)
            try:
                rule.eval({{"s": "", "p": pattern}})
                print("compiled")
            except ValueError as e:
                text = str(e)
                ok = text == {TOO_LARGE!r} if reason is None else (
                    text.startswith("Invalid regex pattern: 'regex parse error:\\n    " + pattern)
                    and text.endswith("\\nerror: " + reason + "'"))
                print("ok" if ok else shape + ": " + text[-120:])
    """, timeout=300)
    assert done.stderr == ""
    assert done.stdout.split("\n")[:-1] == ["ok"] * len(HUGE_CASES)


# The generator: the pattern syntax that the rewrite reads, in every order.
ATOMS = ["a", "b", "A", "k", ".", "_", "-", ":", r"\d", r"\w", r"\s", r"\D", r"\W", r"\S",
         r"\pL", r"\PN", r"\b", r"\B", "^", "$", r"\.", r"\x61", r"\141", r"\n", r"\\d"]
CLASSES = ["[ab]", "[^a]", r"[\d_]", r"[^\W_]", r"[\s-a]", r"[a\w-b]", r"[\D\s]", r"[^\S]",
           "[[:alpha:]]", "[[:^digit:]a]", "[[:a]", r"[\d-z]", r"[--\d]", "[]a]", "[a-]",
           "[z-a]", r"[a-\d]", "[", r"[\pL\d]"]
QUOTES = [r"\Q\E", r"\Qa\E", r"\Q*\E", r"\Q\d\E", r"\Q", r"\Qa", r"\E"]
FLAGS = ["(?i)", "(?s)", "(?m)", "(?-m)", "(?U)", "(?)", "(?i-s)", "(?-)", "(?z)", "(?i"]
GROUPS = ["(", "(?:", "(?i:", "(?P<n>", "(?P<n", ")", "|"]
COUNTS = ["{0}", "{1}", "{2}", "{3}", "{0,1}", "{1,2}", "{1,3}", "{0,}", "{2,}", "{2,1}",
          "{0,500}", "{2,500}", "{,2}", "{2", "{", "}", "{1001}", "{01}", "{x}"]
OPERATORS = ["*", "+", "?"] + COUNTS

operator = st.tuples(st.sampled_from(OPERATORS), st.sampled_from(["", "?"])).map("".join)
# Tokens that add nothing, as RE2 reads them, or look as if they did.
empty = st.lists(st.sampled_from([r"\Q\E", "(?i)", "(?s)", "(?-m)", "(?)", "(?U)", r"\Q"]),
                 min_size=1, max_size=3).map("".join)
token = st.one_of(
    st.sampled_from(ATOMS), st.sampled_from(CLASSES), st.sampled_from(QUOTES),
    st.sampled_from(FLAGS), st.sampled_from(GROUPS), operator,
    # An operand, an operator, tokens that add nothing and a further operator.
    st.tuples(st.sampled_from(ATOMS + CLASSES + [")"]), operator, empty, operator).map("".join),
)
patterns = st.tuples(st.sampled_from(["", "^"]), st.lists(token, max_size=8).map("".join),
                     st.sampled_from(["", "$"])).map("".join)
ascii_texts = st.lists(st.text("aAbBk_1- \n:[]{}.d", max_size=8), max_size=3)


@settings(max_examples=5000, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(pattern=patterns, extra=ascii_texts)
def test_generated_patterns_answer_as_re2_does(written, pattern, extra):
    texts = TEXTS + extra
    answer, expected = ours(pattern, texts), written(pattern, texts)
    if answer == TOO_LARGE and isinstance(expected, list) and over_budget_by_classes(pattern):
        event("refused by the budget")
        return
    event("compiles" if isinstance(expected, list) else "refused by RE2")
    assert answer == expected


def over_budget_by_classes(pattern):
    """Whether the budget may refuse the pattern where RE2 compiles it as
    written: a Unicode-aware class that the rewrite spells out, under a
    count. The only difference in verdict that is documented."""
    return re.search(r"\\[dDwWsSpP]", pattern) is not None and re.search(r"\{\d", pattern)
