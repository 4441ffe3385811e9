// Fuzzes parse-then-evaluate: any text that parses is evaluated against a
// small fixed set of bindings of every kind, and must end with a value or an
// ordinary error, never an internal failure, the same way twice.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vextil/fuzz/fuzz_support.h"
#include "vextil/src/functions/functions.h"
#include "vextil/src/functions/table.h"
#include "vextil/src/interpreter/interpreter.h"
#include "vextil/src/parser/parser.h"
#include "vextil/tests/support/test_json.h"

namespace {

using vextil::EvalError;
using vextil::Value;
using vextil::fuzz::check;
using vextil::fuzz::value_holds_nan;
using namespace vextil::testing;

// A few nested calls of "replace" or "split" grow their output exponentially
// with the length of the text; that is the language working as designed, not
// a fault, so calls on large arguments are refused here to keep every run
// fast. Everything below the cap runs the real built-ins.
constexpr std::size_t kArgumentBudget = 2048;

std::size_t argument_size(std::span<const Value> args) {
  std::size_t total = 0;
  std::vector<const Value*> pending;
  for (const Value& arg : args) pending.push_back(&arg);
  while (!pending.empty() && total <= kArgumentBudget) {
    const Value* v = pending.back();
    pending.pop_back();
    ++total;
    if (const auto* s = v->as_string()) total += s->size();
    if (const auto* a = v->as_array()) {
      for (const Value& e : *a) pending.push_back(&e);
    } else if (const auto* o = v->as_object()) {
      for (const auto& [key, e] : *o) {
        total += key.size();
        pending.push_back(&e);
      }
    }
  }
  return total;
}

const vextil::FnTable& bounded_table() {
  static const vextil::FnTable* const table = [] {
    auto* built = new vextil::FnTable();
    for (const auto& [name, entry] : vextil::default_vtable()) {
      const vextil::SyncFn* inner = entry.sync_fn();
      auto wrapped = std::make_shared<const vextil::SyncFn>(
          [inner](std::span<const Value> args) -> vextil::FnResult {
            if (argument_size(args) > kArgumentBudget) {
              return std::unexpected(EvalError::other("fuzz: arguments over budget"));
            }
            return (*inner)(args);
          });
      built->emplace(name, vextil::FnCallback::sync(std::move(wrapped)));
    }
    return built;
  }();
  return *table;
}

TestJson deep_array(int depth) {
  TestJson v = s("bottom");
  for (int k = 0; k < depth; ++k) v = arr_v(std::move(v));
  return v;
}

std::map<std::string, TestJson> bindings() {
  std::map<std::string, TestJson> out;
  out.emplace("a", u(1));
  out.emplace("b", i(-2));
  out.emplace("x", f(1.5));
  out.emplace("z", null());
  out.emplace("t", b(true));
  out.emplace("s", s("h\xC3\xA9llo w\xC3\xB6rld {0}"));
  out.emplace("e", s(""));
  out.emplace("big", u(std::numeric_limits<std::uint64_t>::max()));
  out.emplace("min", i(std::numeric_limits<std::int64_t>::min()));
  out.emplace("nan", f(std::nan("")));
  out.emplace("inf", f(std::numeric_limits<double>::infinity()));
  out.emplace("arr", arr_v(u(1), s("x"), arr_v(null(), f(2.5)), obj_v(kv("k", s("v")))));
  out.emplace("obj", obj_v(kv("a", obj_v(kv("b", arr_v(u(1), u(2), u(3))))), kv("c", s("d")),
                           kv("", u(0)), kv("a.b", s("dotted"))));
  out.emplace("deep", deep_array(64));
  out.emplace("b64", s("aGVsbG8="));
  return out;
}

const vextil::Env<TestJson>& env() {
  static const vextil::Env<TestJson>* const built = [] {
    vextil::EnvBuilder<TestJson> builder;
    builder.bind_multiple(bindings()).with_table_ref(bounded_table());
    return new vextil::Env<TestJson>(builder.build());
  }();
  return *built;
}

// The outcome in a form that outlives the tree and the bindings.
struct Outcome {
  bool ok;
  Value value;
  std::string error;
};

Outcome evaluate(const vextil::Exp& tree) {
  auto result = vextil::eval(tree, env());
  if (!result) {
    check(!vextil::fuzz::is_internal(result.error()), "evaluation ended in an internal failure");
    return {false, Value(), result.error().to_string()};
  }
  Value owned = std::move(*result).into_value().into_owned();
  // The text form and the debug text must work on every result.
  std::vector<Value> args;
  args.push_back(owned.clone());
  auto text = vextil::functions::to_string(args);
  check(text.has_value(), "a result has no text form");
  (void)owned.debug_text();
  return {true, std::move(owned), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vextil::fuzz::as_utf8(data, size);
  if (!text) return -1;
  auto parsed = vextil::parse_exp(*text);
  if (!parsed) return 0;

  Outcome first = evaluate(parsed->value);
  Outcome second = evaluate(parsed->value);
  check(first.ok == second.ok, "an evaluation succeeded once and failed once");
  if (first.ok) {
    if (!value_holds_nan(first.value)) {
      check(first.value.eq(second.value), "two evaluations gave different values");
      check(first.value.clone().eq(first.value), "a result differs from its copy");
    }
  } else {
    check(first.error == second.error, "two evaluations gave different errors");
  }

  // The owned tree must evaluate exactly like the one that borrows the text.
  vextil::Exp owned = parsed->value.clone().into_owned();
  Outcome third = evaluate(owned);
  check(third.ok == first.ok, "the owned tree evaluates differently");
  if (first.ok && !value_holds_nan(first.value)) {
    check(third.value.eq(first.value), "the owned tree gives a different value");
  }
  return 0;
}
