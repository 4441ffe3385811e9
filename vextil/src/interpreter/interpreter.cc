#include "vextil/src/interpreter/interpreter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vextil/src/functions/functions.h"
#include "vextil/src/functions/regex.h"
#include "vextil/src/utils/stack.h"
#include "vextil/src/utils/work_stack.h"

namespace vextil {
EvalError eval_error_from_access(VarAccessError error) {
  if (error.is_interrupted()) return EvalError::interrupted();
  if (auto* internal = std::get_if<VarAccessError::Internal>(&error.rep())) {
    return EvalError::internal(std::move(internal->message));
  }
  return EvalError::var_access(std::move(error));
}

std::optional<std::size_t> VariableSource::value_length(const VarAccess&) const {
  return std::nullopt;
}

std::optional<bool> VariableSource::value_truth(const VarAccess&) const { return std::nullopt; }

std::optional<bool> VariableSource::value_contains(const VarAccess&, const Value&) const {
  return std::nullopt;
}

regex::HeldText VariableSource::text_owner(const VarAccess&, std::string_view) const { return {}; }

namespace {

using Kind = WorkItem::Kind;

EvalError value_stack_underflow() { return EvalError::internal("Value stack underflow"); }

bool compare(CompareOp op, auto left, auto right) {
  switch (op) {
    case CompareOp::Lt:
      return left < right;
    case CompareOp::Gt:
      return left > right;
    case CompareOp::Le:
      return left <= right;
    case CompareOp::Ge:
      return left >= right;
  }
  return false;
}

std::expected<bool, EvalError> compare_values(CompareOp op, const Value& left, const Value& right) {
  if (const auto* l = left.as_int()) {
    if (const auto* r = right.as_int()) return compare(op, *l, *r);
  } else if (const auto* lf = left.as_float()) {
    // IEEE comparison: every comparison that involves a NaN is false.
    if (const auto* rf = right.as_float()) return compare(op, *lf, *rf);
  }
  std::string detail = "Cannot compare values of different types: ";
  detail += type_name(left.get_type());
  detail += " and ";
  detail += type_name(right.get_type());
  return std::unexpected(EvalError::type_error(std::move(detail)));
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 14,
// which builds the fuzz targets).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The index of the node kind `Kind` in Exp::Rep, so that a switch over the
// kinds names them and a reordered or added kind cannot misroute a case.
template <class Kind, class... Kinds>
constexpr std::size_t index_among(const std::variant<Kinds...>*) {
  constexpr bool same[] = {std::is_same_v<Kind, Kinds>...};
  std::size_t index = 0;
  while (!same[index]) ++index;
  return index;
}
template <class Kind>
constexpr std::size_t kind_of = index_among<Kind>(static_cast<const Exp::Rep*>(nullptr));
// A kind added to Exp::Rep needs its case in Direct::eval.
static_assert(std::variant_size_v<Exp::Rep> == 14);

// Value::eq, which may be stopped where both values are containers: comparing
// two big values walks them whole.
std::expected<bool, EvalError> equal_values(const Value& left, const Value& right) {
  if (left.as_array() == nullptr && left.as_object() == nullptr) return left.eq(right);
  InterruptCheck check;
  const std::optional<bool> equal = left.eq(right, check);
  if (!equal) return std::unexpected(EvalError::interrupted());
  return *equal;
}

// The error of a failed call: the callee's error under the call's name. A
// stopped call is no failure of the callee and stays as it is.
EvalError call_error(const std::string& name, EvalError error) {
  if (error.is_interrupted()) return error;
  return EvalError::fn_call(name, std::move(error));
}

// A call's result made to own all its text (a result of split borrows its
// pieces from the argument, and there may be millions).
std::expected<Value, EvalError> owned_result(Value&& result) {
  if (result.owns_its_text()) return std::move(result);
  InterruptCheck check;
  std::optional<Value> owned = std::move(result).into_owned(check);
  if (!owned) return std::unexpected(EvalError::interrupted());
  return std::move(*owned);
}

// An argument as the callee receives it: a value of its own. A string literal
// is lent as a view of the tree's text rather than copied: the callee only
// reads its arguments and its result is made owned before they go, while the
// tree outlives the whole evaluation.
Value argument_value(ValueSlot&& slot) {
  if (slot.is_reference()) {
    if (const Str* text = slot.get().as_string()) return Value::borrowed_string(text->view());
  }
  return std::move(slot).into_value();
}

// "matches" with its pattern from a variable: the source may vouch for the
// owner of the pattern's text, by which the call's memo knows it again.
[[gnu::noinline]] FnResult matches_from_variable(const FunctionItem& call,
                                                 std::span<const Value> args,
                                                 const VariableSource& variables) {
  regex::HeldText text;
  if (args.size() == 2) {
    if (const Str* pattern = args[1].as_string()) {
      text = variables.text_owner(std::get_if<Exp::Variable>(&call.args[1].rep())->path,
                                  pattern->view());
    }
  }
  return functions::matches_held(args, *call.pattern_memo, text);
}

// Calls `call` with its evaluated arguments; the result owns all its text.
std::expected<Value, EvalError> call_function(const FnTable& functions, bool default_table,
                                              const VariableSource& variables,
                                              const FunctionItem& call,
                                              std::span<const Value> args) {
  const std::string& name = call.name;
  // With DEFAULT_VTABLE, a name resolved when the tree was made calls its
  // body directly: the table's entry only forwards to it.
  if (default_table && call.builtin != nullptr) {
    FnResult result = call.literal_pattern ? functions::matches_literal(args, *call.literal_pattern)
                      : call.pattern_memo  ? matches_from_variable(call, args, variables)
                                           : call.builtin(args);
    if (!result) return std::unexpected(call_error(name, std::move(result.error())));
    if (result->owns_its_text()) return result;
    return owned_result(std::move(*result));
  }
  auto entry = functions.find(std::string_view(name));
  if (entry == functions.end()) return std::unexpected(EvalError::undefined_function(name));
  const FnCallback& callback = entry->second;
  if (callback.kind() == FnCallback::Kind::Async) {
    return std::unexpected(EvalError::fn_call(name, EvalError::async_in_sync_context()));
  }
  if (callback.sync_fn() == nullptr) {
    return std::unexpected(EvalError::internal("Function entry without a callable"));
  }
  FnResult result = (*callback.sync_fn())(args);
  if (!result) return std::unexpected(call_error(name, std::move(result.error())));
  return owned_result(std::move(*result));
}

// What the left operand of "||" must give, for the "||" node's own need.
Need left_of_or(Need need) { return need == Need::Truth ? Need::Truth : Need::ValueIfTruthy; }

// A variable for a need other than its value, answered by the source without
// reading it: `out` becomes a Bool of the same truthiness. False where the
// value must be read (it is truthy and wanted, or the source cannot tell).
bool truth_in_place(const VarAccess& path, Need need, const VariableSource& variables,
                    ValueSlot& out) {
  if (need == Need::Value) return false;
  const std::optional<bool> truth = variables.value_truth(path);
  if (!truth || (need == Need::ValueIfTruthy && *truth)) return false;
  out.assign_owned(Value::boolean(*truth));
  return true;
}

// Whether `call` is `bool` of one argument through its built-in body: its
// value is the argument's truthiness, which is all it needs of it.
bool is_builtin_bool(const FunctionItem& call, bool default_table) {
  return default_table && call.builtin == &functions::to_bool && call.args.size() == 1;
}

// `len(v)` and `contains(v, needle)` of a variable `v`, with the built-in
// bodies and a literal or variable needle, answered by the source without
// reading `v`: neither call can fail where the source answers, so the answer
// is the call's result, which `out` becomes. False where the call is none of
// these or the source declines: it is then evaluated as any call, reading the
// same values in the same order, so that its result or first error is as it
// would be. (Written into the caller's slot, and inlined into both walks:
// every call of a rule passes here, and a returned Value or a call of its own
// would cost each of them more than the rest of the check.)
[[gnu::always_inline]] inline bool call_in_place(const FunctionItem& call, bool default_table,
                                                 const VariableSource& variables, ValueSlot& out) {
  if (!default_table || call.args.empty()) return false;
  const auto* variable = std::get_if<Exp::Variable>(&call.args.front().rep());
  if (variable == nullptr) return false;
  const VarAccess& path = variable->path;
  if (call.builtin == &functions::len && call.args.size() == 1) {
    const std::optional<std::size_t> length = variables.value_length(path);
    if (!length) return false;
    out.assign_owned(Value::integer(static_cast<Value::Int>(*length)));
    return true;
  }
  if (call.builtin != &functions::contains || call.args.size() != 2) return false;
  const Exp& needle = call.args[1];
  std::optional<bool> found;
  if (const auto* literal = std::get_if<Exp::Literal>(&needle.rep())) {
    found = variables.value_contains(path, literal->value);
  } else if (const auto* other = std::get_if<Exp::Variable>(&needle.rep())) {
    // The needle is read after the first argument: only once an answer has
    // promised that reading that one succeeds may a failing needle's read
    // be the call's error (it is left to the general path, which reads both).
    if (!variables.value_truth(path)) return false;
    auto value = variables.read(other->path);
    if (!value) return false;
    found = variables.value_contains(path, *value);
  }
  if (!found) return false;
  out.assign_owned(Value::boolean(*found));
  return true;
}

// The state of one evaluation on explicit stacks, for trees of any depth.
// Every reference on the stacks points into the tree, which stays unchanged
// for the whole call.
class Machine {
 public:
  Machine(const FnTable& functions, const VariableSource& variables)
      : functions_(functions),
        default_table_(&functions == &default_vtable()),
        variables_(variables) {}

  // The slot that `root` gives for `need`.
  std::expected<ValueSlot, EvalError> run(const Exp& root, Need need = Need::Value) {
    work_.push(WorkItem::with_node(Kind::Eval, root, need));
    while (!work_.empty()) {
      const WorkItem item = work_.pop();
      if (auto step = perform(item); !step) return std::unexpected(std::move(step.error()));
    }
    if (values_.empty()) {
      return std::unexpected(EvalError::value_error("No value on stack after evaluation"));
    }
    return values_.pop();
  }

 private:
  using Step = std::expected<void, EvalError>;

  void push_owned(Value&& value) { values_.emplace(std::move(value)); }

  // How many value slots an item takes off the stack.
  static std::size_t operand_count(const WorkItem& item) {
    switch (item.kind) {
      case Kind::PushKey:
      case Kind::Eval:
        return 0;
      case Kind::Not:
      case Kind::Truthiness:
      case Kind::OrRest:
      case Kind::AndRest:
        return 1;
      case Kind::Eq:
      case Kind::Neq:
      case Kind::Compare:
        return 2;
      case Kind::Call:
      case Kind::MakeArray:
      case Kind::MakeObject:
        return item.count;
    }
    return 0;
  }

  Step perform(const WorkItem& item) {
    // The one guard of the invariant that every item finds its operands.
    if (values_.size() < operand_count(item)) return std::unexpected(value_stack_underflow());
    switch (item.kind) {
      case Kind::PushKey:
        keys_.push(item.text);
        return {};
      case Kind::Eval:
        return eval_node(*item.node, item.need);
      case Kind::Not: {
        const bool truthy = is_truthy(values_.top().get());
        values_.top().assign_owned(Value::boolean(!truthy));
        return {};
      }
      case Kind::Truthiness: {
        const bool truthy = is_truthy(values_.top().get());
        values_.top().assign_owned(Value::boolean(truthy));
        return {};
      }
      case Kind::OrRest:
        // A truthy left value stays on the stack unchanged as the result.
        if (is_truthy(values_.top().get())) return {};
        values_.truncate(values_.size() - 1);
        work_.push(WorkItem::with_node(Kind::Eval, *item.node, item.need));
        return {};
      case Kind::AndRest:
        if (!is_truthy(values_.top().get())) {
          values_.top().assign_owned(Value::boolean(false));
          return {};
        }
        values_.truncate(values_.size() - 1);
        work_.push(WorkItem::with_node(Kind::Eval, *item.node, item.need));
        return {};
      case Kind::Eq:
      case Kind::Neq: {
        const std::size_t n = values_.size();
        auto equal = equal_values(values_[n - 2].get(), values_[n - 1].get());
        if (!equal) return std::unexpected(std::move(equal.error()));
        values_.truncate(n - 1);
        values_.top().assign_owned(Value::boolean(item.kind == Kind::Eq ? *equal : !*equal));
        return {};
      }
      case Kind::Compare: {
        const std::size_t n = values_.size();
        auto result = compare_values(item.op, values_[n - 2].get(), values_[n - 1].get());
        if (!result) return std::unexpected(std::move(result.error()));
        values_.truncate(n - 1);
        values_.top().assign_owned(Value::boolean(*result));
        return {};
      }
      case Kind::Call:
        return call(*item.call);
      case Kind::MakeArray:
        return make_array(item.count);
      case Kind::MakeObject:
        return make_object(item.count);
    }
    return std::unexpected(EvalError::internal("Unknown work item"));
  }

  // Pushes what `node` gives for `need` (a value of the node's truthiness for
  // Need::Truth, or for Need::ValueIfTruthy where that is falsy).
  Step eval_node(const Exp& node, Need need) {
    return std::visit(
        Overloaded{
            [&](const Exp::Literal&) { return push_leaf(node, need); },
            [&](const Exp::Variable&) { return push_leaf(node, need); },
            [&](const Exp::FunctionCall& call) { return push_call(call.item); },
            [&](const Exp::Not& negation) -> Step {
              work_.push(WorkItem(Kind::Not));
              work_.push(WorkItem::with_node(Kind::Eval, *negation.operand, Need::Truth));
              return {};
            },
            // "||" and "&&" decide by the left operand's truth; only "||"
            // gives the left value, and only when it is truthy. The right
            // operand's value is the node's own, so it gets the node's need.
            [&](const Exp::Or& either) {
              return push_binary(either, WorkItem::with_node(Kind::OrRest, *either.right, need),
                                 false, left_of_or(need));
            },
            [&](const Exp::And& both) {
              return push_binary(both, WorkItem::with_node(Kind::AndRest, *both.right, need), false,
                                 Need::Truth);
            },
            [&](const Exp::Eq& eq) { return push_binary(eq, WorkItem(Kind::Eq), true); },
            [&](const Exp::Neq& neq) { return push_binary(neq, WorkItem(Kind::Neq), true); },
            [&](const Exp::Gt& gt) {
              return push_binary(gt, WorkItem::compare(CompareOp::Gt), true);
            },
            [&](const Exp::Lt& lt) {
              return push_binary(lt, WorkItem::compare(CompareOp::Lt), true);
            },
            [&](const Exp::Geq& geq) {
              return push_binary(geq, WorkItem::compare(CompareOp::Ge), true);
            },
            [&](const Exp::Leq& leq) {
              return push_binary(leq, WorkItem::compare(CompareOp::Le), true);
            },
            [&](const Exp::Array& array) -> Step {
              // Elements are evaluated from the last to the first.
              work_.push(WorkItem::with_count(Kind::MakeArray, array.elements.size()));
              for (const Exp& element : array.elements) {
                work_.push(WorkItem::with_node(Kind::Eval, element));
              }
              return {};
            },
            [&](const Exp::Object& object) -> Step {
              // Values in descending key order, keys pushed after.
              work_.push(WorkItem::with_count(Kind::MakeObject, object.entries.size()));
              for (const auto& [key, value] : object.entries) {
                work_.push(WorkItem::with_node(Kind::Eval, value));
                work_.push(WorkItem::with_text(Kind::PushKey, key));
              }
              return {};
            },
        },
        node.rep());
  }

  // Literals and variables: evaluated by pushing their value, with no work
  // item of their own.
  static bool is_leaf(const Exp& node) {
    return std::holds_alternative<Exp::Literal>(node.rep()) ||
           std::holds_alternative<Exp::Variable>(node.rep());
  }

  Step push_leaf(const Exp& node, Need need = Need::Value) {
    if (const auto* literal = std::get_if<Exp::Literal>(&node.rep())) {
      values_.push(ValueSlot::referenced(literal->value));
      return {};
    }
    const VarAccess& path = std::get_if<Exp::Variable>(&node.rep())->path;
    if (ValueSlot answered; truth_in_place(path, need, variables_, answered)) {
      values_.push(std::move(answered));
      return {};
    }
    auto value = variables_.read(path);
    if (!value) return std::unexpected(std::move(value.error()));
    push_owned(std::move(*value));
    return {};
  }

  Step push_call(const FunctionItem& call) {
    if (ValueSlot answered; call_in_place(call, default_table_, variables_, answered)) {
      values_.push(std::move(answered));
      return {};
    }
    if (is_builtin_bool(call, default_table_)) {
      work_.push(WorkItem(Kind::Truthiness));
      work_.push(WorkItem::with_node(Kind::Eval, call.args.front(), Need::Truth));
      return {};
    }
    if (std::all_of(call.args.begin(), call.args.end(), is_leaf)) {
      // Arguments that are literals or variables are evaluated here, in
      // call order, and the call made at once: the same steps in the same
      // order, without a round trip through the work stack each.
      for (const Exp& arg : call.args) {
        if (auto step = push_leaf(arg); !step) return step;
      }
      return this->call(call);
    }
    work_.push(WorkItem::with_call(call));
    // The first argument ends on top, so it is evaluated first.
    for (auto arg = call.args.rbegin(); arg != call.args.rend(); ++arg) {
      work_.push(WorkItem::with_node(Kind::Eval, *arg));
    }
    return {};
  }

  // The continuation goes below the operands. With `both`, the right operand
  // is evaluated too, after the left one, and both for their values;
  // otherwise the continuation decides, and the left one is evaluated for
  // `left_need`.
  template <int K>
  Step push_binary(const Exp::Binary<K>& node, WorkItem continuation, bool both,
                   Need left_need = Need::Value) {
    // Leaf operands are evaluated here, left first, and the continuation
    // performed at once: the same steps in the same order as through the
    // work stack.
    if (is_leaf(*node.left) && (!both || is_leaf(*node.right))) {
      if (auto step = push_leaf(*node.left, left_need); !step) return step;
      if (both) {
        if (auto step = push_leaf(*node.right); !step) return step;
      }
      return perform(continuation);
    }
    work_.push(continuation);
    if (both) work_.push(WorkItem::with_node(Kind::Eval, *node.right));
    work_.push(WorkItem::with_node(Kind::Eval, *node.left, left_need));
    return {};
  }

  Step call(const FunctionItem& call) {
    const std::size_t count = call.args.size();
    if (values_.size() < count) return std::unexpected(value_stack_underflow());
    WorkStack<Value, 4> args;
    const std::size_t first = values_.size() - count;
    for (std::size_t n = first; n < values_.size(); ++n) {
      args.push(argument_value(std::move(values_[n])));
    }
    values_.truncate(first);
    auto result = call_function(functions_, default_table_, variables_, call, args.items());
    if (!result) return std::unexpected(std::move(result.error()));
    push_owned(std::move(*result));
    return {};
  }

  Step make_array(std::size_t count) {
    Value::Array elements;
    elements.reserve(count);
    // The top slot is element 0.
    for (std::size_t n = 0; n < count; ++n) elements.push_back(values_.pop().into_value());
    push_owned(Value::array(std::move(elements)));
    return {};
  }

  Step make_object(std::size_t count) {
    if (keys_.size() < count)
      return std::unexpected(EvalError::internal("Object key stack underflow"));
    std::vector<ObjectMap::Entry> entries;
    entries.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
      entries.emplace_back(*keys_.pop(), values_.pop().into_value());
    }
    push_owned(Value::object(ObjectMap::from_entries(std::move(entries))));
    return {};
  }

  const FnTable& functions_;
  // Whether calls may use the bodies resolved against DEFAULT_VTABLE.
  bool default_table_;
  const VariableSource& variables_;
  // Sized so that typical rules stay within the inline room; deeper trees
  // grow the stacks on the heap.
  WorkStack<WorkItem, 32> work_;
  WorkStack<ValueSlot, 16> values_;
  WorkStack<const std::string*, 8> keys_;
};

// Evaluates shallow trees by recursion, bounded by kDirectEvalDepth: each
// node writes its value straight into the slot of its parent, so a rule
// costs no work items and no stack traffic. A subtree below the bound is
// handed whole to the work-stack Machine, which needs no native stack for
// depth; as evaluation is the same node by node, results and the first
// error are those of one Machine over the whole tree.
class Direct {
 public:
  Direct(const FnTable& functions, const VariableSource& variables)
      : functions_(functions),
        default_table_(&functions == &default_vtable()),
        variables_(variables) {}

