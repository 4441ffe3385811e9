// The evaluator: computes the value of an expression tree against an Env.
//
//   auto result = eval(exp, env);          // std::expected<ValueSlot, EvalError>
//   if (result) use(result->get());
//   Value owned = std::move(*result).into_value().into_owned();
//
// Shallow trees are evaluated by recursion at most kDirectEvalDepth calls
// deep; any subtree below that depth is evaluated by a loop over three
// explicit stacks (work items, values, object-literal keys), so the depth of
// an expression costs heap memory, not native stack. Both give the same
// results and the same first error. The walk stops at the first failing step
// and releases everything it built.
//
// Ownership. The result may refer into the tree (a literal is returned by
// reference, without a copy) and strings inside it may be views of the tree's
// text or of strings in the bindings of `env`: it is valid only while both
// live unchanged. Make it owned (`into_value().into_owned()`) before either
// goes away.
//
// Thread safety: eval only reads the tree, the Env and the function table, so
// any number of evaluations may run over the same tree and table at once.

#ifndef VEXTIL_SRC_INTERPRETER_INTERPRETER_H_
#define VEXTIL_SRC_INTERPRETER_INTERPRETER_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "vextil/src/errors.h"
#include "vextil/src/functions/regex.h"
#include "vextil/src/functions/table.h"
#include "vextil/src/types/access.h"
#include "vextil/src/types/env.h"
#include "vextil/src/types/exp.h"
#include "vextil/src/types/value.h"

namespace vextil {

// An entry of the value stack and the form of the result: an owned Value, or
// a reference to a Value inside the expression tree (a literal, not copied).
class ValueSlot {
 public:
  // A null, referenced from a shared constant: a slot that is about to be
  // assigned then costs no Value to make and release.
  ValueSlot() : referenced_(&null_value()) {}
  static ValueSlot owned(Value value) { return ValueSlot(std::move(value)); }
  static ValueSlot referenced(const Value& value) { return ValueSlot(&value); }
  // An owned slot built in place (the evaluator's stacks construct slots
  // where they stand, so that a value is moved once, not several times).
  explicit ValueSlot(Value&& value) : referenced_(nullptr) {
    std::construct_at(&owned_, std::move(value));
  }

  // A referenced slot holds no Value at all, so that pushing, moving and
  // dropping literals costs no Value construction or destruction.
  ValueSlot(ValueSlot&& other) noexcept : referenced_(other.referenced_) {
    if (!referenced_) std::construct_at(&owned_, std::move(other.owned_));
  }
  ValueSlot& operator=(ValueSlot&& other) noexcept {
    if (this != &other) {
      reset();
      referenced_ = other.referenced_;
      if (!referenced_) std::construct_at(&owned_, std::move(other.owned_));
    }
    return *this;
  }
  ValueSlot(const ValueSlot&) = delete;
  ValueSlot& operator=(const ValueSlot&) = delete;
  ~ValueSlot() { reset(); }

  // The value, read through the reference of a referenced slot.
  const Value& get() const { return referenced_ ? *referenced_ : owned_; }
  bool is_reference() const { return referenced_ != nullptr; }
  // An owned slot's value as it is; a referenced slot's value deep-copied.
  Value into_value() && { return referenced_ ? referenced_->clone() : std::move(owned_); }
  // Makes this slot own `value`, releasing what it held.
  void assign_owned(Value&& value) {
    reset();
    referenced_ = nullptr;
    std::construct_at(&owned_, std::move(value));
  }

 private:
  explicit ValueSlot(const Value* referenced) : referenced_(referenced) {}
  static const Value& null_value() {
    static const Value null;
    return null;
  }
  void reset() {
    if (!referenced_) std::destroy_at(&owned_);
  }

  union {
    Value owned_;  // alive exactly when referenced_ is null
  };
  const Value* referenced_;
};

enum class CompareOp : std::uint8_t { Lt, Gt, Le, Ge };

// What a node's evaluation must give: its value; only its truth (any slot
// of the same truthiness will do, so a variable need not be read); or its
// value only where that is truthy ("||" returns a truthy left operand and
// drops a falsy one).
enum class Need : std::uint8_t { Value, Truth, ValueIfTruthy };

// An entry of the work stack. `node` is set for Eval, OrRest and AndRest (the
// node to evaluate, or the right operand); `text` for PushKey (a key of an
// object literal); `call` for Call (the call node's name and resolved body);
// `count` for Call, MakeArray and MakeObject; `op` for Compare; `need` for
// Eval, OrRest and AndRest (what the node, or the right operand, must give).
// Everything referred to lies in the tree.
struct WorkItem {
  enum class Kind : std::uint8_t {
    PushKey,
    Eval,
    Not,
    // Replaces the top value by the Bool of its truthiness (`bool`).
    Truthiness,
    OrRest,
    AndRest,
    Eq,
    Neq,
    Compare,
    Call,
    MakeArray,
    MakeObject,
  };

