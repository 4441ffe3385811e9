/*
 * Gives the error types their shown text, deep copies and release. A FnCallError holds another
 * EvalError behind a unique_ptr, so fmt, clone and the destructor follow that chain in loops. Only
 * the innermost error, which is not a call, goes through a per-variant std::visit. Each visit ends
 * in a static_assert on its last alternative, so a variant added to a Rep stops compilation until
 * it is handled there.
 */
#include "vextil/src/errors.h"

#include <charconv>
#include <type_traits>
#include <vector>

namespace vextil {

std::string_view parse_error_kind_name(ParseErrorKind kind) {
  switch (kind) {
    case ParseErrorKind::Char:
      return "Char";
    case ParseErrorKind::Count:
      return "Count";
    case ParseErrorKind::Digit:
      return "Digit";
    case ParseErrorKind::Eof:
      return "Eof";
    case ParseErrorKind::MapRes:
      return "MapRes";
    case ParseErrorKind::TooDeep:
      return "TooDeep";
  }
  // Reached only for a value outside the six enumerators, which then prints as "Char".
  return "Char";
}

std::ostream& operator<<(std::ostream& os, const ParseError& error) {
  // The rest goes between quotes as it stands, e.g. ParseError(Eof, "") for a failure at the end
  // of the text.
  return os << "ParseError(" << parse_error_kind_name(error.kind) << ", \"" << error.rest << "\")";
}

// ---- VarAccessError --------------------------------------------------------

void VarAccessError::fmt(std::string& out) const {
  std::visit(
      [&out](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Empty>) {
          out += "Variable access is empty";
        } else if constexpr (std::is_same_v<E, VariableNotFound>) {
          out += "Variable not found: ";
          out += e.name;
        } else if constexpr (std::is_same_v<E, KeyNotFound>) {
          out += "Object '";
          out += e.path;
          out += "' does not contain key '";
          out += e.key;
          out += '\'';
        } else if constexpr (std::is_same_v<E, TypeError>) {
          out += "Type error: ";
          out += e.detail;
        } else if constexpr (std::is_same_v<E, IndexOutOfBounds>) {
          out += "Index out of bounds: ";
          out += e.detail;
        } else if constexpr (std::is_same_v<E, ConversionError>) {
          out += "Conversion error: ";
          out += e.detail;
        } else {
          static_assert(std::is_same_v<E, Internal>);
          out += e.message;
        }
      },
      rep_);
}

std::string VarAccessError::to_string() const {
  std::string out;
  fmt(out);
  return out;
}

// ---- EvalError -------------------------------------------------------------

EvalError::EvalError(Rep rep) : rep_(std::move(rep)) {}

EvalError::~EvalError() {
  // A chain of failed calls nests one FnCallError per level; unlinking it
  // level by level keeps its release off the native stack however long it is.
  FnCallError* call = std::get_if<FnCallError>(&rep_);
  // Errors that are not calls, and calls whose link is already empty, own nothing nested, so there
  // is no chain to unlink.
  if (call == nullptr || !call->error) return;
  std::unique_ptr<EvalError> inner = std::move(call->error);
  while (inner) {
    // A level that is not a call ends the loop: rest stays null, and assigning it frees that last
    // error.
    FnCallError* next = std::get_if<FnCallError>(&inner->rep_);
    std::unique_ptr<EvalError> rest = next ? std::move(next->error) : nullptr;
    inner = std::move(rest);  // releases one level, whose own link is already empty
  }
}

EvalError EvalError::fn_call(std::string name, EvalError inner) {
  // The inner error moves to the heap, which is what lets FnCallError contain an error of its
  // enclosing type.
  return EvalError(
      Rep(FnCallError{std::move(name), std::make_unique<EvalError>(std::move(inner))}));
}

