/*
 * Checks the expression parser against tables of inputs, each paired with the expected tree or
 * error kind and the unconsumed rest. Trees are compared through sketch and path_sketch, which
 * flatten an Exp or a VarAccess into short strings. check applies one Outcome to a result of
 * parse_variable_name, parse_exp or parse_atom. Every rest must also be a view into the parsed
 * text that ends where the text ends, since failure offsets are computed as text size minus rest
 * size. Later tests build deeply nested and very long inputs to probe kMaxNestingDepth, TooDeep
 * reporting and parsing on small stacks.
 */
#include "vextil/src/parser/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "vextil/src/errors.h"
#include "vextil/src/functions/table.h"
#include "vextil/tests/support/small_stack.h"
#include "vextil/tests/support/values.h"

namespace vextil {
namespace {

// A compact, test-only picture of a tree: literals by their debug text,
// variables by their path, calls as call:name(...), operators by node kind.
void sketch(const Exp& exp, std::string& out);

// Joins sketches with ", ", so an empty list adds nothing; it serves call arguments, array
// elements and the items of parse_exp_list.
void sketch_list(const std::vector<Exp>& items, std::string& out) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    sketch(items[i], out);
  }
}

void sketch(const Exp& exp, std::string& out) {
  // Indexed by the variant index minus 4, so it relies on the binary alternatives of Exp::Rep
  // sitting at indices 4 to 11 in exactly this order; reordering the variant would mislabel
  // operators without any error.
  static constexpr const char* kBinaryNames[] = {"Or", "And", "Eq",  "Neq",
                                                 "Gt", "Lt",  "Geq", "Leq"};
  const Exp::Rep& rep = exp.rep();
  if (const auto* literal = std::get_if<Exp::Literal>(&rep)) {
    literal->value.debug(out);
  } else if (const auto* call = std::get_if<Exp::FunctionCall>(&rep)) {
    // Only calls get the "call:" prefix, which lets the tables tell a parsed call such as
    // call:f(a) from a bare variable f whose "(a)" was left in the rest.
    out += "call:" + call->item.name + "(";
    sketch_list(call->item.args, out);
    out += ")";
  } else if (const auto* variable = std::get_if<Exp::Variable>(&rep)) {
    bool first = true;
    // Steps are joined with "." here, so a quoted step holding a dot looks like two steps;
    // path_sketch uses "|" where that difference matters.
    for (const VarName& step : variable->path.steps()) {
      if (!first) out += ".";
      first = false;
      step.display(out);
    }
  } else if (const auto* negation = std::get_if<Exp::Not>(&rep)) {
    out += "Not(";
    sketch(*negation->operand, out);
    out += ")";
  } else if (const auto* array = std::get_if<Exp::Array>(&rep)) {
    out += "[";
    sketch_list(array->elements, out);
    out += "]";
  } else if (const auto* object = std::get_if<Exp::Object>(&rep)) {
    out += "{";
    for (std::size_t i = 0; i < object->entries.size(); ++i) {
      if (i > 0) out += ", ";
      // Keys print in stored order; the Atoms table expects them sorted with duplicates merged, so
      // what shows is the parser's ordering, not the source's.
      out += "\"" + object->entries[i].first + "\": ";
      sketch(object->entries[i].second, out);
    }
    out += "}";
  } else {
    // Kinds not matched above reach std::visit; the requires check compiles the body only for
    // alternatives with a left member, so any other kind adds nothing to the sketch.
    std::visit(
        [&](const auto& node) {
          if constexpr (requires { node.left; }) {
            out += kBinaryNames[rep.index() - 4];
            out += "(";
            sketch(*node.left, out);
            out += ", ";
            sketch(*node.right, out);
            out += ")";
          }
        },
        rep);
  }
}

// Because sketch is overloaded it cannot be handed to check as a callable directly, hence the
// lambdas in the tests below.
std::string sketch(const Exp& exp) {
  std::string out;
  sketch(exp, out);
  return out;
}

