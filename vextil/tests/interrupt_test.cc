// The engine's long loops stop when the host's hook asks, and a stopped
// evaluation ends with EvalError::Interrupted, never with a partial result.

#include "vextil/src/utils/interrupt.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "vextil/src/interpreter/interpreter.h"
#include "vextil/src/parser/parser.h"
#include "vextil/src/types/text.h"
#include "vextil/tests/support/test_json.h"

namespace vextil {
namespace {

using testing::arr_v;
using testing::s;
using testing::TestJson;
using testing::u;

// The hook of these tests: counts the asks and stops from the given one on.
int asks = 0;
int stop_at_ask = 0;
bool counting_hook() { return ++asks >= stop_at_ask; }

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asks = 0;
    set_interrupt_hook(&counting_hook);
  }
  void TearDown() override { set_interrupt_hook(nullptr); }

  // Bindings big enough that every expression below takes many asks:
  // `ints`, `lists` and `more` (equal to `lists`) hold 100,000 elements,
  // `text` is 100,000 pieces "ab," long.
  static Env<TestJson> big_env(EnvBuilder<TestJson>& builder) {
    TestJson::Array ints, lists, more, strings;
    for (std::uint64_t n = 0; n < 100'000; ++n) {
      ints.push_back(u(n));
      lists.push_back(arr_v(u(n)));
      more.push_back(arr_v(u(n)));
      strings.push_back(s(std::to_string(n)));
    }
    std::string text;
    for (int n = 0; n < 100'000; ++n) text += "ab,";
    std::unordered_map<std::string, TestJson> bindings;
    bindings.emplace("ints", TestJson(TestJson::Rep(std::move(ints))));
    bindings.emplace("lists", TestJson(TestJson::Rep(std::move(lists))));
    bindings.emplace("more", TestJson(TestJson::Rep(std::move(more))));
    bindings.emplace("strings", TestJson(TestJson::Rep(std::move(strings))));
    bindings.emplace("text", s(text));
    builder.bind_multiple(std::move(bindings));
    return builder.build();
  }

  static std::expected<ValueSlot, EvalError> run(std::string_view text, const Env<TestJson>& env) {
    auto parsed = parse_exp(text);
    EXPECT_TRUE(parsed) << text;
    return eval(parsed->value, env);
  }
};

constexpr std::string_view kLongCalls[] = {
    "string(ints)",
    "len(join(strings, ','))",
    "len(format('{0}', ints))",
    "lists == more",
    "lists != more",
    "contains(lists, [100000])",
    "len(split(text, ','))",
    "len(split(text, ''))",
    "split(text, ',')",
    "len(replace(text, 'a', 'xy'))",
    "len(replace(text, '', '-'))",
    "len(ints)",  // converting the binding alone is long
};

TEST_F(InterruptTest, EveryLongCallStopsWhenAsked) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = big_env(builder);
  for (std::string_view text : kLongCalls) {
    asks = 0;
    stop_at_ask = 3;
    auto result = run(text, env);
    ASSERT_FALSE(result) << text;
    EXPECT_TRUE(result.error().is_interrupted()) << text << ": " << result.error();
    // Every loop on the way out stops at once: the hook is asked no more
    // than a few times after it first said stop.
    EXPECT_LE(asks, 4) << text;
  }
}

TEST_F(InterruptTest, ACallThatIsNeverStoppedGivesItsResult) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = big_env(builder);
  for (std::string_view text : kLongCalls) {
    asks = 0;
    stop_at_ask = 1'000'000'000;
    auto result = run(text, env);
    ASSERT_TRUE(result) << text << ": " << result.error();
    EXPECT_GT(asks, 2) << text << " asked too rarely";
  }
  stop_at_ask = 1'000'000'000;
  EXPECT_EQ(run("lists == more", env)->get(), Value::boolean(true));
  EXPECT_EQ(run("len(split(text, ','))", env)->get(), Value::integer(100'001));
}

TEST_F(InterruptTest, SmallValuesNeverAsk) {
  EnvBuilder<TestJson> builder;
  const Env<TestJson> env = builder.build();
  stop_at_ask = 0;  // would stop at the first ask
  for (std::string_view text :
       {"string([1, 'a', {'b': [2.5]}])", "join(['a', 'b'], ',')", "split('a,b', ',')",
        "[1, [2]] == [1, [2]]", "contains([[1]], [1])", "replace('abc', 'b', 'x')"}) {
    asks = 0;
    EXPECT_TRUE(run(text, env)) << text;
    EXPECT_EQ(asks, 0) << text;
  }
}

TEST_F(InterruptTest, ValueOperationsReportAStop) {
  Value::Array elements;
  for (int n = 0; n < 100'000; ++n) elements.push_back(Value::borrowed_string("x"));
  const Value big = Value::array(std::move(elements));
  stop_at_ask = 1;
  InterruptCheck for_eq, for_clone, for_owned, for_text;
  EXPECT_FALSE(big.eq(big, for_eq));
  EXPECT_FALSE(big.clone(for_clone));
  EXPECT_FALSE(big.clone().into_owned(for_owned));
  std::string text;
  EXPECT_FALSE(append_text(big, text, for_text));
  EXPECT_TRUE(for_text.stopped());
  // Without a hook nothing stops.
  set_interrupt_hook(nullptr);
  InterruptCheck unhooked;
  EXPECT_EQ(big.eq(big, unhooked), true);
  EXPECT_FALSE(unhooked.stopped());
}

}  // namespace
}  // namespace vextil
