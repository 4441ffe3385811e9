/*
 * Tests the expression evaluator end to end: each text is parsed with parse_exp and evaluated
 * against an Env that EnvBuilder makes from bindings and a function table. The result is compared
 * as its debug text, or as "error: " followed by the error's text. Table rows are also run nested
 * deeper than kDirectEvalDepth, so the recursive evaluator and its stack-based walk must give the
 * same outcome. Further tests cover results that refer into the tree or the bindings, function
 * tables of their own, very deep trees on small stacks, a VariableSource that answers size, truth
 * and membership without reading, and one tree shared by several threads.
 */
#include "vextil/src/interpreter/interpreter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vextil/src/functions/functions.h"
#include "vextil/src/parser/parser.h"
#include "vextil/tests/support/odd_json.h"
#include "vextil/tests/support/small_stack.h"
#include "vextil/tests/support/test_json.h"

namespace vextil {
namespace {

using testing::arr_v;
using testing::b;
using testing::f;
using testing::i;
using testing::kv;
using testing::null;
using testing::obj_v;
using testing::OddJson;
using testing::s;
using testing::TestJson;
using testing::u;

// The bindings that every row of the main table reads.
Env<TestJson> fixture_env(EnvBuilder<TestJson>& builder) {
  // The values reach edge cases. "big" is one past the largest signed 64-bit int and reads as a
  // float, and "nan" and "nzero" test comparisons. "o" is given with key "b" before "a", though
  // its debug text lists "a" first.
  std::unordered_map<std::string, TestJson> bindings;
  bindings.emplace("n", u(5));
  bindings.emplace("neg", i(-2));
  bindings.emplace("big", u(9223372036854775808u));
  bindings.emplace("pi", f(3.5));
  bindings.emplace("nan", f(std::numeric_limits<double>::quiet_NaN()));
  bindings.emplace("nzero", f(-0.0));
  bindings.emplace("s", s("h\xC3\xA9llo"));
  bindings.emplace("empty", s(""));
  bindings.emplace("arr", arr_v(u(1), s("a")));
  bindings.emplace("emptyArr", arr_v());
  bindings.emplace("o", obj_v(kv("b", u(2)), kv("a", null())));
  bindings.emplace("emptyObj", obj_v());
  bindings.emplace("t", b(true));
  bindings.emplace("nul", null());
  bindings.emplace(
      "user", obj_v(kv("name", s("Ada")), kv("age", u(30)), kv("tags", arr_v(s("x"), s("y")))));
  // All bindings are handed over in one call before the Env is built.
  builder.bind_multiple(std::move(bindings));
  return builder.build();
}

// The debug text of the result, or "error: " and the error's shown text.
template <class J>
std::string run(std::string_view text, const Env<J>& env) {
  // A parse that stops early is reported as "unparsed:" with the rest. Trailing Unicode whitespace
  // is skipped first, so a row such as "arr <= [] " with a trailing space still counts as fully
  // parsed.
  auto parsed = parse_exp(text);
  if (!parsed) return "parse failure";
  if (!skip_unicode_whitespace(parsed->rest).empty()) {
    return "unparsed: " + std::string(parsed->rest);
  }
  auto result = eval(parsed->value, env);
  if (!result) return "error: " + result.error().to_string();
  // get() reaches the value whether the result refers to one elsewhere or holds its own.
  return result->get().debug_text();
}

struct Row {
  const char* exp;
  const char* expected;  // a trailing "..." asks for a prefix match
};

// `text` as the right operand of "0 || (...)" nested so deep that the
// recursive evaluator hands it to the stack-based walk: both must agree.
std::string below_direct_depth(std::string_view text) {
  // Each level adds "0 || (" and one closing parenthesis. Because 0 is falsy, "||" gives its right
  // value, so the whole text evaluates to what text alone gives, errors included. At a depth of 2,
  // x would become "0 || (0 || (x))".
  std::string wrapped;
  for (std::size_t n = 0; n < kDirectEvalDepth; ++n) wrapped += "0 || (";
  wrapped += text;
  wrapped.append(kDirectEvalDepth, ')');
  return wrapped;
}

void check_rows(std::span<const Row> rows, const Env<TestJson>& env) {
  for (const Row& row : rows) {
    // The plain result is the reference for the nested one, so a disagreement between the two
    // walks shows even when both differ from the expected text.
    const std::string got = run(row.exp, env);
    EXPECT_EQ(run(below_direct_depth(row.exp), env), got) << row.exp << " on the work stack";
    std::string_view expected = row.expected;
    // For long messages, "..." stands for the tail, and only the part before it is compared.
    if (expected.ends_with("...")) {
      expected.remove_suffix(3);
      EXPECT_TRUE(got.starts_with(expected)) << row.exp << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, expected) << row.exp;
    }
  }
}

TEST(InterpreterTest, Operators) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  // "<" groups from the left: in "1 < 2 < 3" the first comparison gives true, and comparing that
  // bool with 3 fails. The row "n == 5 != false" gives false, which matches n == (5 != false),
  // that is 5 == true. Grouped as (n == 5) != false, it would give true. NaN is never less than,
  // greater than or equal to anything, itself included.
  const Row rows[] = {
      // "||" gives the left value itself when truthy, else the right value.
      {"1 || z", "Int(1)"},
      {"'x' || 0", "String(\"x\")"},
      {"'' || [1]", "Array([Int(1)])"},
      {"0 || nul", "Null"},
      {"nul || emptyArr", "Array([])"},
      {"emptyObj || 'r'", "String(\"r\")"},
      {"false || 0.5", "Float(0.5)"},
      {"0 || 0 || 'third'", "String(\"third\")"},
      // "&&" gives false for a falsy left value, else the right value.
      {"0 && z", "Bool(false)"},
      {"'' && 1", "Bool(false)"},
      {"nul && 1", "Bool(false)"},
      {"emptyArr && 1", "Bool(false)"},
      {"'x' && 5", "Int(5)"},
      {"t && arr", "Array([Int(1), String(\"a\")])"},
      {"n > 1 && n < 10 || z", "Bool(true)"},
      // "!" by truthiness.
      {"!0.0", "Bool(true)"},
      {"!nzero", "Bool(true)"},
      {"!''", "Bool(true)"},
      {"![]", "Bool(true)"},
      {"!{}", "Bool(true)"},
      {"!nul", "Bool(true)"},
      {"!nan", "Bool(false)"},
      {"!' '", "Bool(false)"},
      {"!(!n)", "Bool(true)"},
      // Equality never converts kinds.
      {"1 == 1.0", "Bool(false)"},
      {"1 != 1.0", "Bool(true)"},
      {"nan == nan", "Bool(false)"},
      {"nan != nan", "Bool(true)"},
      {"n == 5", "Bool(true)"},
      {"big == 9223372036854775808.0", "Bool(true)"},
      {"0.0 == nzero", "Bool(true)"},
      {"[1, 'a'] == arr", "Bool(true)"},
      {"o == {'a': null, 'b': 2}", "Bool(true)"},
      {"nul == null", "Bool(true)"},
      {"0 == false", "Bool(false)"},
      {"n == 5 != false", "Bool(false)"},
      // Ordering: two ints or two floats.
      {"n > 4", "Bool(true)"},
      {"n < 4", "Bool(false)"},
      {"n >= 5", "Bool(true)"},
      {"n <= 4", "Bool(false)"},
      {"neg < 0", "Bool(true)"},
      {"-9223372036854775808 < 9223372036854775807", "Bool(true)"},
      {"pi > 3.25", "Bool(true)"},
      {"pi <= 3.5", "Bool(true)"},
      {"nan < 1.0", "Bool(false)"},
      {"nan >= nan", "Bool(false)"},
      {"1 < 2 < 3", "error: Type Error: Cannot compare values of different types: bool and int"},
      {"1 < 1.5", "error: Type Error: Cannot compare values of different types: int and float"},
      {"'a' < 'b'",
       "error: Type Error: Cannot compare values of different types: string and string"},
      {"nul >= nul", "error: Type Error: Cannot compare values of different types: null and null"},
      {"t > t", "error: Type Error: Cannot compare values of different types: bool and bool"},
      {"arr <= [] ",
       "error: Type Error: Cannot compare values of different types: array and array"},
      {"o > {}", "error: Type Error: Cannot compare values of different types: object and object"},
  };
  check_rows(rows, env);
}

