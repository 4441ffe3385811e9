/*
 * Tests building Envs and converting test JSON into engine Values. EnvBuilder collects bindings
 * and a function table. Each build() yields an Env that keeps working after later rebinding and
 * after the builder is gone. Conversion has a borrowing form that views strings in the source and
 * an owning form that consumes the source and moves its text. Rows check both forms for every JSON
 * kind against the expected Value.
 */
#include "vextil/src/types/env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vextil/src/functions/table.h"
#include "vextil/tests/support/odd_json.h"
#include "vextil/tests/support/small_stack.h"
#include "vextil/tests/support/test_json.h"
#include "vextil/tests/support/values.h"

namespace vextil {
namespace {

using testing::A;
using testing::F;
using testing::I;
using testing::KV;
using testing::O;
using testing::S;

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

// First in this file, so that no earlier test has built the table yet.
TEST(EnvTest, DefaultTableIsBuiltOnceUnderConcurrentFirstUse) {
  // Each thread writes only its own slot of seen, and all threads are joined before any check, so
  // the slots need no lock.
  constexpr int kThreads = 8;
  std::vector<const FnTable*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      EnvBuilder<TestJson> builder;
      seen[t] = &builder.build().functions();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], &default_vtable()) << "thread " << t;
  }
  EXPECT_EQ(default_vtable().size(), 15u);
}

TEST(EnvTest, ConvertsEveryKindInBothForms) {
  struct Case {
    const char* name;
    TestJson input;
    Value expected;
  };
  // Unsigned values up to this bound convert to Int, and one past it converts to Float. The
  // largest uint64 becomes 2^64, because that is the nearest double.
  constexpr std::uint64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
  // Object keys come out sorted by byte value, so "B" sorts before the lowercase keys and "a"
  // before "ab".
  Case cases[] = {
      {"null", null(), Value::null()},
      {"bool", b(true), Value::boolean(true)},
      {"negative int", i(-3), I(-3)},
      {"unsigned small", u(7), I(7)},
      {"unsigned at i64 max stays int", u(kMaxI64), I(std::numeric_limits<std::int64_t>::max())},
      {"unsigned above i64 max becomes float", u(kMaxI64 + 1), F(9223372036854775808.0)},
      {"unsigned max becomes 2^64", u(std::numeric_limits<std::uint64_t>::max()),
       F(18446744073709551616.0)},
      {"float", f(2.5), F(2.5)},
      {"string", s("x\"y"), S("x\"y")},
      {"empty array", arr_v(), A()},
      {"empty object", obj_v(), O()},
      {"keys sorted by bytes", obj_v(kv("b", u(1)), kv("a", u(2)), kv("ab", u(3)), kv("B", u(4))),
       O(KV("B", I(4)), KV("a", I(2)), KV("ab", I(3)), KV("b", I(1)))},
      {"nested array of objects", arr_v(obj_v(kv("z", null()), kv("y", arr_v(s("q")))), u(1)),
       A(O(KV("y", A(S("q"))), KV("z", Value::null())), I(1))},
  };
  for (Case& c : cases) {
    // The borrowing form runs first, since the owning form below moves c.input away.
    auto borrowed = value_from_json_object_ref(c.input.ref());
    ASSERT_TRUE(borrowed) << c.name << ": " << borrowed.error();
    EXPECT_TRUE(borrowed->eq(c.expected)) << c.name << ": got " << *borrowed;
    auto owned = value_from_json_object(std::move(c.input));
    ASSERT_TRUE(owned) << c.name << ": " << owned.error();
    EXPECT_TRUE(owned->eq(c.expected)) << c.name << ": got " << *owned;
  }
  // Key order is what the engine iterates in, not only what eq sees.
  auto object = value_from_json_object_ref(obj_v(kv("b", u(1)), kv("a", u(2))).ref());
  ASSERT_TRUE(object);
  EXPECT_EQ(object->debug_text(), "Object({\"a\": Int(2), \"b\": Int(1)})");
}

TEST(EnvTest, BorrowingFormViewsTheTextAndOwningFormTakesItOver) {
  // The text is long enough to sit outside the string's inline buffer, so moving the string keeps
  // the same data pointer and the checks below can compare addresses.
  TestJson source = arr_v(s("a long enough text to live on the heap, not inline"));
  const std::string& text = std::get<std::string>(std::get<TestJson::Array>(source.rep())[0].rep());

  auto borrowed = value_from_json_object_ref(source.ref());
  ASSERT_TRUE(borrowed);
  const Str& view = *(*borrowed->as_array())[0].as_string();
  EXPECT_FALSE(view.is_owned());
  EXPECT_EQ(view.view().data(), text.data());

  // Taken before the move, while text still refers into source.
  const char* heap_text = text.data();
  auto owned = value_from_json_object(std::move(source));
  ASSERT_TRUE(owned);
  const Str& taken = *(*owned->as_array())[0].as_string();
  EXPECT_TRUE(taken.is_owned());
  EXPECT_EQ(taken.view().data(), heap_text) << "the owning form moves the text, not a copy";
}