  // Makes `out` what `node` gives for `need` (see Need); false when the
  // evaluation fails, with the error kept for take_error().
  bool eval(const Exp& node, ValueSlot& out, std::size_t depth, Need need = Need::Value) {
    // One compare for the shallow nodes of every rule; the two limits only
    // below it.
    if (depth >= kStackCheckDepth &&
        (depth == kDirectEvalDepth || (depth == kStackCheckDepth && !room_to_recurse())))
        [[unlikely]] {
      auto result = Machine(functions_, variables_).run(node, need);
      if (!result) return fail(std::move(result.error()));
      out = std::move(*result);
      return true;
    }
    ++depth;
    // A switch on the kinds' own indexes rather than std::visit: its cases
    // inline into this function, where a visit calls through a table per
    // node.
    const Exp::Rep& rep = node.rep();
    switch (rep.index()) {
      case kind_of<Exp::Literal>:
        out = ValueSlot::referenced(std::get_if<Exp::Literal>(&rep)->value);
        return true;
      case kind_of<Exp::Variable>: {
        const VarAccess& path = std::get_if<Exp::Variable>(&rep)->path;
        if (truth_in_place(path, need, variables_, out)) return true;
        auto value = variables_.read(path);
        if (!value) return fail(std::move(value.error()));
        out.assign_owned(std::move(*value));
        return true;
      }
      case kind_of<Exp::FunctionCall>:
        return call(std::get_if<Exp::FunctionCall>(&rep)->item, out, depth);
      case kind_of<Exp::Not>:
        if (!eval(*std::get_if<Exp::Not>(&rep)->operand, out, depth, Need::Truth)) return false;
        out.assign_owned(Value::boolean(!is_truthy(out.get())));
        return true;
      // As on the work stack: the left operand for its truth (and "||" for
      // its value where truthy), the right one for the node's own need.
      case kind_of<Exp::Or>: {
        const auto& either = *std::get_if<Exp::Or>(&rep);
        if (!eval(*either.left, out, depth, left_of_or(need))) return false;
        // A truthy left value is the result as it stands.
        return is_truthy(out.get()) || eval(*either.right, out, depth, need);
      }
      case kind_of<Exp::And>: {
        const auto& both = *std::get_if<Exp::And>(&rep);
        if (!eval(*both.left, out, depth, Need::Truth)) return false;
        if (!is_truthy(out.get())) {
          out.assign_owned(Value::boolean(false));
          return true;
        }
        return eval(*both.right, out, depth, need);
      }
      case kind_of<Exp::Eq>:
        return equality(*std::get_if<Exp::Eq>(&rep), out, depth, true);
      case kind_of<Exp::Neq>:
        return equality(*std::get_if<Exp::Neq>(&rep), out, depth, false);
      case kind_of<Exp::Gt>:
        return ordering(*std::get_if<Exp::Gt>(&rep), CompareOp::Gt, out, depth);
      case kind_of<Exp::Lt>:
        return ordering(*std::get_if<Exp::Lt>(&rep), CompareOp::Lt, out, depth);
      case kind_of<Exp::Geq>:
        return ordering(*std::get_if<Exp::Geq>(&rep), CompareOp::Ge, out, depth);
      case kind_of<Exp::Leq>:
        return ordering(*std::get_if<Exp::Leq>(&rep), CompareOp::Le, out, depth);
      case kind_of<Exp::Array>:
        return make_array(std::get_if<Exp::Array>(&rep)->elements, out, depth);
      case kind_of<Exp::Object>:
        return make_object(std::get_if<Exp::Object>(&rep)->entries, out, depth);
    }
    return fail(EvalError::internal("Unknown expression node"));
  }

