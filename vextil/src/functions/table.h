// The function table: names resolved at evaluation time to callables.
//
// `FnTable` maps a function name (static text) to an `FnCallback`. The
// process-wide table of the fifteen built-in functions, `DEFAULT_VTABLE`, is
// built on first access, safely under concurrent first use (exactly one caller
// builds it; others wait), is read-only afterwards and is never released.
//
// Calling convention: the evaluator evaluates every argument before it looks
// the name up, and hands the callable the argument values in call order. The
// callable checks the count, then the kinds, and returns a Value or an
// EvalError; it never adds its own name to an error.

#ifndef VEXTIL_SRC_FUNCTIONS_TABLE_H_
#define VEXTIL_SRC_FUNCTIONS_TABLE_H_

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include "vextil/src/errors.h"
#include "vextil/src/types/func.h"
#include "vextil/src/types/value.h"

namespace vextil {

using FnResult = std::expected<Value, EvalError>;
// A synchronous callable: the argument values of one call, read-only.
using SyncFn = std::function<FnResult(std::span<const Value>)>;
// The asynchronous kind exists in the data model only: nothing builds one and
// the evaluator refuses to invoke it.
using AsyncFn = std::function<void()>;

// One entry of a table; copies share the callable by reference count.
class FnCallback {
 public:
  enum class Kind { Sync, Async };

  static FnCallback sync(std::shared_ptr<const SyncFn> fn) {
    return FnCallback(Kind::Sync, std::move(fn), nullptr);
  }
  static FnCallback async(std::shared_ptr<const AsyncFn> fn) {
    return FnCallback(Kind::Async, nullptr, std::move(fn));
  }

  Kind kind() const { return kind_; }
  // The synchronous callable; null for the asynchronous kind.
  const SyncFn* sync_fn() const { return sync_.get(); }

 private:
  FnCallback(Kind kind, std::shared_ptr<const SyncFn> s, std::shared_ptr<const AsyncFn> a)
      : kind_(kind), sync_(std::move(s)), async_(std::move(a)) {}
  Kind kind_;
  std::shared_ptr<const SyncFn> sync_;
  std::shared_ptr<const AsyncFn> async_;
};

using FnTable = std::unordered_map<std::string_view, FnCallback>;

// DEFAULT_VTABLE: the built-in table, built on first access.
const FnTable& default_vtable();

// The body that DEFAULT_VTABLE's entry for `name` forwards to, or null when
// the table has no such name. Needs no table built.
BuiltinBody find_builtin(std::string_view name);

}  // namespace vextil

#endif  // VEXTIL_SRC_FUNCTIONS_TABLE_H_