// Separates steps with "|" so that "'a.b'[0]", one quoted step sketched a.b[0], differs from
// a.b[0] written as two steps, sketched a|b[0]; an index prints inside its own step.
std::string path_sketch(const VarAccess& access) {
  std::string out;
  for (const VarName& step : access.steps()) {
    if (!out.empty()) out += "|";
    step.display(out);
  }
  return out;
}

// A rest must be a view into the very text that was parsed, ending where it
// ends: callers compute the failure position from it.
bool is_suffix_of(std::string_view rest, std::string_view text) {
  // Compares addresses, not characters: a rest with equal contents stored elsewhere fails. For
  // text "a ==" and rest "==", rest.data() must equal text.data() + 2.
  return rest.size() <= text.size() && rest.data() == text.data() + (text.size() - rest.size());
}

// An expected outcome: a tree sketch (or, for paths, steps joined by "|") and
// the rest on success; the kind and the rest on failure.
struct Outcome {
  std::string text;
  std::string tree;  // empty: the parse fails with `kind`
  // The expected unconsumed text; on failure it is the error position, for example "&& d" for a
  // Count failure.
  std::string rest;
  // Read only when tree is empty; defaulting to Char lets most failure rows omit it.
  ParseErrorKind kind = ParseErrorKind::Char;
};

// Generic over the parse result so one checker serves both variable paths and expressions;
// sketch_of turns the parsed value into the string compared with tree.
template <class Result, class Sketch>
void check(const Outcome& c, const Result& parsed, Sketch&& sketch_of) {
  if (!c.tree.empty()) {
    // gtest builds the streamed message only when the assertion fails, so error() is read only on
    // a result that really holds an error.
    ASSERT_TRUE(parsed.has_value()) << "failed with " << parse_error_kind_name(parsed.error().kind)
                                    << " at '" << parsed.error().rest << "'";
    EXPECT_EQ(sketch_of(parsed->value), c.tree);
    EXPECT_EQ(parsed->rest, c.rest);
    EXPECT_TRUE(is_suffix_of(parsed->rest, c.text));
  } else {
    // Likewise parsed->value is read here only when the parse unexpectedly succeeded.
    ASSERT_FALSE(parsed.has_value()) << "parsed as " << sketch_of(parsed->value);
    // Comparing names rather than enum values makes a mismatch print readable kinds.
    EXPECT_EQ(parse_error_kind_name(parsed.error().kind), parse_error_kind_name(c.kind));
    EXPECT_EQ(parsed.error().rest, c.rest);
    EXPECT_TRUE(is_suffix_of(parsed.error().rest, c.text));
  }
}

// Short aliases keep each row of the case tables below on one line.
constexpr ParseErrorKind kChar = ParseErrorKind::Char;
constexpr ParseErrorKind kCount = ParseErrorKind::Count;
constexpr ParseErrorKind kDigit = ParseErrorKind::Digit;
constexpr ParseErrorKind kTooDeep = ParseErrorKind::TooDeep;