TEST(EnvTest, ConversionFailures) {
  using Kind = OddJson::Kind;
  struct Case {
    Kind kind;
    std::string owned_text;
    std::string borrowed_text;
    bool owned_internal;
  };
  // The borrowing form reports every failure as an unsupported value type. The owning form gives
  // its own internal errors for broken strings and arrays.
  const Case cases[] = {
      {Kind::Unknown, "Conversion error: Unsupported value type",
       "Conversion error: Unsupported value type", false},
      {Kind::BrokenString, "Expected JSON string", "Conversion error: Unsupported value type",
       true},
      {Kind::BrokenArray, "Expected JSON array", "Conversion error: Unsupported value type", true},
      // The first failing element ends the whole conversion.
      {Kind::ArrayOfUnknown, "Conversion error: Unsupported value type",
       "Conversion error: Unsupported value type", false},
  };
  for (const Case& c : cases) {
    // The kind's number labels the row in failure output.
    const int row = static_cast<int>(c.kind);
    OddJson value(c.kind);
    auto borrowed = value_from_json_object_ref(value.ref());
    ASSERT_FALSE(borrowed) << "row " << row;
    EXPECT_EQ(borrowed.error().to_string(), c.borrowed_text) << "row " << row;
    auto owned = value_from_json_object(std::move(value));
    ASSERT_FALSE(owned) << "row " << row;
    EXPECT_EQ(owned.error().to_string(), c.owned_text) << "row " << row;
    EXPECT_EQ(std::holds_alternative<VarAccessError::Internal>(owned.error().rep()),
              c.owned_internal)
        << "row " << row;
  }
}

using Bindings = std::unordered_map<std::string, TestJson>;

Bindings bindings_of(std::vector<std::pair<std::string, TestJson>> entries) {
  Bindings map;
  // insert_or_assign lets a later pair with the same name overwrite an earlier one.
  for (auto& [name, value] : entries) map.insert_or_assign(std::move(name), std::move(value));
  return map;
}

std::string debug_of(const Env<TestJson>& env, std::string_view name) {
  const MaybeOwned<TestJson>* bound = env.find_binding(name);
  // "<unbound>" lets rows check missing names by text.
  if (!bound) return "<unbound>";
  std::string out;
  bound->ref().debug(out);
  return out;
}

TEST(EnvTest, EnvsAreIndependentOfTheirBuilder) {
  EnvBuilder<TestJson> builder;
  std::vector<std::pair<std::string, TestJson>> first;
  first.push_back(kv("x", u(1)));
  first.push_back(kv("y", arr_v(s("a"))));
  builder.bind_multiple(bindings_of(std::move(first)));

  // build() may be called again; each call gives its own Env holding the bindings as they stand
  // then.
  Env<TestJson> one = builder.build();
  Env<TestJson> two = builder.build();
  EXPECT_EQ(one.binding_count(), 2u);
  EXPECT_EQ(debug_of(one, "x"), "UInt(1)");
  EXPECT_EQ(debug_of(two, "y"), "Array([String(\"a\")])");

  // Rebinding a name keeps one binding holding the new value, and leaves the
  // Envs built before untouched.
  std::vector<std::pair<std::string, TestJson>> second;
  second.push_back(kv("x", s("new")));
  second.push_back(kv("z", null()));
  builder.bind_multiple(bindings_of(std::move(second)));
  Env<TestJson> three = builder.build();
  EXPECT_EQ(three.binding_count(), 3u);
  EXPECT_EQ(debug_of(three, "x"), "String(\"new\")");
  EXPECT_EQ(debug_of(three, "z"), "Null");
  for (const Env<TestJson>* env : {&one, &two}) {
    EXPECT_EQ(env->binding_count(), 2u);
    EXPECT_EQ(debug_of(*env, "x"), "UInt(1)");
    EXPECT_EQ(debug_of(*env, "z"), "<unbound>");
  }

  // Releasing the builder leaves every Env intact.
  { EnvBuilder<TestJson> gone = std::move(builder); }
  EXPECT_EQ(debug_of(one, "y"), "Array([String(\"a\")])");
  EXPECT_EQ(debug_of(three, "x"), "String(\"new\")");
}