TEST(InterpreterTest, NodeKinds) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  // Leading zeros are dropped from an int literal, so "007" gives 7. Object keys are listed
  // sorted, whatever order they were written in. "big" shows that an unsigned binding too large
  // for a signed int becomes a float. Splitting "Ada" on "" gives "", "A", "d", "a", "", so its
  // length is 5.
  const Row rows[] = {
      {"'x'", "String(\"x\")"},
      {"-2.25", "Float(-2.25)"},
      {"007", "Int(7)"},
      {"null", "Null"},
      {"[]", "Array([])"},
      {"{}", "Object({})"},
      {"[n, [s], {'k': t}]",
       "Array([Int(5), Array([String(\"h\xC3\xA9llo\")]), Object({\"k\": Bool(true)})])"},
      {"{'b': 1, 'a': [n], 'c': {}}",
       "Object({\"a\": Array([Int(5)]), \"b\": Int(1), \"c\": Object({})})"},
      {"n", "Int(5)"},
      {"big", "Float(9.223372036854776e18)"},
      {"o", "Object({\"a\": Null, \"b\": Int(2)})"},
      {"user.tags[1]", "String(\"y\")"},
      {"user.age >= 18 && startsWith(user.name, 'A')", "Bool(true)"},
      {"len(split(user.name, '')) == 5", "Bool(true)"},
      {"(((n)))", "Int(5)"},
  };
  check_rows(rows, env);
}

