// The function table: the names that calls resolve at evaluation time, each
// to a callable.
//
// `FnTable` maps a function name (static text) to an `FnCallback`. An Env
// looks its calls up in a table of its own or in DEFAULT_VTABLE, the
// process-wide table of the fifteen built-in functions, which
// `default_vtable()` gives. The table's types sit here, beside the values
// they are called with, so that an Env can hold a table; the built-in
// functions and DEFAULT_VTABLE itself sit above, in functions/, which defines
// `default_vtable()`.
//
// Calling convention: the evaluator evaluates every argument before it looks
// the name up, and hands the callable the argument values in call order. The
// callable checks the count, then the kinds, and returns a Value or an
// EvalError; it never adds its own name to an error.
//
// Thread safety: a table is read-only once built and may be read from any
// number of threads; copies of an entry share its callable by an atomic
// reference count.

#ifndef VEXTIL_SRC_TYPES_FN_TABLE_H_
#define VEXTIL_SRC_TYPES_FN_TABLE_H_

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>

#include "vextil/src/errors.h"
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

// DEFAULT_VTABLE: the built-in table, built on first access, safely under
// concurrent first use (exactly one caller builds it; others wait), read-only
// afterwards and never released.
const FnTable& default_vtable();

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_FN_TABLE_H_
