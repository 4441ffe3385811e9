/*
 * Checks the text form that to_text and append_text give engine values, the positional float form
 * that to_text and append_float_text share, when escape_str_for_json returns its input instead of
 * a copy, and that a value nested ten thousand levels deep renders. Each test runs a table of
 * cases built with the support builders and compares exact strings, so a change to spacing,
 * quoting or float digits shows up as a named failing row.
 */
#include "vextil/src/types/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vextil/tests/support/values.h"

namespace vextil {
namespace {

using testing::A;
using testing::B;
using testing::F;
using testing::I;
using testing::KV;
using testing::N;
using testing::O;
using testing::S;

// A top-level string comes out raw, while strings inside arrays and objects are quoted and
// escaped. Object keys print sorted, so "a" comes before "b" even when "b" was given first,
// because O builds through ObjectMap::from_entries. F(1.0) prints as "1".
TEST(TextTest, TextFormOfValues) {
  struct Case {
    Value value;
    std::string expected;
  };
  Case cases[] = {
      {N(), "null"},
      {B(true), "true"},
      {I(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {S("a\"b\\c\nd"), "a\"b\\c\nd"},  // top-level strings are their own text
      {A(), "[]"},
      {O(), "{}"},
      {A(I(1), F(2.5), S("a\"b"), N(), B(true)), "[1, 2.5, \"a\\\"b\", null, true]"},
      {O(KV("b", A(F(1.0))), KV("a", S("x"))), "{\"a\": \"x\", \"b\": [1]}"},
      {A(S("it's")), "[\"it's\"]"},
      {O(KV("k\"\n", I(1))), "{\"k\"\n\": 1}"},  // keys are never escaped
      {A(S("\x08\x1f/\xC3\xA9")), "[\"\x08\x1f/\xC3\xA9\"]"},
      {A(A(S("x"))), "[[\"x\"]]"},
      {O(KV("a", O(KV("b", S("c\n"))))), "{\"a\": {\"b\": \"c\\n\"}}"},
      {A(S("\t\r\\")), "[\"\\t\\r\\\\\"]"},
      {A(A(), O(), O(KV("e", A()))), "[[], {}, {\"e\": []}]"},
  };
  // The value is streamed as the failure message, so a failing row names its input in debug form.
  for (const Case& c : cases) EXPECT_EQ(to_text(c.value), c.expected) << c.value;

  // The prefix checks that append_text adds after existing content instead of replacing it.
  std::string out = "prefix:";
  append_text(A(I(1)), out);
  EXPECT_EQ(out, "prefix:[1]");
}

// The text form never uses an exponent: 1e21 gives 1 and 21 zeros, and 5e-324 gives "0.", 323
// zeros, then 5. Whole floats drop the ".0" that the debug form keeps, and both NaN signs print as
// "NaN".
TEST(TextTest, FloatTextFormIsPositional) {
  struct Case {
    double value;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {nan, "NaN"},
      {-nan, "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
      {3.0, "3"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.001, "0.001"},
      {1e-4, "0.0001"},
      {1e-7, "0.0000001"},
      {1e16, "10000000000000000"},
      {1e21, "1" + std::string(21, '0')},
      {1e300, "1" + std::string(300, '0')},
      {1.2345e20, "123450000000000000000"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {123456789012345.6, "123456789012345.6"},
  };
  // Each case goes through both the value path and append_float_text directly, so the two cannot
  // drift apart.
  for (const Case& c : cases) {
    EXPECT_EQ(to_text(F(c.value)), c.expected) << "for " << c.value;
    std::string out;
    append_float_text(c.value, out);
    EXPECT_EQ(out, c.expected) << "for " << c.value;
  }
}

// Text with nothing to escape comes back borrowed, with the same data pointer and length as the
// input. The third row shows that its non-ASCII bytes, its control byte, the slash and the braces
// all pass unescaped.
TEST(TextTest, EscapeBorrowsWhenNothingChanges) {
  const std::string_view texts[] = {"", "plain", "\xC3\xA9 / \x08 {}"};
  for (std::string_view text : texts) {
    Str s = escape_str_for_json(text);
    EXPECT_FALSE(s.is_owned()) << text;
    EXPECT_EQ(s.view().data(), text.data()) << text;
    EXPECT_EQ(s.view().size(), text.size()) << text;
  }
}

// The last row shows that an embedded NUL byte is carried through and does not end the text early.
TEST(TextTest, EscapeReplacesEachMatch) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"\\", "\\\\"},
      {"\"", "\\\""},
      {"\n\r\t", "\\n\\r\\t"},
      {"'", "'"},  // found by the pattern, written unchanged
      {"it's \"q\"\\end", "it's \\\"q\\\"\\\\end"},
      {"a\nb", "a\\nb"},
      {"\xC3\xA9\"\xC3\xA9", "\xC3\xA9\\\"\xC3\xA9"},
      {std::string("\0\"", 2), std::string("\0\\\"", 3)},
  };
  for (const Case& c : cases) {
    Str s = escape_str_for_json(c.text);
    EXPECT_EQ(s.view(), c.expected) << c.text;
    // Every row holds a match, the single quote included, so each is a copy.
    EXPECT_TRUE(s.is_owned()) << c.text;
  }
}

// Even steps wrap the value in an array and odd steps in {"k": ...}, so the innermost wrapper is
// the array made at i = 0 and the outermost is the object made at i = 9999. The expected text
// therefore opens from i = 9999 down to 0 and closes from i = 0 upward.
TEST(TextTest, DeeplyNestedValues) {
  constexpr int kDepth = 10000;
  Value v = S("x");
  for (int i = 0; i < kDepth; ++i) {
    if (i % 2 == 0) {
      v = A(std::move(v));
    } else {
      ObjectMap m;
      m.insert_or_assign("k", std::move(v));
      v = Value::object(std::move(m));
    }
  }
  // The test passes only if rendering all ten thousand levels completes and matches.
  const std::string text = to_text(v);
  std::string expected;
  for (int i = kDepth - 1; i >= 0; --i) expected += i % 2 == 0 ? "[" : "{\"k\": ";
  expected += "\"x\"";
  for (int i = 0; i < kDepth; ++i) expected += i % 2 == 0 ? "]" : "}";
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace vextil
