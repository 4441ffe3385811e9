// The built-in functions, called directly on argument lists and through the
// entries of default_vtable(); both must give the same outcome.

#include "vextil/src/functions/functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vextil/src/functions/table.h"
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
using testing::repeat;
using testing::S;

// The outcome of a call, as text: the debug text of the result, or "!" and
// the shown error.
std::string outcome(const FnResult& result) {
  // The "!" prefix sets a failure apart from a success, whose text in these rows starts with a
  // kind name such as Int( or String(. One string comparison then checks both the value and the
  // exact error message.
  if (result) return result->debug_text();
  return "!" + result.error().to_string();
}

// One case: the outcome text expected when the function is called with args, in order.
struct Row {
  std::string expected;
  std::vector<Value> args;
};

// The fold pushes each value in argument order, so row("Int(2)", x, y) gives args {x, y}. With no
// values args stays empty, which the rows use to reach the argument-count errors.
template <class... Vs>
Row row(std::string expected, Vs... vs) {
  Row r{std::move(expected), {}};
  (r.args.push_back(std::move(vs)), ...);
  return r;
}

// Used only for SCOPED_TRACE labels. Each argument's debug text is appended into the same buffer,
// so a failing row reads like name(arg1, arg2).
std::string describe(const std::vector<Value>& args) {
  std::string out = "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i != 0) out += ", ";
    args[i].debug(out);
  }
  return out + ")";
}

using Body = FnResult (*)(std::span<const Value>);

// Runs every row through the body and through the table entry `name`.
template <std::size_t K>
void check_rows(std::string_view name, Body body, Row (&rows)[K]) {
  // The entry is looked up once per table. If the entry is not synchronous, ASSERT_EQ ends the
  // helper before sync_fn() is dereferenced.
  const FnCallback& entry = default_vtable().at(name);
  ASSERT_EQ(entry.kind(), FnCallback::Kind::Sync);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(name) + describe(r.args));
    // Both calls take the arguments as a span of const values, so the entry sees the same values
    // the body saw.
    EXPECT_EQ(outcome(body(r.args)), r.expected);
    EXPECT_EQ(outcome((*entry.sync_fn())(r.args)), r.expected);
  }
}

// Rows for the entries without a body of their own.
template <std::size_t K>
void check_entry_rows(std::string_view name, Row (&rows)[K]) {
  // Unlike check_rows, this does not assert the entry's kind first, so the named entry must be
  // synchronous before sync_fn() is dereferenced.
  const FnCallback& entry = default_vtable().at(name);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(name) + describe(r.args));
    EXPECT_EQ(outcome((*entry.sync_fn())(r.args)), r.expected);
  }
}

// Shared prefixes of the kind errors from the string functions. Each row appends the quoted kind
// name it expects, such as 'int'.
const std::string kTypeFirst = "!Type Error: Expected a string as the first argument, got: ";
const std::string kTypeSecond = "!Type Error: Expected a string as the second argument, got: ";

TEST(Len, CountsCharactersElementsAndEntries) {
  // Counts are of characters, not bytes: the two-byte é leaves "héllo" at 5, and the four escaped
  // bytes count as one. Arrays count only their top-level elements, so A(I(1), N(), A()) gives 3
  // without looking inside the inner array. Objects count entries.
  Row rows[] = {
      row("Int(5)", S("héllo")),
      row("Int(0)", S("")),
      row("Int(1)", S("\xF0\x9F\x98\x80")),
      row("Int(0)", A()),
      row("Int(3)", A(I(1), N(), A())),
      row("Int(0)", O()),
      row("Int(2)", O(KV("a", S("x")), KV("b", S("y")))),
      row("!Type Error: Expected a string, array, or object, got: 'int'", I(5)),
      row("!Type Error: Expected a string, array, or object, got: 'null'", N()),
      row("!Type Error: Expected a string, array, or object, got: 'float'", F(1.5)),
      row("!Argument Error: Expected 1 arguments, but got 0"),
      // The count is reported before the kinds.
      row("!Argument Error: Expected 1 arguments, but got 2", I(1), I(2)),
  };
  check_rows("len", functions::len, rows);
}