  EvalError take_error() { return std::move(*error_); }

 private:
  // Where a tree this deep asks whether the stack left takes the recursion
  // down to kDirectEvalDepth; rules are rarely as deep, so most never ask.
  static constexpr std::size_t kStackCheckDepth = 8;

  // Whether the stack left takes the remaining levels of recursion, at the
  // cost per level that the levels so far took (the Direct lives in the
  // frame that started the evaluation). A small thread's stack may not: the
  // subtree then goes to the Machine, which needs no native stack for depth.
  [[gnu::noinline]] bool room_to_recurse() const {
    char probe = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&probe);
    const auto top = reinterpret_cast<std::uintptr_t>(this);
    const std::size_t per_level = top > here ? (top - here) / kStackCheckDepth : 0;
    return native_stack_room() >= per_level * (kDirectEvalDepth - kStackCheckDepth);
  }

  bool fail(EvalError error) {
    error_.emplace(std::move(error));
    return false;
  }

  template <int K>
  bool equality(const Exp::Binary<K>& node, ValueSlot& out, std::size_t depth, bool want_equal) {
    ValueSlot right;
    if (!eval(*node.left, out, depth) || !eval(*node.right, right, depth)) return false;
    auto equal = equal_values(out.get(), right.get());
    if (!equal) return fail(std::move(equal.error()));
    out.assign_owned(Value::boolean(*equal == want_equal));
    return true;
  }