TEST(EnvTest, LookupIsByExactName) {
  EnvBuilder<TestJson> builder;
  std::vector<std::pair<std::string, TestJson>> entries;
  entries.push_back(kv("name", u(1)));
  builder.bind_multiple(std::move(entries));  // any range of pairs will do
  Env<TestJson> env = builder.build();
  EXPECT_NE(env.find_binding("name"), nullptr);
  // Lookup is case-sensitive, matches no prefix and trims no spaces, and the empty name is not
  // bound either.
  for (std::string_view other : {"Name", "nam", "name ", ""}) {
    EXPECT_EQ(env.find_binding(other), nullptr) << other;
  }
}

TEST(EnvTest, FunctionTableChoices) {
  EnvBuilder<TestJson> plain;
  Env<TestJson> empty = plain.build();
  EXPECT_EQ(empty.binding_count(), 0u);
  // A builder given no table hands its Envs the shared default table.
  EXPECT_EQ(&empty.functions(), &default_vtable());

  auto fn = std::make_shared<const SyncFn>(
      [](std::span<const Value>) -> FnResult { return Value::integer(1); });
  FnTable own;
  own.emplace("one", FnCallback::sync(fn));
  EnvBuilder<TestJson> owning;
  // with_table takes the table over. Envs built from it share that one table, which stays alive
  // with them after the builder is gone.
  owning.with_table(std::move(own));
  Env<TestJson> a = owning.build();
  Env<TestJson> b_env = owning.build();
  EXPECT_EQ(a.functions().size(), 1u);
  EXPECT_TRUE(a.functions().contains("one"));
  EXPECT_EQ(&a.functions(), &b_env.functions()) << "an owned table is shared, not copied";
  { EnvBuilder<TestJson> gone = std::move(owning); }
  EXPECT_TRUE(a.functions().contains("one")) << "the Env keeps the table alive";

  FnTable elsewhere;
  EnvBuilder<TestJson> referring;
  // with_table_ref keeps the caller's table by reference: the Env's functions() is elsewhere
  // itself.
  referring.with_table_ref(elsewhere);
  EXPECT_EQ(&referring.build().functions(), &elsewhere);
}

// Bindings nest as deep as the host allows; both conversions, and what is
// done with their results, follow any depth on a small thread.
TEST(EnvTest, ConversionsOfDeepDataNeedNoDeepStack) {
  constexpr int kDepth = 5000;
  // Arrays and objects by turns, each also holding a string, down to a 1.
  auto build = [] {
    TestJson value = u(1);
    // Level 0 wraps the 1 in an array, level 1 in an object, and so on by turns. The outermost
    // level, 4999, is therefore an object.
    for (int level = 0; level < kDepth; ++level) {
      value = level % 2 == 0 ? arr_v(s("x"), std::move(value))
                             : obj_v(kv("k", std::move(value)), kv("a", s("y")));
    }
    return value;
  };
  const TestJson source = build();
  TestJson consumed = build();
  // The conversions, the comparison, the walk and the debug text all run on the small stack from
  // kSmallStacks[0].
  testing::run_on_stack(testing::kSmallStacks[0], [&] {
    auto borrowed = value_from_json_object_ref(source.ref());
    auto owned = value_from_json_object(std::move(consumed));
    ASSERT_TRUE(borrowed.has_value());
    ASSERT_TRUE(owned.has_value());
    EXPECT_TRUE(borrowed->eq(*owned));
    // Down the spine: the last level is the innermost object's "k".
    const Value* at = &*owned;
    int levels = 0;
    // Each array step takes element 1, and each object step takes the entry after "a", which is
    // "k". The number of steps must equal kDepth.
    while (at->as_array() != nullptr || at->as_object() != nullptr) {
      if (const Value::Array* items = at->as_array()) {
        ASSERT_EQ(items->size(), 2u);
        at = &(*items)[1];
      } else {
        const ObjectMap& map = *at->as_object();
        ASSERT_EQ(map.size(), 2u);
        // Keys in byte order: "a" before "k".
        EXPECT_EQ(map.begin()->first, "a");
        at = &(map.begin() + 1)->second;
      }
      ++levels;
    }
    EXPECT_EQ(levels, kDepth);
    EXPECT_TRUE(at->eq(Value::integer(1)));
    std::string debug;
    owned->debug(debug);
    // The outermost level is an object and the next one an array, so the text opens with the
    // object's sorted "a" entry and then the array under "k".
    EXPECT_TRUE(debug.starts_with("Object({\"a\": String(\"y\"), \"k\": Array([String(\"x\"), "));
  });
}

}  // namespace
}  // namespace vextil