// The rows show that whitespace after a closing index bracket is consumed ("a[0] ") but whitespace
// after a bare name is not ("a "), and that an index too large for 64 bits ends the path before
// its bracket instead of wrapping.
TEST(ParseVariableName, ReadsPathsAndStopsWhereTheSyntaxEnds) {
  const Outcome cases[] = {
      {"a", "a", ""},
      {"a.b[2].c", "a|b[2]|c", ""},
      {"a[ 0 ]", "a[0]", ""},
      {"a[0] ", "a[0]", ""},
      {"a[\t0\n]\r x", "a[0]", "x"},
      {"a ", "a", " "},
      {"a .b", "a", " .b"},
      {"a. b", "a", ". b"},
      {"a.", "a", "."},
      {"a.true", "a", ".true"},
      {"a..b", "a", "..b"},
      {"a[0][1]", "a[0]", "[1]"},
      {"a [0]", "a", " [0]"},
      {"a[1 2]", "a", "[1 2]"},
      {"a[-1]", "a", "[-1]"},
      {"a[+1]", "a", "[+1]"},
      {"a[]", "a", "[]"},
      {"a[0", "a", "[0"},
      {"a[007]", "a[7]", ""},
      {"a[18446744073709551615]", "a[18446744073709551615]", ""},
      // Past 64 bits the index is unreadable rather than wrapped.
      {"a[18446744073709551616]", "a", "[18446744073709551616]"},
      {"a.b[99999999999999999999999]", "a|b", "[99999999999999999999999]"},
      {"trueish", "trueish", ""},
      {"true_x", "true_x", ""},
      {"'true'", "true", ""},
      {"'a.b'[0]", "a.b[0]", ""},
      {"\"a[0]\".x", "a[0]|x", ""},
      {"a.'b c'.\"d\"", "a|b c|d", ""},
      {"r'x'", "r", "'x'"},
      {"a\u00e9", "a", "\u00e9"},
      {"_a.B_2", "_a|B_2", ""},
      // An empty quoted name is no name: as a later step the "." stays.
      {"a.''", "a", ".''"},
      {"a.\"\"[0]", "a", ".\"\"[0]"},
      {"a.'x", "a", ".'x"},
      // Failures.
      {"", "", "", kChar},
      {" a", "", " a", kChar},
      {"true", "", "true", kChar},
      {"null.a", "", "null.a", kChar},
      {"[0]", "", "[0]", kChar},
      {".a", "", ".a", kChar},
      {"\u00e9", "", "\u00e9", kChar},
      {"''", "", "''", kChar},
      {"\"\"", "", "\"\"", kChar},
      {"''.a", "", "''.a", kChar},
      {"'abc", "", "'abc", kChar},
      {"\"abc", "", "", kChar},
      {"\"a\\qb\"", "", "a\\qb\"", kChar},
      {"1a", "", "", kDigit},
      {"a.1", "", "", kDigit},
      {"'1'", "", "", kDigit},
      {"a.1 x", "", " x", kDigit},
      {"a.b.'2'[0].c y", "", " y", kDigit},
      {"9", "", "", kDigit},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.text);
    // path_sketch takes the VarAccess value directly, so it is passed without a lambda.
    check(c, parse_variable_name(c.text), path_sketch);
  }
}

// The rows show || loosest, then &&, then == and !=, then the comparisons, with ! tightest, and
// ||, && and comparisons grouping to the left. A repeated equality operator (a == b == c) fails
// the whole parse with Count. A missing right operand after == or != leaves the operator in the
// rest, while one after ||, && or a comparison fails with Char.
TEST(ParseExp, OperatorLevels) {
  const Outcome cases[] = {
      {"a || b && c", "Or(a, And(b, c))", ""},
      {"a && b || c", "Or(And(a, b), c)", ""},
      {"a || b || c", "Or(Or(a, b), c)", ""},
      {"a && b && c", "And(And(a, b), c)", ""},
      {"!a == b", "Eq(Not(a), b)", ""},
      {"a == b != c", "Eq(a, Neq(b, c))", ""},
      {"a != b == c", "Eq(Neq(a, b), c)", ""},
      {"a < b < c", "Lt(Lt(a, b), c)", ""},
      {"a >= b", "Geq(a, b)", ""},
      {"a <= b", "Leq(a, b)", ""},
      {"a > b", "Gt(a, b)", ""},
      {"a<b", "Lt(a, b)", ""},
      {"a > b == c < d", "Eq(Gt(a, b), Lt(c, d))", ""},
      {"a == b && c != d || e", "Or(And(Eq(a, b), Neq(c, d)), e)", ""},
      {"(a == b) == c", "Eq(Eq(a, b), c)", ""},
      {"a ==", "a", "=="},
      {"a == )", "a", "== )"},
      {"a != ", "a", "!= "},
      {"a == b == ", "Eq(a, b)", "== "},
      {"a == != b", "a", "== != b"},
      {"! a", "Not(a)", ""},
      {"!(!a)", "Not(Not(a))", ""},
      {"!a && !b", "And(Not(a), Not(b))", ""},
      {"a==b", "Eq(a, b)", ""},
      {"a  ==  b", "Eq(a, b)", ""},
      {"a\t==\nb", "Eq(a, b)", ""},
      {"a\u00a0== b", "a", "\u00a0== b"},
      {"\u00a0a", "a", ""},
      {"\u3000\v a", "a", ""},
      {"a = b", "a", "= b"},
      {"a | b", "a", "| b"},
      {"a & b", "a", "& b"},
      {"a == b == c", "", "", kCount},
      {"a != b != c && d", "", "&& d", kCount},
      {"a == b == c == d )", "", ")", kCount},
      {"(a == b == c)", "", ")", kCount},
      {"a ||", "", "", kChar},
      {"a || ", "", "", kChar},
      {"a && )", "", ")", kChar},
      {"a > = b", "", "= b", kChar},
      {"a < ", "", "", kChar},
      {"!!a", "", "!a", kChar},
      {"a != != b", "a", "!= != b"},
      {"!", "", "", kChar},
      {"", "", "", kChar},
      {"   ", "", "", kChar},
      {"\u2028", "", "", kChar},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.text);
    check(c, parse_exp(c.text), [](const Exp& e) { return sketch(e); });
  }
}