TEST(InterpreterTest, BuiltinsThroughCalls) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  // An error inside a built-in comes back as "Error calling function 'name': " followed by the
  // built-in's own error text. That is the same text the functions test expects after its "!".
  const Row rows[] = {
      {"matches('abc', 'b')", "Bool(true)"},
      {"matches('abc', '^b')", "Bool(false)"},
      {"matches('abc', '(')",
       "error: Error calling function 'matches': Regex Error: Invalid regex pattern: 'regex "
       "parse error:..."},
      {"len(s)", "Int(5)"},
      {"len(arr)", "Int(2)"},
      {"len(o)", "Int(2)"},
      {"len(n)",
       "error: Error calling function 'len': Type Error: Expected a string, array, or "
       "object, got: 'int'"},
      {"len(1, 2)",
       "error: Error calling function 'len': Argument Error: Expected 1 arguments, but got "
       "2"},
      {"startsWith(user.name, 'A')", "Bool(true)"},
      {"startsWith(1, 2)",
       "error: Error calling function 'startsWith': Type Error: Expected a string as the first "
       "argument, got: 'int'"},
      {"endsWith(s, 'llo')", "Bool(true)"},
      {"contains(arr, 1)", "Bool(true)"},
      {"contains(arr, 1.0)", "Bool(false)"},
      {"contains(o, 'a')", "Bool(true)"},
      {"contains(o, 1)",
       "error: Error calling function 'contains': Type Error: Expected (string, string), "
       "(array, value), or (object, string) arguments, got: ('object', 'int')"},
      {"bool(emptyArr)", "Bool(false)"},
      {"bool(nan)", "Bool(true)"},
      {"string(arr)", "String(\"[1, \\\"a\\\"]\")"},
      {"string(s)", "String(\"h\xC3\xA9llo\")"},
      {"int('42')", "Int(42)"},
      {"int(pi)", "Int(3)"},
      {"int(nul)",
       "error: Error calling function 'int': Type Error: Expected a value that can be "
       "converted to 'i64', got 'Null'"},
      {"float(2)", "Float(2.0)"},
      {"float('x')",
       "error: Error calling function 'float': Type Error: Expected a value that can be "
       "converted to 'f64', got 'String(\"x\")'"},
      {"base64Encode('hello')", "String(\"aGVsbG8=\")"},
      {"base64Decode('aGVsbG8=')", "String(\"hello\")"},
      {"base64Decode('aGVsbG8')",
       "error: Error calling function 'base64Decode': Value Error: Invalid base64 string: "
       "'Invalid padding'"},
      {"replace('aaa', 'aa', 'b')", "String(\"ba\")"},
      {"replace('a', 'b')",
       "error: Error calling function 'replace': Argument Error: Expected 3 arguments, but "
       "got 2"},
      {"format('{0} and {1}', 'a', n)", "String(\"a and 5\")"},
      {"format()",
       "error: Error calling function 'format': Argument Error: Expected 1 arguments, but "
       "got 0"},
      {"join(['a', 1, null], '-')", "String(\"a-1-null\")"},
      {"join('abc', ',')",
       "error: Error calling function 'join': Type Error: Expected an array argument, got: "
       "'string'"},
      {"split('a,b', ',')", "Array([String(\"a\"), String(\"b\")])"},
      // A function's result may outlive the arguments it was computed from.
      {"[replace(user.name, 'A', 'E'), format('{0}', [s])]",
       "Array([String(\"Eda\"), String(\"[\\\"h\xC3\xA9llo\\\"]\")])"},
  };
  check_rows(rows, env);
}