TEST(StartsEndsWith, CompareBytes) {
  // An empty prefix or suffix matches any text, even an empty one, and the comparison is
  // case-sensitive, so "Abc" does not start with "a". When both kinds are wrong only the first
  // argument is reported, and a wrong count is reported before either kind.
  Row starts[] = {
      row("Bool(true)", S("abc"), S("")),
      row("Bool(true)", S(""), S("")),
      row("Bool(true)", S("abc"), S("ab")),
      row("Bool(false)", S("ab"), S("abc")),
      row("Bool(false)", S("Abc"), S("a")),
      row(kTypeFirst + "'int'", I(1), I(2)),
      row(kTypeSecond + "'int'", S("a"), I(2)),
      row("!Argument Error: Expected 2 arguments, but got 1", S("a")),
  };
  check_rows("startsWith", functions::starts_with, starts);
  Row ends[] = {
      row("Bool(true)", S(""), S("")),
      row("Bool(true)", S("abc"), S("bc")),
      row("Bool(false)", S("abc"), S("ab")),
      row("Bool(false)", S("c"), S("abc")),
      row(kTypeFirst + "'array'", A(), S("a")),
      row(kTypeSecond + "'null'", S("a"), N()),
      row("!Argument Error: Expected 2 arguments, but got 3", S("a"), S("a"), S("a")),
  };
  check_rows("endsWith", functions::ends_with, ends);
}

TEST(Contains, StringsArraysAndObjects) {
  // Both kinds are named in argument order, as in ('string', 'int'), whichever one is at fault.
  const std::string type =
      "!Type Error: Expected (string, string), (array, value), or (object, string) arguments, "
      "got: ";
  // Array membership follows the rows' equality: int 2 and float 2.0 differ, NaN is never found,
  // 0.0 finds -0.0, and nested arrays compare element by element. An object matches on its keys
  // only, so its value "x" is not found. An empty string is found in any string.
  Row rows[] = {
      row("Bool(true)", S("abc"), S("")),
      row("Bool(true)", S("abc"), S("bc")),
      row("Bool(false)", S("abc"), S("cb")),
      row("Bool(false)", A(I(1), I(2)), F(2.0)),
      row("Bool(true)", A(I(1), I(2)), I(2)),
      row("Bool(true)", A(N()), N()),
      row("Bool(false)", A(), N()),
      row("Bool(false)", A(F(NAN)), F(NAN)),
      row("Bool(true)", A(F(0.0)), F(-0.0)),
      row("Bool(true)", A(A(I(1), S("a"))), A(I(1), S("a"))),
      row("Bool(true)", O(KV("a", S("x"))), S("a")),
      row("Bool(false)", O(KV("a", S("x"))), S("b")),
      row("Bool(false)", O(KV("a", S("x"))), S("x")),
      row(type + "('object', 'int')", O(KV("a", S("x"))), I(1)),
      row(type + "('string', 'int')", S("abc"), I(1)),
      row(type + "('int', 'int')", I(1), I(1)),
      row(type + "('null', 'string')", N(), S("a")),
      row("!Argument Error: Expected 2 arguments, but got 0"),
  };
  check_rows("contains", functions::contains, rows);
}

TEST(Replace, NonOverlappingFromTheLeft) {
  // Matches are taken from the left without overlap: in "aaa" the first "aa" is replaced and the
  // last "a" kept, giving "ba". An empty needle matches before each character and at the end,
  // counting characters rather than bytes, so "éx" becomes "-é-x-" and an empty text gets the
  // replacement once. The count is checked before any kind.
  Row rows[] = {
      row("String(\"ba\")", S("aaa"), S("aa"), S("b")),
      row("String(\"-a-b-c-\")", S("abc"), S(""), S("-")),
      row("String(\"-é-x-\")", S("éx"), S(""), S("-")),
      row("String(\"x\")", S(""), S(""), S("x")),
      row("String(\"abc\")", S("abc"), S("z"), S("y")),
      row("String(\"aXbXc\")", S("a,b,c"), S(","), S("X")),
      // A replacement is never scanned again.
      row("String(\"aab\")", S("ab"), S("a"), S("aa")),
      row(kTypeFirst + "'int'", I(1), S("a"), S("b")),
      row(kTypeSecond + "'bool'", S("a"), B(true), S("b")),
      row("!Type Error: Expected a string as the third argument, got: 'float'", S("a"), S("a"),
          F(1)),
      row("!Argument Error: Expected 3 arguments, but got 2", S("a"), S("b")),
      row("!Argument Error: Expected 3 arguments, but got 2", I(1), I(2)),
  };
  check_rows("replace", functions::replace, rows);
}

