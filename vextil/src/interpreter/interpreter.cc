#include "vextil/src/interpreter/interpreter.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace vextil {
EvalError eval_error_from_access(VarAccessError error) {
  if (auto* internal = std::get_if<VarAccessError::Internal>(&error.rep())) {
    return EvalError::internal(std::move(internal->message));
  }
  return EvalError::var_access(std::move(error));
}

namespace {

using Kind = WorkItem::Kind;

EvalError value_stack_underflow() { return EvalError::internal("Value stack underflow"); }

bool compare(CompareOp op, auto left, auto right) {
  switch (op) {
    case CompareOp::Lt: return left < right;
    case CompareOp::Gt: return left > right;
    case CompareOp::Le: return left <= right;
    case CompareOp::Ge: return left >= right;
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

// A stack that keeps its first N entries inside itself and moves to the heap
// only beyond them: most evaluations then allocate nothing for their stacks.
template <class T, std::size_t N>
class InlineStack {
 public:
  InlineStack() : data_(inline_data()) {}
  InlineStack(const InlineStack&) = delete;
  InlineStack& operator=(const InlineStack&) = delete;
  ~InlineStack() {
    truncate(0);
    if (data_ != inline_data()) ::operator delete(data_);
  }

  template <class... Args>
  void emplace_back(Args&&... args) {
    if (size_ == capacity_) grow();
    std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
  }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  void push_back(const T& value) { emplace_back(value); }
  void pop_back() { std::destroy_at(data_ + --size_); }
  // Drops the entries from position `size` on.
  void truncate(std::size_t size) {
    while (size_ > size) pop_back();
  }
  T& back() { return data_[size_ - 1]; }
  T& operator[](std::size_t i) { return data_[i]; }
  T* data() { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  T* inline_data() { return std::launder(reinterpret_cast<T*>(storage_)); }
  void grow() {
    const std::size_t capacity = capacity_ * 2;
    T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T)));
    for (std::size_t i = 0; i < size_; ++i) {
      std::construct_at(fresh + i, std::move(data_[i]));
      std::destroy_at(data_ + i);
    }
    if (data_ != inline_data()) ::operator delete(data_);
    data_ = fresh;
    capacity_ = capacity;
  }

  alignas(T) std::byte storage_[N * sizeof(T)];
  T* data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

// The state of one evaluation. Every reference on the stacks points into the
// tree, which stays unchanged for the whole call.
class Machine {
 public:
  Machine(const FnTable& functions, const VariableSource& variables)
      : functions_(functions),
        default_table_(&functions == &default_vtable()),
        variables_(variables) {}

  std::expected<ValueSlot, EvalError> run(const Exp& root) {
    work_.push_back(WorkItem::with_node(Kind::Eval, root));
    while (!work_.empty()) {
      const WorkItem item = work_.back();
      work_.pop_back();
      if (auto step = perform(item); !step) return std::unexpected(std::move(step.error()));
    }
    if (values_.empty()) {
      return std::unexpected(EvalError::value_error("No value on stack after evaluation"));
    }
    return pop();
  }

 private:
  using Step = std::expected<void, EvalError>;

  ValueSlot pop() {
    ValueSlot slot = std::move(values_.back());
    values_.pop_back();
    return slot;
  }
  void push_owned(Value&& value) { values_.emplace_back(std::move(value)); }

  Step perform(const WorkItem& item) {
    switch (item.kind) {
      case Kind::PushKey:
        keys_.push_back(item.text);
        return {};
      case Kind::Eval:
        return eval_node(*item.node);
      case Kind::Not: {
        if (values_.empty()) return std::unexpected(value_stack_underflow());
        const bool truthy = is_truthy(values_.back().get());
        values_.back().assign_owned(Value::boolean(!truthy));
        return {};
      }
      case Kind::OrRest: {
        if (values_.empty()) return std::unexpected(value_stack_underflow());
        // A truthy left value stays on the stack unchanged as the result.
        if (is_truthy(values_.back().get())) return {};
        values_.pop_back();
        work_.push_back(WorkItem::with_node(Kind::Eval, *item.node));
        return {};
      }
      case Kind::AndRest: {
        if (values_.empty()) return std::unexpected(value_stack_underflow());
        if (!is_truthy(values_.back().get())) {
          values_.back().assign_owned(Value::boolean(false));
          return {};
        }
        values_.pop_back();
        work_.push_back(WorkItem::with_node(Kind::Eval, *item.node));
        return {};
      }
      case Kind::Eq:
      case Kind::Neq: {
        if (values_.size() < 2) return std::unexpected(value_stack_underflow());
        const std::size_t n = values_.size();
        const bool equal = values_[n - 2].get().eq(values_[n - 1].get());
        values_.pop_back();
        values_.back().assign_owned(Value::boolean(item.kind == Kind::Eq ? equal : !equal));
        return {};
      }
      case Kind::Compare: {
        if (values_.size() < 2) return std::unexpected(value_stack_underflow());
        const std::size_t n = values_.size();
        auto result = compare_values(item.op, values_[n - 2].get(), values_[n - 1].get());
        if (!result) return std::unexpected(std::move(result.error()));
        values_.pop_back();
        values_.back().assign_owned(Value::boolean(*result));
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

  Step eval_node(const Exp& node) {
    const Exp::Rep& rep = node.rep();
    switch (rep.index()) {
      case 0:  // Literal: referenced in place, never copied here.
        values_.push_back(ValueSlot::referenced(std::get_if<Exp::Literal>(&rep)->value));
        return {};
      case 1: {  // FunctionCall
        const FunctionItem& call = std::get_if<Exp::FunctionCall>(&rep)->item;
        if (std::all_of(call.args.begin(), call.args.end(), is_leaf)) {
          // Arguments that are literals or variables are evaluated here, in
          // call order, and the call made at once: the same steps in the
          // same order, without a round trip through the work stack each.
          for (const Exp& arg : call.args) {
            if (auto step = push_leaf(arg); !step) return step;
          }
          return this->call(call);
        }
        work_.push_back(WorkItem::with_call(call));
        // The first argument ends on top, so it is evaluated first.
        for (auto arg = call.args.rbegin(); arg != call.args.rend(); ++arg) {
          work_.push_back(WorkItem::with_node(Kind::Eval, *arg));
        }
        return {};
      }
      case 2:  // Variable
        return push_leaf(node);
      case 3:  // Not
        work_.push_back(WorkItem(Kind::Not));
        work_.push_back(WorkItem::with_node(Kind::Eval, *std::get_if<Exp::Not>(&rep)->operand));
        return {};
      case 4: {
        const auto& node_or = *std::get_if<Exp::Or>(&rep);
        return push_binary(node_or, WorkItem::with_node(Kind::OrRest, *node_or.right), false);
      }
      case 5: {
        const auto& node_and = *std::get_if<Exp::And>(&rep);
        return push_binary(node_and, WorkItem::with_node(Kind::AndRest, *node_and.right), false);
      }
      case 6:
        return push_binary(*std::get_if<Exp::Eq>(&rep), WorkItem(Kind::Eq), true);
      case 7:
        return push_binary(*std::get_if<Exp::Neq>(&rep), WorkItem(Kind::Neq), true);
      case 8:
        return push_binary(*std::get_if<Exp::Gt>(&rep), WorkItem::compare(CompareOp::Gt), true);
      case 9:
        return push_binary(*std::get_if<Exp::Lt>(&rep), WorkItem::compare(CompareOp::Lt), true);
      case 10:
        return push_binary(*std::get_if<Exp::Geq>(&rep), WorkItem::compare(CompareOp::Ge), true);
      case 11:
        return push_binary(*std::get_if<Exp::Leq>(&rep), WorkItem::compare(CompareOp::Le), true);
      case 12: {  // Array: elements are evaluated from the last to the first.
        const auto& elements = std::get_if<Exp::Array>(&rep)->elements;
        work_.push_back(WorkItem::with_count(Kind::MakeArray, elements.size()));
        for (const Exp& element : elements) {
          work_.push_back(WorkItem::with_node(Kind::Eval, element));
        }
        return {};
      }
      case 13: {  // Object: values in descending key order, keys pushed after.
        const auto& entries = std::get_if<Exp::Object>(&rep)->entries;
        work_.push_back(WorkItem::with_count(Kind::MakeObject, entries.size()));
        for (const auto& [key, value] : entries) {
          work_.push_back(WorkItem::with_node(Kind::Eval, value));
          work_.push_back(WorkItem::with_text(Kind::PushKey, key));
        }
        return {};
      }
    }
    return std::unexpected(EvalError::internal("Unknown expression node"));
  }

  // Literals and variables: evaluated by pushing their value, with no work
  // item of their own.
  static bool is_leaf(const Exp& node) {
    const std::size_t kind = node.rep().index();
    return kind == 0 || kind == 2;
  }

  Step push_leaf(const Exp& node) {
    if (const auto* literal = std::get_if<Exp::Literal>(&node.rep())) {
      values_.push_back(ValueSlot::referenced(literal->value));
      return {};
    }
    auto value = variables_.read(std::get_if<Exp::Variable>(&node.rep())->path);
    if (!value) return std::unexpected(std::move(value.error()));
    push_owned(std::move(*value));
    return {};
  }

  // The continuation goes below the operands. With `both`, the right operand
  // is evaluated too, after the left one; otherwise the continuation decides.
  template <int K>
  Step push_binary(const Exp::Binary<K>& node, WorkItem continuation, bool both) {
    // Leaf operands are evaluated here, left first, and the continuation
    // performed at once: the same steps in the same order as through the
    // work stack.
    if (is_leaf(*node.left) && (!both || is_leaf(*node.right))) {
      if (auto step = push_leaf(*node.left); !step) return step;
      if (both) {
        if (auto step = push_leaf(*node.right); !step) return step;
      }
      return perform(continuation);
    }
    work_.push_back(continuation);
    if (both) work_.push_back(WorkItem::with_node(Kind::Eval, *node.right));
    work_.push_back(WorkItem::with_node(Kind::Eval, *node.left));
    return {};
  }

  Step call(const FunctionItem& call) {
    const std::string& name = call.name;
    const std::size_t count = call.args.size();
    // With DEFAULT_VTABLE, a name resolved when the tree was made calls its
    // body directly: the table's entry only forwards to it.
    BuiltinBody body = default_table_ ? call.builtin : nullptr;
    const FnCallback* callback = nullptr;
    if (body == nullptr) {
      auto entry = functions_.find(std::string_view(name));
      if (entry == functions_.end()) return std::unexpected(EvalError::undefined_function(name));
      callback = &entry->second;
    }
    if (values_.size() < count) return std::unexpected(value_stack_underflow());
    InlineStack<Value, 4> args;
    const std::size_t first = values_.size() - count;
    for (std::size_t n = first; n < values_.size(); ++n) {
      ValueSlot& slot = values_[n];
      // A string literal is lent as a view of the tree's text rather than
      // copied: the callee only reads its arguments and its result is made
      // owned below, while the tree outlives the whole evaluation.
      const Str* literal_text = slot.is_reference() ? slot.get().as_string() : nullptr;
      if (literal_text != nullptr) {
        args.emplace_back(Value::borrowed_string(literal_text->view()));
      } else {
        args.emplace_back(std::move(slot).into_value());
      }
    }
    values_.truncate(first);
    const std::span<const Value> arg_list(args.data(), args.size());
    if (callback != nullptr) {
      if (callback->kind() == FnCallback::Kind::Async) {
        return std::unexpected(EvalError::fn_call(name, EvalError::async_in_sync_context()));
      }
      if (callback->sync_fn() == nullptr) {
        return std::unexpected(EvalError::internal("Function entry without a callable"));
      }
    }
    FnResult result = body != nullptr ? body(arg_list) : (*callback->sync_fn())(arg_list);
    if (!result) return std::unexpected(EvalError::fn_call(name, std::move(result.error())));
    // Owned before the arguments it may borrow from are released.
    push_owned(std::move(*result).into_owned());
    return {};
  }

  Step make_array(std::size_t count) {
    if (values_.size() < count) return std::unexpected(value_stack_underflow());
    Value::Array elements;
    elements.reserve(count);
    // The top slot is element 0.
    for (std::size_t n = 0; n < count; ++n) elements.push_back(pop().into_value());
    push_owned(Value::array(std::move(elements)));
    return {};
  }

  Step make_object(std::size_t count) {
    std::vector<ObjectMap::Entry> entries;
    entries.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
      if (keys_.empty()) return std::unexpected(EvalError::internal("Object key stack underflow"));
      if (values_.empty()) return std::unexpected(value_stack_underflow());
      const std::string* key = keys_.back();
      keys_.pop_back();
      entries.emplace_back(*key, pop().into_value());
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
  InlineStack<WorkItem, 32> work_;
  InlineStack<ValueSlot, 16> values_;
  std::vector<const std::string*> keys_;
};

}  // namespace

std::expected<ValueSlot, EvalError> eval(const Exp& exp, const FnTable& functions,
                                         const VariableSource& variables) {
  // A single literal is its own result: a reference into the tree, with no
  // stacks to build.
  if (const auto* literal = std::get_if<Exp::Literal>(&exp.rep())) {
    return ValueSlot::referenced(literal->value);
  }
  return Machine(functions, variables).run(exp);
}

}  // namespace vextil