TEST(InterpreterTest, Failures) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  // Paths are reported as written, such as 'user.tags' or 'arr[5]'. Indexing a value of the wrong
  // kind names the binding's raw kind, UInt(5) for n. "startswith" is not found, so names are
  // case-sensitive. In the last row the first match is true, so the second call runs and fails.
  const Row rows[] = {
      {"z", "error: Variable not found: z"},
      {"z[0].k", "error: Variable not found: z"},
      {"user.nope", "error: Object 'user' does not contain key 'nope'"},
      {"arr[5]",
       "error: Index out of bounds: Index out of bounds at 'arr[5]' (index: 5, length: 2)"},
      {"n[0]", "error: Type error: Expected array at 'n[0]', found UInt(5)"},
      {"user.tags.x", "error: Object 'user.tags' does not contain key 'x'"},
      {"nope(1)", "error: Undefined function: nope"},
      {"startswith('a', 'a')", "error: Undefined function: startswith"},
      // The name is looked up only after the arguments are evaluated.
      {"nope(z)", "error: Variable not found: z"},
      // The first failing argument, the last failing array element, the
      // object entry with the greatest key.
      {"len(x1, x2)", "error: Variable not found: x1"},
      {"[x1, x2]", "error: Variable not found: x2"},
      {"{'a': x1, 'c': x3, 'b': x2}", "error: Variable not found: x3"},
      {"!z", "error: Variable not found: z"},
      {"n == z", "error: Variable not found: z"},
      {"z1 == z2", "error: Variable not found: z1"},
      {"z1 >= z2", "error: Variable not found: z1"},
      {"n < z", "error: Variable not found: z"},
      {"z && n", "error: Variable not found: z"},
      {"n > 's'", "error: Type Error: Cannot compare values of different types: int and string"},
      {"len(len(s))",
       "error: Error calling function 'len': Type Error: Expected a string, array, or "
       "object, got: 'int'"},
      // A literal pattern is kept compiled, but its failure is the call's,
      // after the arguments and the count and kinds checks, on every call.
      {"matches(z, '(')", "error: Variable not found: z"},
      {"matches(n, '(')",
       "error: Error calling function 'matches': Type Error: Expected a string as the first "
       "argument, got: 'int'"},
      {"matches(s, '(', z)", "error: Variable not found: z"},
      {"matches(s, '(', 1)",
       "error: Error calling function 'matches': Argument Error: Expected 2 arguments, but got 3"},
      {"matches(s, '(')",
       "error: Error calling function 'matches': Regex Error: Invalid regex pattern: 'regex parse "
       "error:\n    (\nerror: missing ): ('"},
      {"matches(s, 'l+') && matches(s, '[')", "error: Error calling function 'matches': ..."},
  };
  check_rows(rows, env);
}

// A pattern written as a literal gives what the same pattern from a binding
// gives; the kept one is the literal's own, in copies of the tree too.
TEST(InterpreterTest, LiteralPatternsMatchAsPatternsFromBindings) {
  // The patterns include an empty one, classes such as \W and \d, and a case flag.
  const std::string_view patterns[] = {
      "^h\\w+o$", "(?i)H\\Wllo", "\\d", "^[^\\W\\d]+$", "l{2}", "", "^\\S+$",
  };
  for (const std::string_view pattern : patterns) {
    EnvBuilder<TestJson> builder;
    std::unordered_map<std::string, TestJson> bindings;
    bindings.emplace("s", s("h\xC3\xA9llo"));
    bindings.emplace("p", s(std::string(pattern)));
    builder.bind_multiple(std::move(bindings));
    const Env<TestJson> env = builder.build();
    // Backslashes and quotes are escaped so that the literal parses back to the same pattern; \d
    // is written as '\\d' inside the quotes.
    std::string literal = "matches(s, '";
    for (const char c : pattern) {
      if (c == '\\' || c == '\'') literal += '\\';
      literal += c;
    }
    literal += "')";
    auto parsed = parse_exp(literal);
    ASSERT_TRUE(parsed.has_value()) << literal;
    // The loop evaluates the original tree, the copy, then the original again. A pattern kept from
    // an earlier evaluation is therefore reused, and it must still give what the binding gives.
    const Exp copy = parsed->value.clone();
    const std::string from_binding = run("matches(s, p)", env);
    for (const Exp* tree : {&std::as_const(parsed->value), &copy, &std::as_const(parsed->value)}) {
      auto result = eval(*tree, env);
      ASSERT_TRUE(result.has_value()) << literal;
      EXPECT_EQ(result->get().debug_text(), from_binding) << literal;
    }
  }
}

TEST(InterpreterTest, LiteralsAreReturnedInPlace) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = builder.build();
  auto parsed = parse_exp("'text'");
  ASSERT_TRUE(parsed);
  // The result refers to the literal's value inside the parsed tree, as the address comparison
  // shows, so it is valid only while parsed is alive.
  auto result = eval(parsed->value, env);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_reference());
  EXPECT_EQ(&result->get(), &std::get<Exp::Literal>(parsed->value.rep()).value);
  // The left literal of "||" is the result itself, not a copy.
  auto or_parsed = parse_exp("'left' || z");
  ASSERT_TRUE(or_parsed);
  auto or_result = eval(or_parsed->value, env);
  ASSERT_TRUE(or_result);
  EXPECT_TRUE(or_result->is_reference());
  const auto& node = std::get<Exp::Or>(or_parsed->value.rep());
  EXPECT_EQ(&or_result->get(), &std::get<Exp::Literal>(node.left->rep()).value);
}