TEST(Split, PiecesBetweenSeparators) {
  // The pieces are one more than the separators found: "a,b,,c" has three commas and gives four
  // pieces, one of them empty. An empty separator matches between characters and at both ends, so
  // "abc" gives five pieces and "" gives two. "xxxa" split on "xx" has one match at the start,
  // leaving "" and "xa".
  Row rows[] = {
      row(R"(Array([String("a"), String("b"), String(""), String("c")]))", S("a,b,,c"), S(",")),
      row(R"(Array([String("a"), String("")]))", S("a,"), S(",")),
      row(R"(Array([String(""), String("a")]))", S(",a"), S(",")),
      row(R"(Array([String("")]))", S(""), S(",")),
      row(R"(Array([String(""), String("a"), String("b"), String("c"), String("")]))", S("abc"),
          S("")),
      row(R"(Array([String(""), String("é"), String("")]))", S("é"), S("")),
      row(R"(Array([String(""), String("")]))", S(""), S("")),
      row(R"(Array([String(""), String("xa")]))", S("xxxa"), S("xx")),
      row(kTypeFirst + "'object'", O(), S(",")),
      row(kTypeSecond + "'int'", S("a"), I(1)),
  };
  check_rows("split", functions::split, rows);
}

// Needles that agree with the text for a long run before they differ. Trying
// the needle at every position compares half of it each time, which for texts
// of megabytes takes minutes; a linear search takes milliseconds. Each text is
// `filler` with `count` copies of the needle between copies of it, and the
// needle occurs nowhere else.
TEST(SubstringSearch, LongRunsShared) {
  // filler surrounds each copy of the needle, and count is the number of copies.
  struct Case {
    std::string filler;
    std::string needle;
    std::size_t count;
  };
  // n is 2^22, so the first filler is 8 MiB of 'a' and its needle is 4 MiB of 'a' plus one 'b'.
  const std::size_t n = std::size_t{1} << 22;
  const Case cases[] = {
      {std::string(2 * n, 'a'), std::string(n, 'a') + "b", 0},
      {std::string(n, 'a'), std::string(n / 2, 'a') + "b", 1},
      {repeat("ab", n), repeat("ab", n / 2) + "c", 0},
      {repeat("ab", n / 2), repeat("ab", n / 4) + "c", 1},
      // Many occurrences, each found after the plain search has given up.
      {std::string(8192, 'a'), std::string(4096, 'a') + "b", 500},
  };
  const FnCallback& contains = default_vtable().at("contains");
  const FnCallback& split = default_vtable().at("split");
  const FnCallback& replace = default_vtable().at("replace");
  for (const Case& c : cases) {
    SCOPED_TRACE("filler of " + std::to_string(c.filler.size()) + " bytes, needle of " +
                 std::to_string(c.needle.size()) + ", " + std::to_string(c.count) + " times");
    // With count 1 the text is filler, needle, filler. With count 0 it is the filler alone, so
    // contains must give false and split must give a single piece.
    const std::string text = repeat(c.filler + c.needle, c.count) + c.filler;
    std::string replaced = c.filler;
    // The expected replace result has "X" in place of each needle, with the filler between the
    // copies.
    for (std::size_t i = 0; i < c.count; ++i) replaced += "X" + c.filler;

    const Value search[] = {S(text), S(c.needle)};
    // Every case uses the same search arguments for contains and split.
    EXPECT_EQ(outcome((*contains.sync_fn())(search)), c.count > 0 ? "Bool(true)" : "Bool(false)");

    const FnResult pieces = (*split.sync_fn())(search);
    ASSERT_TRUE(pieces.has_value());
    const Value::Array& array = *pieces->as_array();
    // ASSERT on the size keeps the loop below from passing on a short result. Each piece is a gap
    // between matches and must equal the filler exactly.
    ASSERT_EQ(array.size(), c.count + 1);
    for (const Value& piece : array) EXPECT_TRUE(piece.as_string()->view() == c.filler);

    const Value replace_args[] = {S(text), S(c.needle), S("X")};
    // replace gets the same text and needle, plus "X" as the replacement.
    const FnResult result = (*replace.sync_fn())(replace_args);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->as_string()->view() == replaced);
  }
}

