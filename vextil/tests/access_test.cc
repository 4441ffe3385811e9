/*
 * Tests path lookup and replacement in nested test JSON values. It covers the text of partial path
 * names, reads from a single value, reads that start from an Env's bindings, and in-place
 * replacement. Table rows give each path as a list of steps; path_of turns that list into a root
 * step plus the rest. show renders a result or its error as one string, so rows compare by text.
 * Reads are also checked to point into the data they read, by address or with lies_within, never
 * at copies.
 */
#include "vextil/src/types/access.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "vextil/tests/support/test_json.h"

namespace vextil {
namespace {

using testing::arr_v;
using testing::kv;
using testing::null;
using testing::obj_v;
using testing::s;
using testing::TestJson;
using testing::u;

// Leaving index empty makes a plain key step; giving one makes an indexed step such as b[1].
VarName step(std::string name, std::optional<std::uint64_t> index = std::nullopt) {
  return VarName{std::move(name), index};
}

// The path of a table row, whose steps are never empty.
VarAccess path_of(std::vector<VarName> steps) {
  // front() on an empty vector is undefined, which is why every row must hold at least one step.
  VarName root = std::move(steps.front());
  steps.erase(steps.begin());
  return VarAccess(std::move(root), std::move(steps));
}

// Whether `value` is `root` itself or lies somewhere inside it.
bool lies_within(const TestJson& root, const TestJson* value) {
  // Compares addresses, not contents, so an equal copy stored elsewhere gives false.
  if (&root == value) return true;
  if (const auto* elements = std::get_if<TestJson::Array>(&root.rep())) {
    for (const TestJson& element : *elements) {
      if (lies_within(element, value)) return true;
    }
  } else if (const auto* object = std::get_if<TestJson::Object>(&root.rep())) {
    for (const auto& entry : object->entries) {
      if (lies_within(entry.second, value)) return true;
    }
  }
  return false;
}

std::string show(const std::expected<TestJson::Ref, VarAccessError>& result) {
  // The "error: " prefix lets a row expect either a value's debug text or an error text in one
  // string.
  if (!result) return "error: " + result.error().to_string();
  std::string out;
  result->debug(out);
  return out;
}

TEST(AccessTest, ResolveNameUntil) {
  const std::vector<VarName> steps = {step("a"), step("b", 1), step("c")};
  const VarName root = step("x", 3);
  struct Case {
    std::size_t until;
    const VarName* root;
    std::string expected;
  };
  // The name joins the first `until` steps with dots, each index in brackets, with the root in
  // front when given. With no steps and no root it is "<root>". E.g. until 2 with root x[3] gives
  // "x[3].a.b[1]".
  const Case cases[] = {
      {0, nullptr, "<root>"},    {0, &root, "x[3]"},       {1, nullptr, "a"},
      {2, nullptr, "a.b[1]"},    {3, nullptr, "a.b[1].c"}, {1, &root, "x[3].a"},
      {2, &root, "x[3].a.b[1]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_name_until(steps, c.until, c.root), c.expected)
        << "until " << c.until << (c.root ? " with root" : "");
  }
}

TEST(AccessTest, AccessNamesInAValue) {
  const TestJson data = obj_v(kv("a", obj_v(kv("b", arr_v(u(10), u(20))))));
  struct Case {
    std::vector<VarName> path;
    std::string expected;
  };
  // Errors name the path before the failing step, or "<root>" when that path is empty. An
  // out-of-range index names the steps before the indexed one, here 'a' for b[2]. An index on a
  // non-array is a type error that shows the value found. The largest uint64 index fails the same
  // way, so the kind is checked before the index is used.
  const Case cases[] = {
      {{step("a"), step("b", 1)}, "UInt(20)"},
      {{step("a"), step("b")}, "Array([UInt(10), UInt(20)])"},
      {{step("a")}, "Object({\"b\": Array([UInt(10), UInt(20)])})"},
      {{step("a"), step("b", 2)},
       "error: Index out of bounds: Index out of bounds at 'a' (index: 2, length: 2)"},
      {{step("a"), step("c")}, "error: Object 'a' does not contain key 'c'"},
      {{step("x")}, "error: Object '<root>' does not contain key 'x'"},
      {{step("a"), step("b"), step("c")}, "error: Object 'a.b' does not contain key 'c'"},
      {{step("a"), step("b", 0), step("c")}, "error: Object 'a.b[0]' does not contain key 'c'"},
      {{step("a", 0)},
       "error: Type error: Expected array at '<root>', found "
       "Object({\"b\": Array([UInt(10), UInt(20)])})"},
      {{step("a", 18446744073709551615u)},
       "error: Type error: Expected array at '<root>', found "
       "Object({\"b\": Array([UInt(10), UInt(20)])})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(access_names(path_of(c.path), data.ref(), false)), c.expected) << c.expected;
  }
  // A key looked up in a value that is not an object.
  const TestJson five = u(5);
  // A key step on a value that is not an object gives the missing-key error, not a type error.
  EXPECT_EQ(show(access_names(VarAccess(step("a")), five.ref(), false)),
            "error: Object '<root>' does not contain key 'a'");
}

TEST(AccessTest, ReadsPointIntoTheData) {
  const TestJson data = obj_v(kv("a", arr_v(s("x"))));
  // data.ref() borrows the data; get() on the result is compared below with the address of the
  // element inside data.
  auto found = access_names(VarAccess(step("a", 0)), data.ref(), false);
  ASSERT_TRUE(found);
  const TestJson& under_a = std::get<TestJson::Object>(data.rep()).entries[0].second;
  const auto& inner = std::get<TestJson::Array>(under_a.rep());
  EXPECT_EQ(found->get(), &inner[0]);
}

TEST(AccessTest, AccessFromBindings) {
  EnvBuilder<TestJson> builder;
  std::unordered_map<std::string, TestJson> bindings;
  bindings.emplace("x", arr_v(obj_v(kv("a", u(1))), obj_v(kv("a", u(2)))));
  bindings.emplace("y", u(5));
  builder.bind_multiple(std::move(bindings));
  const Env<TestJson> env = builder.build();

  struct Case {
    std::vector<VarName> path;
    std::string expected;
  };
  // Unlike access_names, these errors name the full indexed step ('x[2]', 'y[0]') for index and
  // type faults. A missing root variable is reported before any later step is looked at. In y.k[0]
  // the missing key fails before its index is tried.
  const Case cases[] = {
      {{step("z")}, "error: Variable not found: z"},
      {{step("z", 0), step("k")}, "error: Variable not found: z"},
      {{step("x")}, "Array([Object({\"a\": UInt(1)}), Object({\"a\": UInt(2)})])"},
      {{step("x", 1)}, "Object({\"a\": UInt(2)})"},
      {{step("x", 1), step("a")}, "UInt(2)"},
      {{step("x", 2)},
       "error: Index out of bounds: Index out of bounds at 'x[2]' (index: 2, length: 2)"},
      {{step("x", 1), step("b")}, "error: Object 'x[1]' does not contain key 'b'"},
      {{step("x"), step("a")}, "error: Object 'x' does not contain key 'a'"},
      {{step("y", 0)}, "error: Type error: Expected array at 'y[0]', found UInt(5)"},
      {{step("y", 0), step("k")}, "error: Type error: Expected array at 'y[0]', found UInt(5)"},
      {{step("y"), step("k", 0)}, "error: Object 'y' does not contain key 'k'"},
  };
  for (const Case& c : cases) {
    auto found = access_from_bindings(path_of(c.path), env);
    EXPECT_EQ(show(found), c.expected);
    if (found) {
      // Borrowed from the bindings, never a copy.
      const TestJson* bound = env.find_binding(c.path.front().name)->ref().get();
      EXPECT_TRUE(lies_within(*bound, found->get())) << c.expected;
    }
  }
}

TEST(AccessTest, Replace) {
  struct Case {
    TestJson value;
    std::vector<VarName> path;
    TestJson replacement;
    std::string expected_value;   // the value afterwards
    std::string expected_result;  // the displaced value, or the error
  };
  // cases is not const because each row's replacement is moved out. On error the value stays as it
  // was: a missing key is not added and an index past the end is not appended. Here index faults
  // name '<root>', and type errors carry no found value, unlike access_names.
  Case cases[] = {
      {obj_v(kv("a", obj_v(kv("b", arr_v(u(1)))))),
       {step("a"), step("b", 0)},
       u(9),
       "Object({\"a\": Object({\"b\": Array([UInt(9)])})})",
       "UInt(1)"},
      {obj_v(kv("a", obj_v(kv("b", arr_v(u(1)))))),
       {step("a")},
       null(),
       "Object({\"a\": Null})",
       "Object({\"b\": Array([UInt(1)])})"},
      {obj_v(kv("a", obj_v())),
       {step("a"), step("c")},
       u(1),
       "Object({\"a\": Object({})})",
       "error: Object 'a' does not contain key 'c'"},
      {obj_v(kv("a", arr_v(u(1)))),
       {step("a", 1)},
       u(2),
       "Object({\"a\": Array([UInt(1)])})",
       "error: Index out of bounds: Index out of bounds at '<root>' (index: 1, length: 1)"},
      {obj_v(kv("a", u(5))),
       {step("a", 0)},
       u(2),
       "Object({\"a\": UInt(5)})",
       "error: Type error: Expected array at '<root>'"},
      {u(5), {step("a")}, u(2), "UInt(5)", "error: Object '<root>' does not contain key 'a'"},
      // A failure deep in the path names the steps before it and changes
      // nothing on the way.
      {obj_v(kv("a", arr_v(obj_v(kv("k", u(1)))))),
       {step("a", 0), step("k"), step("m")},
       u(2),
       "Object({\"a\": Array([Object({\"k\": UInt(1)})])})",
       "error: Object 'a[0].k' does not contain key 'm'"},
  };
  for (Case& c : cases) {
    // On success the result is the value that was displaced, e.g. UInt(1) when a.b[0] becomes 9.
    auto result = replace(path_of(c.path), c.value, std::move(c.replacement));
    const std::string got = result ? result->debug_text() : "error: " + result.error().to_string();
    EXPECT_EQ(got, c.expected_result);
    EXPECT_EQ(c.value.debug_text(), c.expected_value) << c.expected_result;
  }
}

}  // namespace
}  // namespace vextil