TEST(InterpreterTest, VariableStringsStayViewsOfTheBinding) {
  EnvBuilder<TestJson> builder;
  std::unordered_map<std::string, TestJson> bindings;
  bindings.emplace("name", s("a text too long for the small-string buffer"));
  builder.bind_multiple(std::move(bindings));
  const Env<TestJson> env = builder.build();
  // The binding's own bytes, used to compare addresses with the evaluated result.
  const std::string_view bound = *env.find_binding("name")->ref().as_str();

  auto parsed = parse_exp("name");
  ASSERT_TRUE(parsed);
  auto result = eval(parsed->value, env);
  ASSERT_TRUE(result);
  const Str* text = result->get().as_string();
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->is_owned());
  // Equal data pointers show that the result shares the binding's bytes rather than holding a
  // copy.
  EXPECT_EQ(text->view().data(), bound.data());

  // Once made owned, the result no longer depends on the bindings.
  Value owned = std::move(*result).into_value().into_owned();
  EXPECT_TRUE(owned.as_string()->is_owned());
}

TEST(InterpreterTest, TablesOfTheirOwn) {
  // "later" is async, so calling it from eval fails. "fail" returns a plain error, and "nested"
  // returns an error that is already wrapped and gets wrapped once more.
  FnTable table;
  table.emplace("later", FnCallback::async(std::make_shared<const AsyncFn>([] {})));
  table.emplace("fail", FnCallback::sync(
                            std::make_shared<const SyncFn>([](std::span<const Value>) -> FnResult {
                              return std::unexpected(EvalError::other("boom"));
                            })));
  table.emplace(
      "nested",
      FnCallback::sync(std::make_shared<const SyncFn>([](std::span<const Value>) -> FnResult {
        return std::unexpected(EvalError::fn_call("inner", EvalError::type_error("T")));
      })));
  // Hands back a view of its argument; the evaluator must own it before it
  // releases the arguments.
  table.emplace(
      "first",
      FnCallback::sync(std::make_shared<const SyncFn>([](std::span<const Value> args) -> FnResult {
        return Value::borrowed_string(args[0].as_string()->view());
      })));
  table.emplace(
      "matches",
      FnCallback::sync(std::make_shared<const SyncFn>(
          [](std::span<const Value>) -> FnResult { return Value::borrowed_string("own"); })));
  // A name of a built-in calls the Env's own entry, not the built-in.
  table.emplace(
      "contains",
      FnCallback::sync(std::make_shared<const SyncFn>(
          [](std::span<const Value>) -> FnResult { return Value::borrowed_string("own"); })));
  EnvBuilder<TestJson> builder;
  // The table replaces the default one entirely, which is why "len" is undefined in the rows
  // below.
  builder.with_table(std::move(table));
  const Env<TestJson> env = builder.build();
  const Row rows[] = {
      {"contains('a', 1)", "String(\"own\")"},
      {"later(1)",
       "error: Error calling function 'later': Cannot call an async function in a sync "
       "context"},
      {"fail()", "error: Error calling function 'fail': boom"},
      {"nested()",
       "error: Error calling function 'nested': Error calling function 'inner': Type "
       "Error: T"},
      {"first(first('abc'))", "String(\"abc\")"},
      {"len('a')", "error: Undefined function: len"},
      // A literal pattern is only the built-in's to compile.
      {"matches('a', '(')", "String(\"own\")"},
  };
  check_rows(rows, env);

  FnTable empty;
  EnvBuilder<TestJson> empty_builder;
  empty_builder.with_table_ref(empty);
  // With an empty table passed by reference, no built-in is reachable either.
  EXPECT_EQ(run("len('a')", empty_builder.build()), "error: Undefined function: len");
}

TEST(InterpreterTest, UnconvertibleBindings) {
  using Kind = OddJson::Kind;
  EnvBuilder<OddJson> builder;
  std::unordered_map<std::string, OddJson> bindings;
  // Bindings of kinds that cannot be turned into a Value.
  bindings.emplace("odd", OddJson(Kind::Unknown));
  bindings.emplace("broken", OddJson(Kind::BrokenString));
  builder.bind_multiple(std::move(bindings));
  const Env<OddJson> env = builder.build();
  // Reading such a binding fails with a conversion error, also as an array element. "1 || odd"
  // never reads odd, because its left side is truthy.
  EXPECT_EQ(run("odd", env), "error: Conversion error: Unsupported value type");
  EXPECT_EQ(run("0 || [1, odd]", env), "error: Conversion error: Unsupported value type");
  EXPECT_EQ(run("1 || odd", env), "Int(1)");
}