  Kind kind;
  CompareOp op = CompareOp::Lt;
  Need need = Need::Value;
  std::size_t count = 0;
  union {
    const Exp* node;
    const std::string* text;
    const FunctionItem* call;
  };

  static WorkItem with_node(Kind kind, const Exp& node, Need need = Need::Value) {
    WorkItem item(kind);
    item.node = &node;
    item.need = need;
    return item;
  }
  static WorkItem with_text(Kind kind, const std::string& text) {
    WorkItem item(kind);
    item.text = &text;
    return item;
  }
  static WorkItem with_call(const FunctionItem& call) {
    WorkItem item(Kind::Call);
    item.call = &call;
    item.count = call.args.size();
    return item;
  }
  static WorkItem with_count(Kind kind, std::size_t count) {
    WorkItem item(kind);
    item.count = count;
    return item;
  }
  static WorkItem compare(CompareOp op) {
    WorkItem item(Kind::Compare);
    item.op = op;
    return item;
  }
  explicit WorkItem(Kind k) : kind(k), node(nullptr) {}
};

// Where an evaluation reads its variables, in the manner of an activation:
// `read` gives the value that `path` designates, converted into a Value,
// exactly as `access_from_bindings` followed by the conversion into a Value
// would over the same bindings, or the error that reading it fails with.
// Strings of the value may be views of the source's data, which must then
// outlive the evaluation's result. An `Env` is read through `EnvSource`; a
// host may implement its own source to read its data in place.
class VariableSource {
 public:
  virtual ~VariableSource() = default;
  virtual std::expected<Value, EvalError> read(const VarAccess& path) const = 0;

  // What the evaluator asks where it needs of a variable only its size, its
  // truth or whether it holds something: reading a large container only to
  // count it would copy it whole. Each answers for the value that read()
  // gives, exactly as the built-in or operator named would over it, from the
  // source's data in place. Nothing where the source cannot tell cheaply,
  // and always nothing where read() would fail: the evaluator then reads the
  // value, and the read words the error. An answer therefore also promises
  // that read() of the path succeeds.
  //
  // value_length: what `len` gives: the characters (Unicode scalar values) of
  // a string, the elements of an array, the entries of an object; nothing for
  // the other kinds, where `len` fails.
  virtual std::optional<std::size_t> value_length(const VarAccess& path) const;
  // value_truth: is_truthy of the value, as "!", "&&", "||" and `bool` decide.
  virtual std::optional<bool> value_truth(const VarAccess& path) const;
  // value_contains: what `contains(value, needle)` gives: an element equal to
  // `needle` by Value::eq, a key of an object, a substring of a string;
  // nothing where that call fails (an object or a string with a needle that
  // is no string, any other kind).
  virtual std::optional<bool> value_contains(const VarAccess& path, const Value& needle) const;

  // For a string that read(path) gave as `text`, the owner of those bytes,
  // where the source vouches that they stay at that address, unchanged,
  // while a hold on the owner is kept; no owner otherwise (the default).
  // Asked for the pattern of "matches" read from a variable, so that a call
  // given the same owner's pattern again finds it compiled without reading
  // its bytes.
  virtual regex::HeldText text_owner(const VarAccess& path, std::string_view text) const;
};

// The error of an evaluation that a failed access or conversion ends with.
EvalError eval_error_from_access(VarAccessError error);

// The bindings of an Env as a variable source.
template <JsonValue J>
class EnvSource final : public VariableSource {
 public:
  explicit EnvSource(const Env<J>& env) : env_(env) {}

  std::expected<Value, EvalError> read(const VarAccess& path) const override {
    auto found = access_from_bindings(path, env_);
    if (!found) return std::unexpected(eval_error_from_access(std::move(found.error())));
    // The value keeps its strings as views of the binding.
    auto converted = value_from_json_object_ref(*found);
    if (!converted) return std::unexpected(eval_error_from_access(std::move(converted.error())));
    return std::move(*converted);
  }

 private:
  const Env<J>& env_;
};

// How deep the recursive evaluation of a tree goes before it hands the
// subtree below to the stack-based walk.
inline constexpr std::size_t kDirectEvalDepth = 64;

// Evaluates `exp` with calls looked up in `functions` and variables read from
// `variables`; see the header comment for what the result may refer to.
std::expected<ValueSlot, EvalError> eval(const Exp& exp, const FnTable& functions,
                                         const VariableSource& variables);

// Evaluates `exp` against `env`.
template <JsonValue J>
std::expected<ValueSlot, EvalError> eval(const Exp& exp, const Env<J>& env) {
  return eval(exp, env.functions(), EnvSource<J>(env));
}

}  // namespace vextil

#endif  // VEXTIL_SRC_INTERPRETER_INTERPRETER_H_