TEST(Join, TextFormsWithSeparator) {
  // Strings join as their bare text. Numbers, booleans and null join in plain form, while nested
  // arrays and objects join in a form with quoted strings. The float 3.0 joins as "3", though its
  // debug text is Float(3.0). An empty array gives an empty string, and the array is checked
  // before the separator.
  Row rows[] = {
      row("String(\"\")", A(), S("-")),
      row("String(\"a\")", A(S("a")), S(", ")),
      row("String(\"1,a,true,null\")", A(I(1), S("a"), B(true), N()), S(",")),
      row(R"(String("[\"x\"]|2.5"))", A(A(S("x")), F(2.5)), S("|")),
      row(R"(String("{\"k\": \"v\"};3"))", A(O(KV("k", S("v"))), F(3.0)), S(";")),
      row("!Type Error: Expected an array argument, got: 'string'", S("abc"), S(",")),
      row("!Type Error: Expected a string argument, got: 'int'", A(I(1)), I(1)),
      row("!Argument Error: Expected 2 arguments, but got 1", A()),
  };
  check_rows("join", functions::join, rows);
}

TEST(StringAndBool, AcceptEveryKind) {
  // string() of a string gives the text unchanged, without quotes, while a string inside an array
  // is quoted. -0.0 keeps its sign as "-0".
  Row strings[] = {
      row("String(\"abc\")", S("abc")),
      row("String(\"a\\\"b\")", S("a\"b")),
      row("String(\"null\")", N()),
      row("String(\"true\")", B(true)),
      row("String(\"-0\")", F(-0.0)),
      row("String(\"[1, \\\"it's\\\"]\")", A(I(1), S("it's"))),
      row("!Argument Error: Expected 1 arguments, but got 0"),
  };
  check_entry_rows("string", strings);
  // Falsy values are null, false, zero of either sign, and the empty string, array and object;
  // every other row is truthy, NaN and a one-space string included. Contents are not inspected: an
  // array holding only 0 is truthy.
  Row bools[] = {
      row("Bool(false)", I(0)),
      row("Bool(false)", F(0.0)),
      row("Bool(false)", F(-0.0)),
      row("Bool(false)", B(false)),
      row("Bool(false)", S("")),
      row("Bool(false)", A()),
      row("Bool(false)", O()),
      row("Bool(false)", N()),
      row("Bool(true)", I(-1)),
      row("Bool(true)", F(0.5)),
      row("Bool(true)", S(" ")),
      row("Bool(true)", A(I(0))),
      row("Bool(true)", O(KV("a", N()))),
      row("Bool(true)", F(NAN)),
      row("!Argument Error: Expected 1 arguments, but got 2", I(1), I(1)),
  };
  check_entry_rows("bool", bools);
}