// Expressions far deeper than the native stack could hold as recursion.
TEST(InterpreterTest, DeepExpressionsDoNotRecurse) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  // Each "0 || " or "1 && " adds one operator to a chain of kChain operators; evaluating it with
  // one native frame per operator would need 100000 frames.
  constexpr int kChain = 100000;
  std::string ors;
  std::string ands;
  for (int n = 0; n < kChain; ++n) {
    ors += "0 || ";
    ands += "1 && ";
  }
  ors += "'end'";
  ands += "'end'";
  EXPECT_EQ(run(ors, env), "String(\"end\")");
  EXPECT_EQ(run(ands, env), "String(\"end\")");

  // As deep as the parser allows: each "(" and "[" is one level.
  const int depth = kMaxNestingDepth - 1;
  std::string nots;
  std::string arrays;
  for (int n = 0; n < depth; ++n) {
    nots += "!(";
    arrays += "[";
  }
  nots += "n";
  arrays += "n";
  for (int n = 0; n < depth; ++n) {
    nots += ")";
    arrays += "]";
  }
  // An odd number of "!" around the truthy n gives false: with three, !(!(!(n))) is false.
  EXPECT_EQ(run(nots, env), depth % 2 ? "Bool(false)" : "Bool(true)");
  std::string expected_arrays;
  for (int n = 0; n < depth; ++n) expected_arrays += "Array([";
  expected_arrays += "Int(5)";
  for (int n = 0; n < depth; ++n) expected_arrays += "])";
  EXPECT_EQ(run(arrays, env), expected_arrays);
}

// Trees as deep as the parser allows, parsed on the main thread, then
// evaluated, copied, compared and released on small thread stacks: a tree
// compiled in one thread may be used in any other.
TEST(InterpreterTest, DeepTreesNeedNoDeepStack) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  const int depth = kMaxNestingDepth;
  auto nest = [depth](std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (int n = 0; n < depth; ++n) text += open;
    text += inner;
    for (int n = 0; n < depth; ++n) text += close;
    return text;
  };
  // Each text nests a different node kind: arrays, "!", objects, calls, equality, arrays with a
  // leading element, and comparisons under "||" and "&&".
  const std::string texts[] = {
      nest("[", "n", "]"),          nest("!(", "n", ")"),         nest("{'k': ", "n", "}"),
      nest("string(", "n", ")"),    nest("n == (", "n", ")"),     nest("[1, ", "'x'", "]"),
      nest("n < (", "n", ") || n"), nest("bool(", "n", ") && n"),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 12));
    auto parsed = parse_exp(text);
    ASSERT_TRUE(parsed.has_value());
    const Exp& tree = parsed->value;
    // The result computed on the main thread is the reference for every run on a small stack.
    auto expected = eval(tree, env);
    ASSERT_TRUE(expected.has_value());
    const std::string expected_text = expected->get().debug_text();
    for (const std::size_t stack : testing::kSmallStacks) {
      // eval, cloning the value and the tree, eq and the destructors all run inside run_on_stack,
      // so none of them may use stack in proportion to the tree's depth.
      testing::run_on_stack(stack, [&] {
        auto result = eval(tree, env);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->get().debug_text(), expected_text);
        Value copy = result->get().clone();
        EXPECT_TRUE(copy.eq(result->get()));
        Exp owned = tree.clone().into_owned();
        EXPECT_TRUE(owned.eq(tree));
        // Both copies are released here, on the small stack.
      });
    }
  }
}

// A source that answers every question about a variable from its value as
// read (an answer is by definition what reading gives), and counts the reads
// that the evaluation itself makes.
class AnsweringSource final : public VariableSource {
 public:
  // The source holds the Env by reference and must not outlive it.
  explicit AnsweringSource(const Env<TestJson>& env) : env_(env) {}

  std::expected<Value, EvalError> read(const VarAccess& path) const override {
    ++reads;
    // Delegating to EnvSource over the same Env makes a read give exactly what plain evaluation
    // reads.
    return EnvSource<TestJson>(env_).read(path);
  }
  std::optional<std::size_t> value_length(const VarAccess& path) const override {
    // Answers come from running the built-in bodies on a fresh read made by answer(), which does
    // not touch reads. The counter therefore sees only the evaluator's own reads, and nullopt
    // means no answer for that path.
    auto length = answer(path, functions::len);
    if (!length) return std::nullopt;
    // len succeeds here only with an Int, so as_int() is dereferenced.
    return static_cast<std::size_t>(*length->as_int());
  }
  std::optional<bool> value_truth(const VarAccess& path) const override {
    auto truth = answer(path, functions::to_bool);
    if (!truth) return std::nullopt;
    return *truth->as_bool();
  }
  std::optional<bool> value_contains(const VarAccess& path, const Value& needle) const override {
    auto found = answer(path, functions::contains, &needle);
    if (!found) return std::nullopt;
    return *found->as_bool();
  }

