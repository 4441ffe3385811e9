// The engine's error values.
//
// The engine never throws: an evaluation returns a Value or an `EvalError`, an
// access-path operation its result or a `VarAccessError`, a parse step its
// result or a `ParseError`. Each error carries its detail text, formatted where
// the failure happened; the wording of its kind ("Type Error: ", ...) is added
// only when it is shown with `fmt`/`to_string`.
//
// Every error owns all it holds and refers to nothing outside itself, so it
// outlives the expression, bindings and environment that produced it, except
// `ParseError`, whose rest is a view of the parsed text.
//
// Internal failures. Besides the kinds that callers see, both error types have
// an `Internal` variant that carries the fixed message of a broken internal
// invariant (for example "Value stack underflow"). It never arises for valid
// data; the Python module raises it as its dedicated internal-failure
// exception rather than as an ordinary Python error.

#ifndef VEXTIL_SRC_ERRORS_H_
#define VEXTIL_SRC_ERRORS_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace vextil {

// The kind of a failed parse step, printed by its name exactly as spelled.
// `TooDeep` is reported when text nests deeper than the parser allows.
enum class ParseErrorKind : std::uint8_t { Char, Count, Digit, Eof, MapRes, TooDeep };

std::string_view parse_error_kind_name(ParseErrorKind kind);

// A failed parse: the kind of the failed step and the rest of the input at the
// point of failure (always a suffix of the text given to the parser).
struct ParseError {
  ParseErrorKind kind;
  std::string_view rest;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

std::ostream& operator<<(std::ostream& os, const ParseError& error);

// The error of an access-path operation.
class VarAccessError {
 public:
  // The message of the internal error that stands for a stop.
  static constexpr std::string_view kInterrupted = "Interrupted";
  struct Empty {};
  struct VariableNotFound {
    std::string name;
  };
  struct KeyNotFound {
    std::string path;
    std::string key;
  };
  struct TypeError {
    std::string detail;
  };
  struct IndexOutOfBounds {
    std::string detail;
  };
  struct ConversionError {
    std::string detail;
  };
  struct Internal {
    std::string message;
  };
  using Rep = std::variant<Empty, VariableNotFound, KeyNotFound, TypeError, IndexOutOfBounds,
                           ConversionError, Internal>;

  static VarAccessError empty() { return VarAccessError(Empty{}); }
  static VarAccessError variable_not_found(std::string name) {
    return VarAccessError(VariableNotFound{std::move(name)});
  }
  static VarAccessError key_not_found(std::string path, std::string key) {
    return VarAccessError(KeyNotFound{std::move(path), std::move(key)});
  }
  static VarAccessError type_error(std::string detail) {
    return VarAccessError(TypeError{std::move(detail)});
  }
  static VarAccessError index_out_of_bounds(std::string detail) {
    return VarAccessError(IndexOutOfBounds{std::move(detail)});
  }
  static VarAccessError conversion_error(std::string detail) {
    return VarAccessError(ConversionError{std::move(detail)});
  }
  static VarAccessError internal(std::string message) {
    return VarAccessError(Internal{std::move(message)});
  }
  // The host asked the operation to stop (utils/interrupt.h).
  static VarAccessError interrupted() { return internal(std::string(kInterrupted)); }
  bool is_interrupted() const {
    const Internal* internal = std::get_if<Internal>(&rep_);
    return internal != nullptr && internal->message == kInterrupted;
  }

  const Rep& rep() const { return rep_; }
  Rep& rep() { return rep_; }

  // Appends the shown text, e.g. "Object 'a' does not contain key 'c'".
  void fmt(std::string& out) const;
  std::string to_string() const;
  VarAccessError clone() const { return *this; }

 private:
  explicit VarAccessError(Rep rep) : rep_(std::move(rep)) {}
  Rep rep_;
};

class EvalError;

// A failed call of a function: its name and the error it returned.
struct FnCallError {
  std::string name;
  std::unique_ptr<EvalError> error;  // never empty
};

// The error of an evaluation or of a built-in function.
class EvalError {
 public:
  struct UndefinedFunction {
    std::string name;
  };
  struct TypeError {
    std::string detail;
  };
  struct ValueError {
    std::string detail;
  };
  struct RegexError {
    std::string detail;
  };
  struct ArgumentError {
    std::uint64_t expected;
    std::uint64_t got;
  };
  struct AsyncInSyncContext {};
  struct Other {
    std::string message;
  };
  struct Internal {
    std::string message;
  };
  // The host asked the evaluation to stop (utils/interrupt.h).
  struct Interrupted {};
  using Rep =
      std::variant<VarAccessError, FnCallError, UndefinedFunction, TypeError, ValueError,
                   RegexError, ArgumentError, AsyncInSyncContext, Other, Internal, Interrupted>;

  EvalError(EvalError&&) noexcept = default;
  EvalError& operator=(EvalError&&) noexcept = default;
  EvalError(const EvalError&) = delete;
  EvalError& operator=(const EvalError&) = delete;
  ~EvalError();

  static EvalError var_access(VarAccessError error) { return EvalError(Rep(std::move(error))); }
  static EvalError fn_call(std::string name, EvalError inner);
  static EvalError undefined_function(std::string name) {
    return EvalError(Rep(UndefinedFunction{std::move(name)}));
  }
  static EvalError type_error(std::string detail) {
    return EvalError(Rep(TypeError{std::move(detail)}));
  }
  static EvalError value_error(std::string detail) {
    return EvalError(Rep(ValueError{std::move(detail)}));
  }
  static EvalError regex_error(std::string detail) {
    return EvalError(Rep(RegexError{std::move(detail)}));
  }
  static EvalError argument_error(std::uint64_t expected, std::uint64_t got) {
    return EvalError(Rep(ArgumentError{expected, got}));
  }
  static EvalError async_in_sync_context() { return EvalError(Rep(AsyncInSyncContext{})); }
  static EvalError other(std::string message) { return EvalError(Rep(Other{std::move(message)})); }
  static EvalError internal(std::string message) {
    return EvalError(Rep(Internal{std::move(message)}));
  }
  static EvalError interrupted() { return EvalError(Rep(Interrupted{})); }

  const Rep& rep() const { return rep_; }
  Rep& rep() { return rep_; }
  bool is_interrupted() const { return std::holds_alternative<Interrupted>(rep_); }

  // Appends the shown text, e.g. "Error calling function 'len': Type Error: ...".
  void fmt(std::string& out) const;
  std::string to_string() const;
  // Deep copy, the inner error of a FnCallError included.
  EvalError clone() const;

 private:
  explicit EvalError(Rep rep);
  Rep rep_;
};

std::ostream& operator<<(std::ostream& os, const VarAccessError& error);
std::ostream& operator<<(std::ostream& os, const EvalError& error);

}  // namespace vextil

#endif  // VEXTIL_SRC_ERRORS_H_