  template <int K>
  bool ordering(const Exp::Binary<K>& node, CompareOp op, ValueSlot& out, std::size_t depth) {
    ValueSlot right;
    if (!eval(*node.left, out, depth) || !eval(*node.right, right, depth)) return false;
    auto result = compare_values(op, out.get(), right.get());
    if (!result) return fail(std::move(result.error()));
    out.assign_owned(Value::boolean(*result));
    return true;
  }

  bool call(const FunctionItem& call, ValueSlot& out, std::size_t depth) {
    if (call_in_place(call, default_table_, variables_, out)) return true;
    if (is_builtin_bool(call, default_table_)) {
      if (!eval(call.args.front(), out, depth, Need::Truth)) return false;
      out.assign_owned(Value::boolean(is_truthy(out.get())));
      return true;
    }
    // Arguments first, in call order: the first failing one is the error,
    // and the name is looked up only after all of them.
    WorkStack<Value, 4> args;
    for (const Exp& arg : call.args) {
      // Leaves go straight into the argument list, with no slot between.
      if (const auto* literal = std::get_if<Exp::Literal>(&arg.rep())) {
        args.push(argument_value(ValueSlot::referenced(literal->value)));
      } else if (const auto* variable = std::get_if<Exp::Variable>(&arg.rep())) {
        auto value = variables_.read(variable->path);
        if (!value) return fail(std::move(value.error()));
        args.push(std::move(*value));
      } else {
        ValueSlot slot;
        if (!eval(arg, slot, depth)) return false;
        args.push(argument_value(std::move(slot)));
      }
    }
    auto result = call_function(functions_, default_table_, variables_, call, args.items());
    if (!result) return fail(std::move(result.error()));
    out.assign_owned(std::move(*result));
    return true;
  }