  // mutable so that the const read() can count.
  mutable int reads = 0;

 private:
  // What `body` gives for the value read (and the needle), where both the
  // read and the call succeed.
  std::optional<Value> answer(const VarAccess& path, BuiltinBody body,
                              const Value* needle = nullptr) const {
    // A failed read or a failing body both give nullopt, never an error.
    auto value = EnvSource<TestJson>(env_).read(path);
    if (!value) return std::nullopt;
    std::vector<Value> args;
    args.push_back(std::move(*value));
    // The needle is cloned because args owns its values, while needle is only borrowed.
    if (needle != nullptr) args.push_back(needle->clone());
    auto result = body(args);
    if (!result) return std::nullopt;
    return std::move(*result);
  }

  const Env<TestJson>& env_;
};

template <class Source>
std::string run_with(std::string_view text, const Env<TestJson>& env, const Source& source) {
  auto parsed = parse_exp(text);
  // Here, text left after the parse also counts as "parse failure".
  if (!parsed || !skip_unicode_whitespace(parsed->rest).empty()) return "parse failure";
  // The function table and the variable source are passed separately; the table comes from
  // env.functions().
  auto result = eval(parsed->value, env.functions(), source);
  if (!result) return "error: " + result.error().to_string();
  return result->get().debug_text();
}

// `operand` joined by `op` `count` times, left-associative as parsed.
std::string chain(std::string_view operand, std::string_view op, int count) {
  // count copies joined by count - 1 operators: chain("o", " && ", 3) is "o && o && o".
  std::string text(operand);
  for (int n = 1; n < count; ++n) {
    text += op;
    text += operand;
  }
  return text;
}

// Where only a size, a truth value or membership is needed, a source that
// answers gives exactly what one that reads everything gives, also its
// errors, by both the recursive and the stack-based walk.
TEST(InterpreterTest, AnswersInPlaceAgreeWithReading) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  // The rows cover answerable paths, failing reads, wrong kinds and counts, and operators whose
  // result must be a value rather than an answer.
  const std::string rows[] = {
      "len(arr)",
      "len(o)",
      "len(s)",
      "len(emptyObj)",
      "len(user.tags)",
      "len(n)",
      "len(nul)",
      "len(z)",
      "len(user.nope)",
      "len(arr[0])",
      "len(arr, 1)",
      "len(o) == 2 && len(s) > 4",
      "contains(arr, 1)",
      "contains(arr, 1.0)",
      "contains(arr, [1])",
      "contains(emptyArr, nul)",
      "contains(o, 'a')",
      "contains(o, 'c')",
      "contains(o, 1)",
      "contains(user, 'tags')",
      "contains(s, 'll')",
      "contains(s, 1)",
      "contains(n, 1)",
      "contains(nul, 'a')",
      "contains(z, 1)",
      "contains(arr, n)",
      "contains(user.tags, user.name)",
      "contains(arr, z)",
      "contains(z, zz)",
      "contains(o, s)",
      "contains(o, n)",
      "contains(n, z)",
      "contains(arr)",
      "bool(o)",
      "bool(emptyObj)",
      "bool(nzero)",
      "bool(nan)",
      "bool(empty)",
      "bool(big)",
      "bool(z)",
      "bool(o && emptyArr)",
      "bool(o || z)",
      "bool(!o)",
      "bool(o, 1)",
      "!o",
      "!emptyArr",
      "!z",
      "!!s",
      "!empty",
      "!(o && emptyObj) || z",
      "o && arr",
      "emptyObj && z",
      "o && z",
      "z && o",
      "o || z",
      "z || o",
      "emptyObj || arr",
      "nul || empty || emptyArr",
      "(emptyObj || o) && s",
      "o && o && o",
      "o || o || o",
      "emptyObj || emptyObj || 5",
      "emptyObj && emptyObj || nzero || o",
      "n > 1 && o",
      "[o && arr, !arr, emptyObj || s]",
      "{'k': user.tags || z}",
      // Long chains, mostly evaluated on the work stack, and their errors.
      chain("o", " && ", 200) + " && z",
      "!(" + chain("o", " && ", 200) + " && len(n))",
      chain("emptyObj", " || ", 200) + " || z",
      "bool(" + chain("o", " || ", 200) + ")",
      chain("contains(o, 'a')", " && ", 200) + " && contains(o, 1)",
  };
  for (const std::string& row : rows) {
    // The expected text comes from plain evaluation. Each row is then run plainly and deep-nested,
    // with and without the answering source.
    const std::string expected = run(row, env);
    for (const std::string& text : {row, below_direct_depth(row)}) {
      EXPECT_EQ(run(text, env), expected) << text;
      // A fresh source for each run keeps its read count separate.
      const AnsweringSource answering(env);
      EXPECT_EQ(run_with(text, env, answering), expected) << text;
    }
  }
}