TEST(Format, FillsPlaceholders) {
  // An index {k} needs k + 2 arguments, the format string plus k + 1 values, so "{1}" with one
  // value gives "Expected 3". "{{" and "}}" give single braces, an index may have leading zeros
  // ({01} is 1), and braces around anything other than digits are kept as written. Placeholders
  // may repeat or come in any order, and extra values are allowed.
  Row rows[] = {
      row("String(\"a and 2\")", S("{0} and {1}"), S("a"), I(2)),
      row("String(\"yxy\")", S("{1}{0}{1}"), S("x"), S("y")),
      row(R"(String("[1, \"a\"]"))", S("{0}"), A(I(1), S("a"))),
      row("String(\"a\")", S("{0}"), S("a")),
      row("String(\"{0}\")", S("{{0}}")),
      row("String(\"{0}x\")", S("{{0}}{0}"), S("x")),
      row("String(\"{x\")", S("{{0}"), S("x")),
      row("String(\"x}\")", S("{0}}"), S("x")),
      row("String(\"{x} {} {\")", S("{x} {} {")),
      row("String(\"éxé\")", S("é{0}é"), S("x")),
      row("String(\"no placeholders\")", S("no placeholders"), I(1)),
      row("String(\"0-7\")", S("{0}-{01}"), I(0), I(7)),
      row("String(\"1.5|NaN|-inf\")", S("{0}|{1}|{2}"), F(1.5), F(NAN), F(-INFINITY)),
      // A value is turned into text even when no placeholder uses it.
      row("String(\"\")", S(""), A(A(A()))),
      row("!Argument Error: Expected 3 arguments, but got 2", S("{1}"), S("a")),
      row("!Argument Error: Expected 2 arguments, but got 1", S("{0}")),
      row("!Argument Error: Expected 1 arguments, but got 0"),
      row(kTypeFirst + "'int'", I(5)),
      // Digits of other scripts are placeholders, but only 0-9 read as a number.
      row("!Value Error: Invalid format placeholder index '\u0663': invalid digit found in string",
          S("{\u0663}"), S("x")),
      row("!Value Error: Invalid format placeholder index '1\u0663': invalid digit found in string",
          S("{1\u0663}")),
      row("!Value Error: Invalid format placeholder index '99999999999999999999': number too large "
          "to fit in target type",
          S("{99999999999999999999}")),
      // The index is read from the left: the overflow comes before the other digit.
      row("!Value Error: Invalid format placeholder index '99999999999999999999\u0663': number too "
          "large to fit in target type",
          S("{99999999999999999999\u0663}")),
      // An error at a later placeholder discards the earlier output.
      row("!Argument Error: Expected 4 arguments, but got 2", S("{0}{2}"), S("a")),
      // The largest index cannot add two within the count's range: it saturates.
      row("!Argument Error: Expected 18446744073709551615 arguments, but got 1",
          S("{18446744073709551615}")),
  };
  check_rows("format", functions::format, rows);
}

TEST(Format, EscapedPlaceholderChecksNoIndex) {
  // Braces are paired off as escapes before any index is read, so the 20-digit number that
  // overflows inside a placeholder gives no error here.
  Row rows[] = {
      row("String(\"{99999999999999999999}\")", S("{{99999999999999999999}}")),
      // The match "{5}" has "{" before and "}" after it, so it is escaped.
      row("String(\"{{5}}\")", S("{{{5}}}"), I(5)),
  };
  check_rows("format", functions::format, rows);
}

TEST(Matches, SearchesAnywhere) {
  // The pattern may match anywhere in the text, and an empty pattern matches any text. Without
  // flags, "." does not cross a newline, and "^" and "$" hold only at the ends of the whole text;
  // "$" does not hold even before a trailing newline. \d matches digits beyond 0-9. The compiler's
  // own message follows "Invalid regex pattern:".
  Row rows[] = {
      row("Bool(true)", S("abc"), S("b")),
      row("Bool(false)", S("abc"), S("^b")),
      row("Bool(true)", S("ABC"), S("(?i)b")),
      row("Bool(false)", S("ABC"), S("b")),
      row("Bool(true)", S(""), S("")),
      row("Bool(true)", S("abc"), S("")),
      row("Bool(false)", S("a\nb"), S("a.b")),
      row("Bool(true)", S("a\nb"), S("(?s)a.b")),
      row("Bool(false)", S("a\nb"), S("^b")),
      row("Bool(true)", S("a\nb"), S("(?m)^b$")),
      row("Bool(false)", S("ab\n"), S("b$")),
      row("Bool(true)", S("\u0663\u0664"), S("^\\d+$")),
      row(kTypeFirst + "'int'", I(1), S("(")),
      row(kTypeSecond + "'null'", S("a"), N()),
      row("!Regex Error: Invalid regex pattern: 'regex parse error:\n    (\nerror: missing ): ('",
          S("abc"), S("(")),
      row("!Argument Error: Expected 2 arguments, but got 1", S("a")),
  };
  check_rows("matches", functions::matches, rows);
}