// An integer outside 64-bit range fails with Char at its start unless a fractional part makes it a
// Float, and no exponent or leading dot is read. Keywords match as prefixes (nullable gives Null
// and leaves "able"), object keys come out sorted with the last duplicate kept, and arrays and
// objects reject a trailing comma while calls accept one. A name with "_" is not taken as a
// callee.
TEST(ParseExp, Atoms) {
  const Outcome cases[] = {
      {"1.5", "Float(1.5)", ""},
      {"1.", "Int(1)", "."},
      {".5", "", ".5", kChar},
      {"-2.25", "Float(-2.25)", ""},
      {"+2.25", "Float(2.25)", ""},
      {"1e5", "Int(1)", "e5"},
      {"007", "Int(7)", ""},
      {"+7", "Int(7)", ""},
      {"-0", "Int(0)", ""},
      {"-0.0", "Float(-0.0)", ""},
      {"0.1", "Float(0.1)", ""},
      {"9223372036854775807", "Int(9223372036854775807)", ""},
      {"-9223372036854775808", "Int(-9223372036854775808)", ""},
      {"9223372036854775808", "", "9223372036854775808", kChar},
      {"-9223372036854775809", "", "-9223372036854775809", kChar},
      {"9223372036854775808.0", "Float(9.223372036854776e18)", ""},
      {"- 1", "", "- 1", kChar},
      {"-x", "", "-x", kChar},
      {"1abc", "Int(1)", "abc"},
      {"true", "Bool(true)", ""},
      {"false", "Bool(false)", ""},
      {"null", "Null", ""},
      {"True", "True", ""},
      {"nul", "nul", ""},
      {"nullable", "Null", "able"},
      {"trueValue", "Bool(true)", "Value"},
      {"'a\\tb'", "String(\"a\\tb\")", ""},
      {"r'\\d+'", "String(\"\\\\d+\")", ""},
      {"\"x\"  ", "String(\"x\")", ""},
      {"'abc", "", "'abc", kChar},
      {"r'x'", "String(\"x\")", ""},
      {"r", "r", ""},
      {"r.x", "r.x", ""},
      {"[]", "[]", ""},
      {"[ ]", "[]", ""},
      {"[1,2]", "[Int(1), Int(2)]", ""},
      {"[ 1 , 2 ]", "[Int(1), Int(2)]", ""},
      {"[[1], [a, [b]]]", "[[Int(1)], [a, [b]]]", ""},
      {"[1, 2,]", "", "[1, 2,]", kChar},
      {"[,]", "", "[,]", kChar},
      {"[1, 2", "", "[1, 2", kChar},
      {"{}", "{}", ""},
      {"{ }", "{}", ""},
      {"{'b': 1, \"a\": 2}", "{\"a\": Int(2), \"b\": Int(1)}", ""},
      {"{\"k\": 1, \"k\": 2}", "{\"k\": Int(2)}", ""},
      {"{'b': 1, 'a': 2, 'b': 3, 'ab': 4}", "{\"a\": Int(2), \"ab\": Int(4), \"b\": Int(3)}", ""},
      {"{r'x':\ta, 'y':[1]}", "{\"x\": a, \"y\": [Int(1)]}", ""},
      {"{'': null}", "{\"\": Null}", ""},
      {"{\"a\": 1,}", "", "{\"a\": 1,}", kChar},
      {"{a: 1}", "", "{a: 1}", kChar},
      {"{\"a\" : 1}", "", "{\"a\" : 1}", kChar},
      {"{'a': 1 'b': 2}", "", "{'a': 1 'b': 2}", kChar},
      {"len(x)", "call:len(x)", ""},
      {"len (x)", "call:len(x)", ""},
      {"len( x )", "call:len(x)", ""},
      {"len(x,)", "call:len(x)", ""},
      {"len\u00a0(\u00a0x\u00a0)", "call:len(x)", ""},
      {"f()", "call:f()", ""},
      {"f(,)", "call:f()", ""},
      {"f(a, b)", "call:f(a, b)", ""},
      {"f(a,,)", "f", "(a,,)"},
      {"f(a, b", "f", "(a, b"},
      {"f(a b)", "f", "(a b)"},
      {"f(a) (b)", "call:f(a)", "(b)"},
      {"a (b)", "call:a(b)", ""},
      {"base64Encode(x)", "call:base64Encode(x)", ""},
      {"base64Decode(x)", "call:base64Decode(x)", ""},
      {"my_func(x)", "my_func", "(x)"},
      {"gr\u00f6\u00dfe(x)", "call:gr\u00f6\u00dfe(x)", ""},
      {"\u00e9t\u00e9", "", "\u00e9t\u00e9", kChar},
      {"x1(y)", "call:x1(y)", ""},
      {"1x(y)", "Int(1)", "x(y)"},
      {"(a)", "a", ""},
      {"( a )", "a", ""},
      {"((a))", "a", ""},
      {"(a", "", "", kChar},
      {"(a b)", "", "b)", kChar},
      {"()", "", ")", kChar},
      {"x  ", "x", ""},
      {"x\u00a0", "x", "\u00a0"},
      {"a.b[1] ", "a.b[1]", ""},
      {"'a'.b", "String(\"a\")", ".b"},
      {"a[0][1]", "a[0]", "[1]"},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.text);
    check(c, parse_exp(c.text), [](const Exp& e) { return sketch(e); });
  }
}