  bool make_array(const std::vector<Exp>& elements, ValueSlot& out, std::size_t depth) {
    // Evaluated from the last element to the first.
    Value::Array values(elements.size());
    for (std::size_t n = elements.size(); n-- > 0;) {
      ValueSlot slot;
      if (!eval(elements[n], slot, depth)) return false;
      values[n] = std::move(slot).into_value();
    }
    out.assign_owned(Value::array(std::move(values)));
    return true;
  }

  bool make_object(const std::vector<std::pair<std::string, Exp>>& entries, ValueSlot& out,
                   std::size_t depth) {
    // Values in descending key order, as the work stack evaluates them.
    std::vector<ObjectMap::Entry> built;
    built.reserve(entries.size());
    for (std::size_t n = entries.size(); n-- > 0;) {
      ValueSlot slot;
      if (!eval(entries[n].second, slot, depth)) return false;
      built.emplace_back(entries[n].first, std::move(slot).into_value());
    }
    std::reverse(built.begin(), built.end());
    out.assign_owned(Value::object(ObjectMap::from_entries(std::move(built))));
    return true;
  }

  const FnTable& functions_;
  bool default_table_;
  const VariableSource& variables_;
  std::optional<EvalError> error_;
};

}  // namespace

std::expected<ValueSlot, EvalError> eval(const Exp& exp, const FnTable& functions,
                                         const VariableSource& variables) {
  // A single literal is its own result: a reference into the tree, with no
  // stacks to build.
  if (const auto* literal = std::get_if<Exp::Literal>(&exp.rep())) {
    return ValueSlot::referenced(literal->value);
  }
  Direct direct(functions, variables);
  ValueSlot result;
  if (!direct.eval(exp, result, 0)) return std::unexpected(direct.take_error());
  return result;
}

}  // namespace vextil
