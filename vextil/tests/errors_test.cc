/*
 * Tests the names of parse error kinds and the texts of VarAccessError and EvalError, each checked
 * through both to_string and operator<<. It also checks that clone copies nested failed-call
 * errors into new objects, and that a chain of 100000 nested calls can be shown and copied.
 */
#include "vextil/src/errors.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace vextil {
namespace {

TEST(ErrorsTest, ParseErrorKindNames) {
  const std::pair<ParseErrorKind, const char*> cases[] = {
      {ParseErrorKind::Char, "Char"},     {ParseErrorKind::Count, "Count"},
      {ParseErrorKind::Digit, "Digit"},   {ParseErrorKind::Eof, "Eof"},
      {ParseErrorKind::MapRes, "MapRes"}, {ParseErrorKind::TooDeep, "TooDeep"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(parse_error_kind_name(kind), name);
}

TEST(ErrorsTest, VarAccessErrorTexts) {
  struct Case {
    VarAccessError error;
    const char* expected;
  };
  const Case cases[] = {
      {VarAccessError::empty(), "Variable access is empty"},
      {VarAccessError::variable_not_found("user"), "Variable not found: user"},
      {VarAccessError::key_not_found("a.b", "c"), "Object 'a.b' does not contain key 'c'"},
      {VarAccessError::key_not_found("a", ""), "Object 'a' does not contain key ''"},
      {VarAccessError::type_error("Expected object"), "Type error: Expected object"},
      {VarAccessError::index_out_of_bounds("3 >= 2"), "Index out of bounds: 3 >= 2"},
      {VarAccessError::conversion_error("bad"), "Conversion error: bad"},
      {VarAccessError::internal("Broken invariant"), "Broken invariant"},
      // Fields are inserted exactly as they are: no quoting or escaping.
      {VarAccessError::variable_not_found("x\"y\\z\n'"), "Variable not found: x\"y\\z\n'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.expected);
    std::ostringstream os;
    os << c.error;
    EXPECT_EQ(os.str(), c.expected);
  }
}

TEST(ErrorsTest, EvalErrorTexts) {
  struct Case {
    EvalError error;
    const char* expected;
  };
  // An EvalError wrapping a VarAccessError shows the inner text unchanged, while EvalError's own
  // type error is spelled "Type Error". argument_error gives the expected count first, then the
  // count received, and prints the largest uint64 in full. Each fn_call level puts its own prefix
  // before the inner text, outermost first.
  Case cases[] = {
      {EvalError::var_access(VarAccessError::empty()), "Variable access is empty"},
      {EvalError::var_access(VarAccessError::type_error("d")), "Type error: d"},
      {EvalError::undefined_function("nope"), "Undefined function: nope"},
      {EvalError::type_error("Expected a string"), "Type Error: Expected a string"},
      {EvalError::value_error("bad \"value\"\n"), "Value Error: bad \"value\"\n"},
      {EvalError::regex_error("missing )"), "Regex Error: missing )"},
      {EvalError::argument_error(1, 2), "Argument Error: Expected 1 arguments, but got 2"},
      {EvalError::argument_error(0, 18446744073709551615u),
       "Argument Error: Expected 0 arguments, but got 18446744073709551615"},
      {EvalError::async_in_sync_context(), "Cannot call an async function in a sync context"},
      {EvalError::other(""), ""},
      {EvalError::other("plain message"), "plain message"},
      {EvalError::internal("Value stack underflow"), "Value stack underflow"},
      {EvalError::fn_call("len", EvalError::type_error("D")),
       "Error calling function 'len': Type Error: D"},
      {EvalError::fn_call("f", EvalError::async_in_sync_context()),
       "Error calling function 'f': Cannot call an async function in a sync context"},
      {EvalError::fn_call("outer", EvalError::fn_call("inner", EvalError::value_error("v"))),
       "Error calling function 'outer': Error calling function 'inner': Value Error: v"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.expected);
    std::ostringstream os;
    os << c.error;
    EXPECT_EQ(os.str(), c.expected);
  }
}

TEST(ErrorsTest, CloneIsDeep) {
  std::vector<EvalError> sources;
  sources.push_back(EvalError::fn_call(
      "outer",
      EvalError::fn_call("inner", EvalError::var_access(VarAccessError::key_not_found("p", "k")))));
  sources.push_back(EvalError::argument_error(3, 4));
  sources.push_back(EvalError::var_access(VarAccessError::internal("m")));
  sources.push_back(EvalError::internal("x"));
  for (const EvalError& source : sources) {
    const std::string text = source.to_string();
    {
      // The copy is destroyed at the closing brace, so the check after it shows that releasing a
      // copy leaves the source intact.
      EvalError copy = source.clone();
      EXPECT_EQ(copy.to_string(), text);
      // rep().index() is the variant alternative, so the copy must be the same kind of error, not
      // only print the same text.
      EXPECT_EQ(copy.rep().index(), source.rep().index());
    }  // the copy is gone; the source must be untouched
    EXPECT_EQ(source.to_string(), text);
  }
  // Both levels of a nested call are new objects.
  const EvalError& nested = sources[0];
  EvalError copy = nested.clone();
  const auto& outer_src = std::get<FnCallError>(nested.rep());
  const auto& outer_copy = std::get<FnCallError>(copy.rep());
  ASSERT_TRUE(outer_copy.error);
  // Different addresses at both levels show that a failed call owns its inner error and that clone
  // makes a new one.
  EXPECT_NE(outer_copy.error.get(), outer_src.error.get());
  const auto& inner_src = std::get<FnCallError>(outer_src.error->rep());
  const auto& inner_copy = std::get<FnCallError>(outer_copy.error->rep());
  EXPECT_EQ(inner_copy.name, "inner");
  EXPECT_NE(inner_copy.error.get(), inner_src.error.get());
}

// Failed calls nested as deep as expressions can nest must be shown, copied
// and released without exhausting the native stack.
TEST(ErrorsTest, DeepChainOfFailedCalls) {
  constexpr int kDepth = 100000;
  EvalError error = EvalError::type_error("bottom");
  for (int i = 0; i < kDepth; ++i) error = EvalError::fn_call("f", std::move(error));
  const std::string text = error.to_string();
  // Each of the 100000 levels adds the 28-character prefix and the bottom adds 18, so the text is
  // 2800018 characters long.
  EXPECT_EQ(text.size(), kDepth * std::string("Error calling function 'f': ").size() +
                             std::string("Type Error: bottom").size());
  EvalError copy = error.clone();
  // Both chains are also released at the end of the test, so display, copy and destruction all
  // face the full depth.
  EXPECT_EQ(copy.to_string(), text);
}

}  // namespace
}  // namespace vextil
