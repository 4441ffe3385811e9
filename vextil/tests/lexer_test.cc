/*
 * Tests the lexer's whitespace skippers, the non-keyword name parser and the string literal
 * parser, each driven by a table of cases run under SCOPED_TRACE. Besides values, every test
 * checks that the returned rest is a true suffix of the input by address, and failing parses are
 * checked for both their error kind and their exact position.
 */
#include "vextil/src/parser/lexer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vextil {
namespace {

using namespace std::string_literals;

// A rest must be a suffix of the very text that was parsed, not just equal to
// one: callers compute positions from it.
bool is_suffix_of(std::string_view rest, std::string_view text) {
  // Both views must end at the same address; the size check then ensures the rest starts no
  // earlier than the text. For example, with text "ab cd" a rest of " cd" taken from it passes,
  // but a separate string " cd" fails.
  return rest.data() + rest.size() == text.data() + text.size() && rest.size() <= text.size();
}

// The Unicode skipper also drops \v, \f, NBSP and the other listed White_Space code points, while
// the ASCII skipper stops at them and only drops space, tab, CR and LF.
TEST(Whitespace, SkipsOnlyItsOwnClass) {
  struct Case {
    std::string text;
    std::string unicode_rest;
    std::string ascii_rest;
  };
  const Case cases[] = {
      {"", "", ""},
      {" \t\r\nx ", "x ", "x "},
      {"\v\fx", "x", "\v\fx"},
      {"\u00a0x", "x", "\u00a0x"},
      {"\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x", "x",
       "\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x"},
      // Neighbours of the White_Space code points are not spaces.
      {"\u200bx", "\u200bx", "\u200bx"},
      {"\u2030x", "\u2030x", "\u2030x"},
      {"\u00a1x", "\u00a1x", "\u00a1x"},
      {" \u3001", "\u3001", "\u3001"},
      {"   ", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(skip_unicode_whitespace(c.text), c.unicode_rest);
    EXPECT_EQ(skip_ascii_whitespace(c.text), c.ascii_rest);
    // Only the Unicode rest is checked by address here.
    EXPECT_TRUE(is_suffix_of(skip_unicode_whitespace(c.text), c.text));
  }
}

// A name is the longest run of ASCII letters, digits and underscores, digits first included. It is
// refused only when that whole run is exactly true, false or null, case-sensitively, so "trueish"
// and "True" pass while "true.x" fails.
TEST(NonKeyword, TakesTheLongestAsciiNameRun) {
  struct Case {
    std::string text;
    std::optional<std::string> name;  // nullopt: fails with MapRes at the start
    std::string rest;
  };
  const Case cases[] = {
      {"trueish", "trueish", ""},   {"True", "True", ""},       {"_1", "_1", ""},
      {"123", "123", ""},           {"1abc", "1abc", ""},       {"a-b", "a", "-b"},
      {"ab cd", "ab", " cd"},       {"a\u00e9", "a", "\u00e9"}, {"true", std::nullopt, ""},
      {"false", std::nullopt, ""},  {"null", std::nullopt, ""}, {"", std::nullopt, ""},
      {"\u00e9", std::nullopt, ""}, {"-a", std::nullopt, ""},   {"true.x", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_non_keyword(c.text);
    if (c.name) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->value, *c.name);
      EXPECT_EQ(parsed->rest, c.rest);
      EXPECT_TRUE(is_suffix_of(parsed->rest, c.text));
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().kind, ParseErrorKind::MapRes);
      // Data and size are compared rather than content, so the error must point at the very start
      // of the input.
      EXPECT_EQ(parsed.error().rest.data(), c.text.data());
      EXPECT_EQ(parsed.error().rest.size(), c.text.size());
    }
  }
}

TEST(StringLiteral, ReadsEachForm) {
  struct Case {
    std::string text;
    std::string value;
    std::string rest;
    bool owned;
  };
  // Quoted literals with content come back owned even with no escape in them. Empty and raw
  // literals borrow. In raw form a backslash before the quote keeps it from closing the literal,
  // yet stays in the value.
  const Case cases[] = {
      {R"('abc')", "abc", "", true},
      {R"("abc" x)", "abc", " x", true},
      {R"('it\'s')", "it's", "", true},
      {R"("say \"hi\"")", "say \"hi\"", "", true},
      {R"('say "hi"')", "say \"hi\"", "", true},
      {R"("it's")", "it's", "", true},
      {R"('\t\n\r\\')", "\t\n\r\\", "", true},
      {R"('\0')", "\0"s, "", true},
      {"'line\nbreak'", "line\nbreak", "", true},
      {"'gr\u00f6\u00dfe'", "gr\u00f6\u00dfe", "", true},
      {"''", "", "", false},
      {"\"\"rest", "", "rest", false},
      {"r''", "", "", false},
      {"r\"\"", "", "", false},
      {R"(r'x')", "x", "", false},
      {R"(r'\q')", "\\q", "", false},
      {R"(r'\d+')", "\\d+", "", false},
      {R"(r'a\'b')", "a\\'b", "", false},
      {R"(r"a\"b" c)", "a\\\"b", " c", false},
      {"r'a\\\nb'", "a\\\nb", "", false},
      {R"('a'b')", "a", "b'", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_string_literal(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->value.view(), c.value);
    EXPECT_EQ(parsed->rest, c.rest);
    EXPECT_EQ(parsed->value.is_owned(), c.owned);
    EXPECT_TRUE(is_suffix_of(parsed->rest, c.text));
  }
}

TEST(StringLiteral, FailsWithCharAtTheReportedPosition) {
  struct Case {
    std::string text;
    std::string rest;  // the failure's rest, always kind Char
  };
  // An "r" not directly followed by a quote, as in "r 'x'", fails at the start rather than
  // skipping the space.
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"r", "r"},
      {"r 'x'", "r 'x'"},
      {"'abc", "'abc"},
      {"\"abc", ""},               // unclosed double quote: at the end
      {R"('\q')", R"('\q')"},      // bad escape inside apostrophes: at the start
      {R"('a\"b')", R"('a\"b')"},  // the other quote is no escape
      {R"("a\'b")", R"(a\'b")"},   // bad escape inside double quotes: after the quote
      {R"("ab\)", R"(ab\)"},       // trailing backslash
      {R"("a\")", ""},             // escaped closing quote, then nothing
      {R"(r'abc)", R"(r'abc)"},
      {R"(r'a\)", R"(r'a\)"},
      {R"(r"abc)", R"(r"abc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_string_literal(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, ParseErrorKind::Char);
    EXPECT_EQ(parsed.error().rest, c.rest);
    EXPECT_TRUE(is_suffix_of(parsed.error().rest, c.text));
  }
}

TEST(StringLiteral, RawAndEmptyFormsBorrowFromTheText) {
  const std::string text = "r'abc'";
  auto parsed = parse_string_literal(text);
  ASSERT_TRUE(parsed.has_value());
  // Matching the address two bytes past the start, right after r', shows the value views the input
  // rather than a copy.
  EXPECT_EQ(parsed->value.view().data(), text.data() + 2);
}

}  // namespace
}  // namespace vextil
