/*
 * Tests for variable names and access paths: how a single step is rendered as text, how an access
 * stores its root and later steps, and how two parsed paths compare. A helper parses each
 * comparison case so the tests work from path text.
 */
#include "vextil/src/types/var.h"

#include <gtest/gtest.h>

#include <string>

#include "vextil/src/parser/parser.h"

namespace vextil {
namespace {

// Fails the test unless the whole text parses as one variable path with nothing left over, then
// hands back the parsed access.
VarAccess path(const std::string& text) {
  auto parsed = parse_variable_name(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  EXPECT_TRUE(parsed->rest.empty()) << text;
  return std::move(parsed->value);
}

TEST(VarName, DisplaysNameThenIndex) {
  struct Case {
    VarName step;
    std::string shown;
  };
  // The largest 64-bit index prints in full, and quote characters in a name are printed unchanged.
  const Case cases[] = {
      {{"items", 2}, "items[2]"},       {{"a.b", std::nullopt}, "a.b"},
      {{"a.b", 0}, "a.b[0]"},           {{"x", 18446744073709551615u}, "x[18446744073709551615]"},
      {{"q\"'", std::nullopt}, "q\"'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(c.step.to_string(), c.shown);
    std::string out = "prefix:";
    // display appends to the string it is given, so the existing prefix must remain.
    c.step.display(out);
    EXPECT_EQ(out, "prefix:" + c.shown);
  }
}

TEST(VarAccess, KeepsRootAndStepsInOrder) {
  const VarAccess access(VarName{"a", std::nullopt}, {VarName{"b", 2}, VarName{"c", std::nullopt}});
  // steps() counts the root as well, so one root and two further steps give three entries.
  ASSERT_EQ(access.steps().size(), 3u);
  EXPECT_EQ(access.root().name, "a");
  EXPECT_EQ(access.steps()[1].to_string(), "b[2]");
  EXPECT_EQ(access.steps()[2].to_string(), "c");
}

TEST(VarAccess, ComparesStepByStep) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  // Parsing leaves no trace of quoting or leading zeros, but a quoted name containing a dot stays
  // one step, and letter case matters.
  const Case cases[] = {
      {"a[0]", "a[00]", true},  {"'a'", "a", true},      {"a.\"b\"", "a.b", true},
      {"a", "a[0]", false},     {"a", "a.b", false},     {"a.b", "a.b[0]", false},
      {"a[0]", "a[1]", false},  {"a.b", "a.c", false},   {"A", "a", false},
      {"a.b.c", "a.b.c", true}, {"'a.b'", "a.b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const VarAccess a = path(c.a);
    const VarAccess b = path(c.b);
    EXPECT_EQ(a.eq(b), c.equal);
    // Equality is checked in both directions and through operator== so the two forms cannot
    // disagree.
    EXPECT_EQ(b.eq(a), c.equal);
    EXPECT_EQ(a == b, c.equal);
  }
}

}  // namespace
}  // namespace vextil
