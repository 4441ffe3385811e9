// The module's error type and its translation into Python exceptions.
//
// The engine reports failures as values; a method gathers them in one
// `PyVextilError` (an evaluation or access-path error, or a parse failure) and
// turns it into a Python exception only at its end, with `raise`. Each failure
// maps to one built-in exception class and a fixed text:
//   parse failure             ValueError   "error <kind> at: <rest>"
//   access-path error         NameError    the error's own text
//   undefined function        NameError    "Undefined function: <name>"
//   type error                TypeError    the detail text
//   value / pattern error     ValueError   the detail text
//   wrong number of arguments ValueError   "Expected <n> arguments, got <m>"
//   asynchronous callback     RuntimeError "Cannot call an async function in a synchronous context"
//   bare message              Exception    the message
// A failed function call is raised as its innermost error. A broken internal
// invariant is raised as the internal-failure exception (below), which derives
// from BaseException so that `except Exception` handlers do not swallow it.
//
// Thread safety: call with the interpreter lock held. The internal-failure
// class is created once per process, safely under concurrent first use.

#ifndef VEXTIL_PY_SRC_ERRORS_H_
#define VEXTIL_PY_SRC_ERRORS_H_

#include "vextil-py/src/py_ref.h"

#include <string>
#include <string_view>
#include <variant>

#include "vextil/src/errors.h"

namespace vextil::py {

class PyVextilError {
 public:
  // A parse failure, with the rest of the input copied so that it outlives the
  // text that was parsed.
  struct Parse {
    ParseErrorKind kind;
    std::string rest;
  };
  using Rep = std::variant<EvalError, Parse>;

  static PyVextilError eval(EvalError error) { return PyVextilError(Rep(std::move(error))); }
  static PyVextilError var_access(VarAccessError error) {
    return eval(EvalError::var_access(std::move(error)));
  }
  static PyVextilError parse(ParseErrorKind kind, std::string_view rest) {
    return PyVextilError(Rep(Parse{kind, std::string(rest)}));
  }

  const Rep& rep() const { return rep_; }

  // Consumes the error and returns a new exception object (never null: if the
  // interpreter fails to create it, the exception of that failure is returned
  // in its place).
  PyRef into_pyobject() &&;

  // Consumes the error and sets it as the pending exception. Always returns
  // null, so that a method can `return std::move(error).raise();`.
  PyObject* raise() &&;

 private:
  explicit PyVextilError(Rep rep) : rep_(std::move(rep)) {}
  Rep rep_;
};

// The internal-failure exception class (a borrowed reference, or null with an
// exception set if it cannot be created).
PyObject* internal_error_class();

// Sets the internal-failure exception with `message`; returns null.
PyObject* raise_internal(std::string_view message);

// Replaces the pending exception by RuntimeError "An error occurred while
// initializing class <name>" caused by it; returns null.
PyObject* raise_class_init_error(std::string_view class_name);

// Creates an exception object `cls(text)`; on failure returns the exception of
// that failure instead.
PyRef make_exception(PyObject* cls, std::string_view text);

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_ERRORS_H_