TEST(Base64, EncodeAndDecode) {
  // Encoding pads the output, so "hello" gives "aGVsbG8=". Only decode has a body of its own,
  // which check_rows compares with the table entry.
  Row encode[] = {
      row("String(\"aGVsbG8=\")", S("hello")),
      row("String(\"w6k=\")", S("é")),
      row("String(\"\")", S("")),
      row("!Type Error: Expected a string argument, got: 'int'", I(1)),
      row("!Argument Error: Expected 1 arguments, but got 0"),
  };
  check_entry_rows("base64Encode", encode);
  // The decoder's message is placed in quotes after this prefix.
  const std::string bad = "!Value Error: Invalid base64 string: '";
  // Decoding requires the padding, so "aGVsbG8" fails. A symbol outside the alphabet, or after
  // padding, is reported with its byte value and offset. Bytes that decode but are not valid UTF-8
  // give a separate Value Error.
  Row decode[] = {
      row("String(\"hello\")", S("aGVsbG8=")),
      row("String(\"\")", S("")),
      row("String(\"é\")", S("w6k=")),
      row(bad + "Invalid padding'", S("aGVsbG8")),
      row(bad + "Invalid symbol 32, offset 4.'", S("aGVs bG8=")),
      row(bad + "Invalid input length: 5'", S("aGVsb")),
      row(bad + "Invalid symbol 61, offset 2.'", S("aG==bG8=")),
      row(bad + "Invalid last symbol 82, offset 1.'", S("QR==")),
      row("!Value Error: Decoded bytes are not valid UTF-8: 'invalid utf-8 sequence of 1 bytes "
          "from "
          "index 0'",
          S("/w==")),
      row("!Value Error: Decoded bytes are not valid UTF-8: 'incomplete utf-8 byte sequence from "
          "index 0'",
          S("ww==")),
      row("!Type Error: Expected a string argument, got: 'array'", A()),
  };
  check_rows("base64Decode", functions::base64_decode, decode);
}

TEST(IntConversion, NumbersBoolsAndDecimalStrings) {
  // The failing value is shown by its debug text in quotes.
  const std::string bad = "!Type Error: Expected a value that can be converted to 'i64', got ";
  // Floats are cut toward zero, so 3.99 gives 3 and -3.99 gives -3. Beyond the int range,
  // infinities included, they stop at the nearest bound, and NaN gives 0. Strings take an optional
  // sign, leading zeros and decimal digits only, within range; "9223372036854775808" is one past
  // the maximum and fails. Spaces, points, exponents and underscores are all refused.
  Row rows[] = {
      row("Int(3)", F(3.99)),
      row("Int(-3)", F(-3.99)),
      row("Int(9223372036854775807)", F(1e300)),
      row("Int(9223372036854775807)", F(INFINITY)),
      row("Int(-9223372036854775808)", F(-INFINITY)),
      row("Int(-9223372036854775808)", F(-9223372036854775808.0)),
      row("Int(0)", F(NAN)),
      row("Int(0)", F(-0.0)),
      row("Int(1)", B(true)),
      row("Int(0)", B(false)),
      row("Int(-7)", I(-7)),
      row("Int(42)", S("42")),
      row("Int(42)", S("+42")),
      row("Int(-42)", S("-0042")),
      row("Int(9223372036854775807)", S("9223372036854775807")),
      row("Int(-9223372036854775808)", S("-9223372036854775808")),
      row(bad + "'String(\"9223372036854775808\")'", S("9223372036854775808")),
      row(bad + "'String(\"-9223372036854775809\")'", S("-9223372036854775809")),
      row(bad + "'String(\" 1\")'", S(" 1")),
      row(bad + "'String(\"1.0\")'", S("1.0")),
      row(bad + "'String(\"1e3\")'", S("1e3")),
      row(bad + "'String(\"abc\")'", S("abc")),
      row(bad + "'String(\"\")'", S("")),
      row(bad + "'String(\"+\")'", S("+")),
      row(bad + "'String(\"+-1\")'", S("+-1")),
      row(bad + "'String(\"1_000\")'", S("1_000")),
      row(bad + "'Null'", N()),
      row(bad + "'Array([Int(1)])'", A(I(1))),
      row("!Argument Error: Expected 1 arguments, but got 0"),
  };
  check_rows("int", functions::into_int, rows);
}