void EvalError::fmt(std::string& out) const {
  // Nested calls read from the outside in, so the chain is followed in a loop.
  const EvalError* e = this;
  // For fn_call("f", fn_call("g", other("m"))) the loop writes "Error calling function 'f': Error
  // calling function 'g': " and leaves e at the Other error, whose "m" the visit appends.
  for (;;) {
    const FnCallError* call = std::get_if<FnCallError>(&e->rep_);
    if (call == nullptr) break;
    out += "Error calling function '";
    out += call->name;
    out += "': ";
    if (!call->error) return;  // never empty; nothing sensible to add if it were
    e = call->error.get();
  }
  std::visit(
      [&out](const auto& v) {
        using E = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<E, vextil::VarAccessError>) {
          v.fmt(out);
        } else if constexpr (std::is_same_v<E, FnCallError>) {
          // Handled by the loop above.
        } else if constexpr (std::is_same_v<E, UndefinedFunction>) {
          out += "Undefined function: ";
          out += v.name;
        } else if constexpr (std::is_same_v<E, TypeError>) {
          out += "Type Error: ";
          out += v.detail;
        } else if constexpr (std::is_same_v<E, ValueError>) {
          out += "Value Error: ";
          out += v.detail;
        } else if constexpr (std::is_same_v<E, RegexError>) {
          out += "Regex Error: ";
          out += v.detail;
        } else if constexpr (std::is_same_v<E, ArgumentError>) {
          // 24 bytes hold the 20 digits of the largest uint64_t. to_chars returns the end of the
          // digits written, so expected 2 and got 3 give "Argument Error: Expected 2 arguments,
          // but got 3".
          char buf[24];
          out += "Argument Error: Expected ";
          out.append(buf, std::to_chars(buf, buf + sizeof buf, v.expected).ptr);
          out += " arguments, but got ";
          out.append(buf, std::to_chars(buf, buf + sizeof buf, v.got).ptr);
        } else if constexpr (std::is_same_v<E, AsyncInSyncContext>) {
          out += "Cannot call an async function in a sync context";
        } else if constexpr (std::is_same_v<E, Other>) {
          // Other and Internal show their message alone, with no kind prefix.
          out += v.message;
        } else if constexpr (std::is_same_v<E, Internal>) {
          out += v.message;
        } else {
          static_assert(std::is_same_v<E, Interrupted>);
          out += "Interrupted";
        }
      },
      e->rep_);
}

std::string EvalError::to_string() const {
  std::string out;
  fmt(out);
  return out;
}

namespace {

// Copies an error that is not a FnCallError.
EvalError clone_leaf(const EvalError::Rep& rep) {
  return std::visit(
      [](const auto& v) -> EvalError {
        using E = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<E, VarAccessError>) {
          return EvalError::var_access(v.clone());
        } else if constexpr (std::is_same_v<E, FnCallError>) {
          // The only caller, clone, passes the first error that is not a call, so it does not take
          // this branch.
          return EvalError::internal("FnCallError copied as a leaf");
        } else if constexpr (std::is_same_v<E, EvalError::UndefinedFunction>) {
          return EvalError::undefined_function(v.name);
        } else if constexpr (std::is_same_v<E, EvalError::TypeError>) {
          return EvalError::type_error(v.detail);
        } else if constexpr (std::is_same_v<E, EvalError::ValueError>) {
          return EvalError::value_error(v.detail);
        } else if constexpr (std::is_same_v<E, EvalError::RegexError>) {
          return EvalError::regex_error(v.detail);
        } else if constexpr (std::is_same_v<E, EvalError::ArgumentError>) {
          return EvalError::argument_error(v.expected, v.got);
        } else if constexpr (std::is_same_v<E, EvalError::AsyncInSyncContext>) {
          return EvalError::async_in_sync_context();
        } else if constexpr (std::is_same_v<E, EvalError::Other>) {
          return EvalError::other(v.message);
        } else if constexpr (std::is_same_v<E, EvalError::Internal>) {
          return EvalError::internal(v.message);
        } else {
          static_assert(std::is_same_v<E, EvalError::Interrupted>);
          return EvalError::interrupted();
        }
      },
      rep);
}

}  // namespace

EvalError EvalError::clone() const {
  // Collect the chain of call names, copy the innermost error, then wrap it
  // again from the inside out: a deep copy without recursion.
  std::vector<const std::string*> names;
  const EvalError* e = this;
  while (const FnCallError* call = std::get_if<FnCallError>(&e->rep_)) {
    names.push_back(&call->name);
    // A call with an empty link gives an Internal error instead of dereferencing null.
    if (!call->error) return internal("Function call error without its inner error");
    e = call->error.get();
  }
  EvalError copy = clone_leaf(e->rep_);
  // Walking the names backwards rebuilds the chain from the inside. For f(g(leaf)) the names are
  // [f, g], so the copied leaf is wrapped in g first and then in f, in the same order as the
  // source.
  for (auto it = names.rbegin(); it != names.rend(); ++it) copy = fn_call(**it, std::move(copy));
  return copy;
}

std::ostream& operator<<(std::ostream& os, const VarAccessError& error) {
  return os << error.to_string();
}

std::ostream& operator<<(std::ostream& os, const EvalError& error) {
  return os << error.to_string();
}

}  // namespace vextil