// What each expression reads with a source that answers: a size, a truth
// value or membership never needs the value, and a long chain of "&&" or
// "||" reads at most its result.
TEST(InterpreterTest, OnlyValuesNeededAreRead) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = fixture_env(builder);
  struct ReadRow {
    std::string exp;
    int reads;
  };
  // Deep enough that most of each chain lies below the recursive walk.
  constexpr int kLong = 3 * static_cast<int>(kDirectEvalDepth);
  // "contains(arr, n)" reads once, for the needle n. In "o && s", o is answered truthy and only s,
  // the result, is read. A chain of o joined by "&&" reads once, for its last o, and a chain of
  // emptyObj joined by "||" reads only its last operand. Under "!" or bool() a chain needs only
  // truth, so nothing is read.
  const ReadRow rows[] = {
      {"len(o)", 0},
      {"contains(o, 'a') && contains(arr, 1)", 0},
      {"contains(arr, n)", 1},  // the needle
      {"bool(o) && !o == false", 0},
      {"!(o && emptyArr)", 0},
      {"o && s", 1},
      {"o || s", 1},
      {"emptyObj || s", 1},
      {chain("o", " && ", 3), 1},
      {chain("o", " && ", kLong), 1},
      {chain("o", " || ", kLong), 1},
      {chain("emptyObj", " || ", kLong), 1},
      {"!(" + chain("o", " && ", kLong) + ")", 0},
      {"bool(" + chain("o", " || ", kLong) + ")", 0},
      {chain("len(o) == len(o)", " && ", kLong), 0},
      {chain("contains(user, 'tags')", " && ", kLong), 0},
  };
  for (const ReadRow& row : rows) {
    const AnsweringSource answering(env);
    // Besides its read count, each row must give the plain result.
    EXPECT_EQ(run_with(row.exp, env, answering), run(row.exp, env)) << row.exp;
    EXPECT_EQ(answering.reads, row.reads) << row.exp;
  }
}

// A table of its own may give "len", "bool" and "contains" other bodies:
// those calls are then made, never answered in place.
TEST(InterpreterTest, OwnTablesAreNotAnsweredInPlace) {
  FnTable table;
  // One body for all three names; a result of "own" shows that the call was made.
  for (const char* name : {"len", "bool", "contains"}) {
    table.emplace(name, FnCallback::sync(
                            std::make_shared<const SyncFn>([](std::span<const Value>) -> FnResult {
                              return Value::borrowed_string("own");
                            })));
  }
  std::unordered_map<std::string, TestJson> bindings;
  bindings.emplace("o", obj_v(kv("a", u(1))));
  EnvBuilder<TestJson> builder;
  builder.bind_multiple(std::move(bindings));
  builder.with_table(std::move(table));
  const Env<TestJson> env = builder.build();
  // "contains(o, o.a)" adds a needle that is itself read from a path.
  for (const char* text : {"len(o)", "bool(o)", "contains(o, 'a')", "contains(o, o.a)"}) {
    const AnsweringSource answering(env);
    EXPECT_EQ(run_with(text, env, answering), "String(\"own\")") << text;
  }
}

TEST(InterpreterTest, ConcurrentEvaluationsShareOneTree) {
  // The expected true needs format to give "abc-[1, 2]", whose length is 3 + 1 + 6 = 10, and "abc"
  // to match "^a".
  auto parsed = parse_exp("len(format('{0}-{1}', name, [1, 2])) == 10 && matches(name, '^a')");
  ASSERT_TRUE(parsed);
  const Exp& tree = parsed->value;
  constexpr int kThreads = 4;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  // The tree is shared and only read. Each thread builds its own Env and writes only its own slot
  // of results.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EnvBuilder<TestJson> builder;
      std::unordered_map<std::string, TestJson> bindings;
      bindings.emplace("name", s("abc"));
      builder.bind_multiple(std::move(bindings));
      const Env<TestJson> env = builder.build();
      for (int n = 0; n < 200; ++n) {
        auto result = eval(tree, env);
        results[t] = result ? result->get().debug_text() : result.error().to_string();
      }
    });
  }
  // Joining every thread before the checks makes their writes to results visible on this thread.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], "Bool(true)") << "thread " << t;
}

}  // namespace
}  // namespace vextil