// EXPECT_EQ on doubles is exact here, so each row pins the rounding of the decimal text rather
// than allowing a tolerance.
TEST(ParseExp, FloatsRoundToNearestAndOverflowToInfinity) {
  struct Case {
    std::string text;
    double value;
  };
  // 400 integer digits exceed the largest finite double, about 1.8e308, so the value becomes
  // infinity instead of failing.
  const std::string huge = std::string(400, '9') + ".5";
  // A 1 in the 401st decimal place lies far below the smallest subnormal and rounds to zero.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const std::string subnormal = "0." + std::string(323, '0') + "5";  // 5e-324
  // In the third row 9007199254740993 is 2^53 + 1, halfway between the neighbouring doubles 2^53
  // and 2^53 + 2; the tie goes to 2^53, whose mantissa is even.
  const Case cases[] = {
      {"0.1", 0.1},
      {"2.5", 2.5},
      {"9007199254740993.0", 9007199254740992.0},  // the tie goes to even
      {huge, std::numeric_limits<double>::infinity()},
      {"-" + huge, -std::numeric_limits<double>::infinity()},
      {tiny, 0.0},
      {subnormal, std::numeric_limits<double>::denorm_min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_exp(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->rest.empty());
    const auto* literal = std::get_if<Exp::Literal>(&parsed->value.rep());
    ASSERT_NE(literal, nullptr);
    ASSERT_NE(literal->value.as_float(), nullptr);
    EXPECT_EQ(*literal->value.as_float(), c.value);
  }
  // Underflow keeps the sign, so minus tiny must give -0.0; EXPECT_EQ against 0.0 cannot tell it
  // from +0.0, hence the signbit check.
  auto negative_tiny = parse_exp("-" + tiny);
  ASSERT_TRUE(negative_tiny.has_value());
  const double zero = *std::get_if<Exp::Literal>(&negative_tiny->value.rep())->value.as_float();
  EXPECT_TRUE(zero == 0.0 && std::signbit(zero));
}

TEST(ParseExp, RawAndEmptyLiteralsBorrowFromTheSource) {
  // Offset 3, used below, is the r of raw, after "[", "r" and the quote.
  const std::string text = "[r'raw', '', 'esc']";
  auto parsed = parse_exp(text);
  ASSERT_TRUE(parsed.has_value());
  const auto& elements = std::get_if<Exp::Array>(&parsed->value.rep())->elements;
  auto str = [&](std::size_t i) {
    return std::get_if<Exp::Literal>(&elements[i].rep())->value.as_string();
  };
  // Raw and empty literals view the source text, so the parsed tree must not outlive text; a
  // quoted literal with content is copied even without escapes, as 'esc' shows.
  EXPECT_FALSE(str(0)->is_owned());
  EXPECT_EQ(str(0)->view().data(), text.data() + 3);
  EXPECT_FALSE(str(1)->is_owned());
  EXPECT_TRUE(str(2)->is_owned());
}

// A call node carries the body that DEFAULT_VTABLE would call for its name,
// so that evaluations with that table need no lookup.
TEST(ParseExp, CallsOfBuiltInsCarryTheirBody) {
  const struct {
    const char* text;
    const char* name;
    bool builtin;
  } cases[] = {
      {"len(x)", "len", true},
      {"startsWith(a, 'b')", "startsWith", true},
      {"base64Decode(x)", "base64Decode", true},
      {"startswith(a, 'b')", "startswith", false},
      {"nope()", "nope", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_exp(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    const auto* call = std::get_if<Exp::FunctionCall>(&parsed->value.rep());
    ASSERT_NE(call, nullptr) << c.text;
    EXPECT_EQ(call->item.name, c.name);
    // The body is the very pointer find_builtin returns. Lookup is case-sensitive: startswith
    // misses startsWith and, like an unknown name, still parses as a call, with a null body.
    EXPECT_EQ(call->item.builtin, find_builtin(c.name)) << c.text;
    EXPECT_EQ(call->item.builtin != nullptr, c.builtin) << c.text;
  }
}

TEST(ParseExpList, StopsBeforeAnUnreadableItem) {
  struct Case {
    std::string text;
    std::string items;
    std::string rest;
  };
  const Case cases[] = {
      {"", "", ""},
      {",1", "", ",1"},
      {"1, 2,", "Int(1), Int(2)", ","},
      {"1 ,\t2 , 3)", "Int(1), Int(2), Int(3)", ")"},
      {"a,,b", "a", ",,b"},
      {" a == b, c", "Eq(a, b), c", ""},
      {"a == b == c, d", "", "a == b == c, d"},
      {"a, b == c == d", "a", ", b == c == d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // parse_exp_list never fails. It returns the items read so far, and its rest begins at the
    // separator before the first item it cannot read, or at the start if there is none; a Count
    // failure inside an item ends the list before that item.
    auto parsed = parse_exp_list(c.text);
    std::string items;
    sketch_list(parsed.value, items);
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(parsed.rest, c.rest);
    EXPECT_TRUE(is_suffix_of(parsed.rest, c.text));
  }
}

// parse_atom stops before any operator, including a leading !, and consumes whitespace only after
// the atom; a parenthesized atom still holds a full expression.
TEST(ParseAtom, ReadsOneAtomAndItsTrailingAsciiWhitespace) {
  const Outcome cases[] = {
      {"a || b", "a", "|| b"},      {"!a", "", "!a", kChar},
      {" a", "", " a", kChar},      {"(a || b) && c", "Or(a, b)", "&& c"},
      {"f(x) \n", "call:f(x)", ""},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.text);
    check(c, parse_atom(c.text), [](const Exp& e) { return sketch(e); });
  }
}

using testing::repeat;

// Describes a form built as open repeated n times, then inner, then close repeated n times.
struct Nesting {
  std::string name;
  std::string open;         // one level's opening text
  std::string inner;        // what the innermost level holds
  std::string close;        // one level's closing text
  std::size_t atom_offset;  // where, inside one `open`, the nested atom starts
};

// Each open adds one nesting level, except in "mixed", where the array, paren, object and call
// together add four. For "not" the counted atom is the "(" after "!", hence offset 1.
const Nesting kNestings[] = {
    {"array", "[", "", "]", 0},         {"paren", "(", "a", ")", 0},
    {"object", "{\"a\":", "1", "}", 0}, {"call", "f(", "", ")", 0},
    {"not", "!(", "a", ")", 1},         {"mixed", "[({\"k\": g(", "x", ")})]", 0},
};

TEST(ParseExp, NestsUpToTheLimit) {
  for (const Nesting& n : kNestings) {
    SCOPED_TRACE(n.name);
    // Each open of "mixed" is four levels.
    const std::size_t per_open = n.name == "mixed" ? 4 : 1;
    // Integer division: for "mixed" the text may stay a few levels under the limit, and it still
    // must parse.
    const std::size_t opens = kMaxNestingDepth / per_open;
    const std::string text = repeat(n.open, opens) + n.inner + repeat(n.close, opens);
    auto parsed = parse_exp(text);
    // On failure the message reports the byte offset of the error, the text size minus the rest
    // size.
    ASSERT_TRUE(parsed.has_value()) << parse_error_kind_name(parsed.error().kind) << " at offset "
                                    << text.size() - parsed.error().rest.size();
    EXPECT_TRUE(parsed->rest.empty());
  }
}

TEST(ParseExp, TooDeepFailsTheWholeParseAtTheOffendingAtom) {
  for (const Nesting& n : kNestings) {
    // The offset formula below needs one level per open, so "mixed" is skipped.
    if (n.name == "mixed") continue;
    // The expected offset is the same just past the limit and far past it, so the error must land
    // at the first level over the limit however deep the text goes.
    for (std::size_t opens : {std::size_t{kMaxNestingDepth + 1}, std::size_t{100000}}) {
      SCOPED_TRACE(n.name + " x" + std::to_string(opens));
      // Also with the deep text as the right operand of "==", whose failure
      // would otherwise be discarded, and unclosed, where every enclosing call
      // would otherwise fall back to a variable.
      const std::pair<std::string, std::size_t> prefixes[] = {{"", 0}, {"x == ", 0}, {"g(1, ", 1}};
      // "g(1, " already opens one level, so the failing open comes one repetition earlier; "x == "
      // opens none.
      for (const auto& [prefix, prefix_levels] : prefixes) {
        for (bool closed : {true, false}) {
          const std::string text =
              prefix + repeat(n.open, opens) + n.inner + (closed ? repeat(n.close, opens) : "");
          auto parsed = parse_exp(text);
          ASSERT_FALSE(parsed.has_value()) << prefix << (closed ? " closed" : " unclosed");
          EXPECT_EQ(parse_error_kind_name(parsed.error().kind), "TooDeep");
          const std::size_t offset = text.size() - parsed.error().rest.size();
          // Worked through: with prefix "g(1, " and the "not" form, the error follows the 5-byte
          // prefix and kMaxNestingDepth - 1 copies of "!(", at the "(", so offset = 5 +
          // (kMaxNestingDepth - 1) * 2 + 1.
          EXPECT_EQ(offset, prefix.size() + (kMaxNestingDepth - prefix_levels) * n.open.size() +
                                n.atom_offset)
              << prefix << (closed ? " closed" : " unclosed");
        }
      }
    }
  }
}

// Chains of 99,999 operators (100,000 atoms) must parse on an ordinary stack, which the test name
// ties to not recursing once per operator.
TEST(ParseExp, LongChainsParseWithoutDeepRecursion) {
  for (const std::string op : {" || ", " && ", " < "}) {
    SCOPED_TRACE(op);
    std::string text = "a";
    for (int i = 1; i < 100000; ++i) text += op + "a";
    auto parsed = parse_exp(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->rest.empty());
  }
  std::string eq_chain = "a";
  for (int i = 1; i < 100000; ++i) eq_chain += " == a";
  eq_chain += " && b";
  // A Count failure deep in a long chain still fails the whole parse, and its rest is what follows
  // the chain.
  auto parsed = parse_exp(eq_chain);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parse_error_kind_name(parsed.error().kind), "Count");
  EXPECT_EQ(parsed.error().rest, "&& b");
}

// On a small stack every form nests as deep as the stack allows and fails
// with TooDeep, at an atom that opens a bracket, past that; a stack of 512 KiB
// takes the full limit.
TEST(ParseExp, NestingIsBoundedByTheStackLeft) {
  // These forms nest through an operator, a list item or an object value as well as a bracket.
  // Offset 5 is the "(" in "a || (", after the 5 bytes "a || "; it is 0 where the open begins with
  // its bracket.
  const Nesting operator_levels[] = {
      {"or", "a || (", "1", ")", 5},  {"and", "a && (", "1", ")", 5},
      {"eq", "a == (", "1", ")", 5},  {"neq", "a != (", "1", ")", 5},
      {"cmp", "a >= (", "1", ")", 5}, {"list", "[1, ", "1", "]", 0},
      {"args", "f(1, ", "1", ")", 0}, {"value", "{\"b\": 1, \"a\": ", "1", "}", 0},
  };
  std::vector<Nesting> nestings(std::begin(kNestings), std::end(kNestings));
  nestings.insert(nestings.end(), std::begin(operator_levels), std::end(operator_levels));
  // stack >> 10 turns the byte size into KiB for the trace.
  for (const std::size_t stack : testing::kSmallStacks) {
    for (const Nesting& n : nestings) {
      if (n.name == "mixed") continue;
      SCOPED_TRACE(n.name + " on " + std::to_string(stack >> 10) + " KiB");
      const std::string text =
          repeat(n.open, kMaxNestingDepth) + n.inner + repeat(n.close, kMaxNestingDepth);
      testing::run_on_stack(stack, [&] {
        // The forms that open with a bracket are one atom each.
        const bool one_atom = n.atom_offset == 0;
        for (auto* parse : {&parse_exp, &parse_atom}) {
          if (parse == &parse_atom && !one_atom) continue;
          auto parsed = parse(text);
          // A success must consume everything; a large enough stack takes the full limit.
          if (parsed) {
            EXPECT_TRUE(parsed->rest.empty());
            continue;
          }
          // Sanitizers enlarge stack frames, so the size bounds are checked only in plain builds.
          if (!testing::kSanitized) {
            EXPECT_LT(stack, std::size_t{512} << 10) << "the full limit fits in 512 KiB";
          }
          EXPECT_EQ(parse_error_kind_name(parsed.error().kind), "TooDeep");
          const std::size_t offset = text.size() - parsed.error().rest.size();
          // The failure must land on an opening bracket of some level, at the same position within
          // its open as atom_offset.
          EXPECT_EQ(offset % n.open.size(), n.atom_offset);
          // Even 128 KiB takes a few dozen levels.
          if (!testing::kSanitized) {
            EXPECT_GE(offset / n.open.size(), 32u);
          }
        }
        // The list entry cannot fail: it stops before what it cannot read.
        EXPECT_LE(parse_exp_list(text).value.size(), 1u);
      });
    }
  }
}

}  // namespace
}  // namespace vextil