TEST(FloatConversion, NumbersBoolsAndDecimalStrings) {
  const std::string bad = "!Type Error: Expected a value that can be converted to 'f64', got ";
  // An int that no float holds exactly rounds to the nearest float: 9007199254740993 is 2^53 + 1
  // and becomes 2^53. Strings may have a sign, may omit the integer or the fraction part, and may
  // have an exponent with "e" or "E"; inf, infinity and nan are accepted in any case. Values
  // beyond the largest finite float give infinity, and those below half the smallest subnormal
  // give zero, keeping the sign. Hex, spaces and a NaN payload fail.
  Row rows[] = {
      row("Float(2.0)", I(2)),
      row("Float(9007199254740992.0)", I(9007199254740993)),
      row("Float(-9.223372036854776e18)", I(std::numeric_limits<std::int64_t>::min())),
      row("Float(0.0)", B(false)),
      row("Float(1.0)", B(true)),
      row("Float(1.5)", S("1.5")),
      row("Float(0.5)", S(".5")),
      row("Float(5.0)", S("5.")),
      row("Float(-2000.0)", S("-2E3")),
      row("Float(0.3)", S("+3e-1")),
      row("Float(0.30000000000000004)", S("0.30000000000000004")),
      row("Float(inf)", S("+inf")),
      row("Float(-inf)", S("-Infinity")),
      row("Float(inf)", S("iNF")),
      row("Float(NaN)", S("NaN")),
      row("Float(NaN)", S("-nan")),
      row("Float(inf)", S("1e400")),
      row("Float(-inf)", S("-1e400")),
      row("Float(inf)", S("1e99999999999999999999999")),
      row("Float(0.0)", S("1e-400")),
      row("Float(-0.0)", S("-1e-400")),
      row("Float(0.0)", S("0e99999")),
      row("Float(5e-324)", S("5e-324")),
      // Half the smallest subnormal and below round to zero, just above it up.
      row("Float(0.0)", S("2.4703282292062327e-324")),
      row("Float(5e-324)", S("2.4703282292062328e-324")),
      row("Float(5e-324)", S("4.9406564584124654e-324")),
      row("Float(1.7976931348623157e308)", S("1.7976931348623157e308")),
      row("Float(inf)", S("1.8e308")),
      row(bad + "'String(\".\")'", S(".")),
      row(bad + "'String(\"e5\")'", S("e5")),
      row(bad + "'String(\" 1\")'", S(" 1")),
      row(bad + "'String(\"1 \")'", S("1 ")),
      row(bad + "'String(\"0x10\")'", S("0x10")),
      row(bad + "'String(\"\")'", S("")),
      row(bad + "'String(\"1e\")'", S("1e")),
      row(bad + "'String(\"1e+\")'", S("1e+")),
      row(bad + "'String(\"1.2.3\")'", S("1.2.3")),
      row(bad + "'String(\"--1\")'", S("--1")),
      row(bad + "'String(\"nan(1)\")'", S("nan(1)")),
      row(bad + "'String(\"infin\")'", S("infin")),
      row(bad + "'String(\"+\")'", S("+")),
      row(bad + "'Array([Int(1)])'", A(I(1))),
      row(bad + "'Null'", N()),
      row("!Argument Error: Expected 1 arguments, but got 2", I(1), I(2)),
  };
  check_rows("float", functions::into_float, rows);
}

}  // namespace
}  // namespace vextil
