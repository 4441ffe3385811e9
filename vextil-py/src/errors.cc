/*
 * Turns engine errors into Python exceptions. translate unwraps nested call failures and maps each
 * kind of error to an exception class and a text. PyVextilError::into_pyobject builds the
 * exception object, with parse errors going straight to ValueError, and raise() sets it as
 * pending. The InternalError class for broken invariants is made once per process. Whenever
 * building an exception fails, the exception raised by that failure is used in its place.
 */
#include "vextil-py/src/errors.h"

#include "vextil-py/src/concat.h"

namespace vextil::py {
namespace {

GilOnce internal_error_once;
PyObject* internal_error_type = nullptr;  // kept for the life of the process

struct Translation {
  PyObject* cls;
  std::string text;
};

// The class in the result is null when InternalError could not be made; into_pyobject then takes
// the pending exception.
Translation translate(EvalError error) {
  // A failed call is reported as the error that the function returned, however
  // deeply calls were nested; its name is not part of the text.
  while (auto* call = std::get_if<FnCallError>(&error.rep())) {
    // The inner error is moved out first, because assigning to error destroys the FnCallError that
    // owns it.
    EvalError inner = std::move(*call->error);
    error = std::move(inner);
  }
  struct Visitor {
    // A variable access that was interrupted is treated as a fault, like EvalError::Interrupted.
    // Internal access errors become InternalError, and all others become NameError.
    Translation operator()(VarAccessError& e) {
      if (e.is_interrupted()) return interrupted();
      if (auto* internal = std::get_if<VarAccessError::Internal>(&e.rep())) {
        return {internal_error_class(), std::move(internal->message)};
      }
      return {PyExc_NameError, e.to_string()};
    }
    // Unreachable because the loop above has removed every FnCallError.
    Translation operator()(FnCallError&) { return {internal_error_class(), "unreachable"}; }
    Translation operator()(EvalError::UndefinedFunction& e) {
      return {PyExc_NameError, concat("Undefined function: ", e.name)};
    }
    Translation operator()(EvalError::TypeError& e) {
      return {PyExc_TypeError, std::move(e.detail)};
    }
    Translation operator()(EvalError::ValueError& e) {
      return {PyExc_ValueError, std::move(e.detail)};
    }
    Translation operator()(EvalError::RegexError& e) {
      return {PyExc_ValueError, std::move(e.detail)};
    }
    Translation operator()(EvalError::ArgumentError& e) {
      // Example: "Expected 2 arguments, got 3".
      return {PyExc_ValueError, concat("Expected ", e.expected, " arguments, got ", e.got)};
    }
    Translation operator()(EvalError::AsyncInSyncContext&) {
      return {PyExc_RuntimeError, "Cannot call an async function in a synchronous context"};
    }
    Translation operator()(EvalError::Other& e) { return {PyExc_Exception, std::move(e.message)}; }
    Translation operator()(EvalError::Internal& e) {
      return {internal_error_class(), std::move(e.message)};
    }
    // A stop ends a call with the exception of the handler that asked for
    // it, never with an error of its own: one that gets here is a fault.
    Translation operator()(EvalError::Interrupted&) { return interrupted(); }
    static Translation interrupted() {
      return {internal_error_class(), "Interrupted without a raised exception"};
    }
  };
  return std::visit(Visitor{}, error.rep());
}

}  // namespace

PyObject* internal_error_class() {
  const bool ok = internal_error_once.call([] {
    internal_error_type = PyErr_NewExceptionWithDoc(
        "vextil.InternalError",
        "A broken internal invariant of vextil. It derives from BaseException so that "
        "ordinary exception handlers do not mistake it for a failure of the caller's data.",
        PyExc_BaseException, nullptr);
    return internal_error_type != nullptr;
  });
  return ok ? internal_error_type : nullptr;
}

// Returns the new exception, or the exception raised while making it; that may be null if nothing
// was pending.
PyRef make_exception(PyObject* cls, std::string_view text) {
  PyRef message =
      PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  PyRef exception;
  if (message) exception = PyRef::steal(PyObject_CallOneArg(cls, message.get()));
  if (!exception) exception = PyRef::steal(PyErr_GetRaisedException());
  return exception;
}

PyObject* raise_internal(std::string_view message) {
  PyObject* cls = internal_error_class();
  if (cls == nullptr) return nullptr;
  PyRef exception = make_exception(cls, message);
  if (exception) PyErr_SetRaisedException(exception.release());
  return nullptr;
}

// The exception pending from the failed class creation becomes the cause of the RuntimeError.
PyObject* raise_class_init_error(std::string_view class_name) {
  PyRef cause = PyRef::steal(PyErr_GetRaisedException());
  PyRef error = make_exception(PyExc_RuntimeError,
                               concat("An error occurred while initializing class ", class_name));
  if (cause) PyException_SetCause(error.get(), cause.release());
  PyErr_SetRaisedException(error.release());
  return nullptr;
}

// A parse error reads "error <kind name> at: <rest of the input>".
PyRef PyVextilError::into_pyobject() && {
  if (auto* parse = std::get_if<Parse>(&rep_)) {
    return make_exception(PyExc_ValueError, concat("error ", parse_error_kind_name(parse->kind),
                                                   " at: ", parse->rest));
  }
  Translation translation = translate(std::move(std::get<EvalError>(rep_)));
  if (translation.cls == nullptr) return PyRef::steal(PyErr_GetRaisedException());
  return make_exception(translation.cls, translation.text);
}

// Consumes the error and always returns null, so that a method can return its result directly as
// its own failure value.
PyObject* PyVextilError::raise() && {
  // Methods always run attached to the interpreter; the state call makes that
  // an invariant of raising rather than an assumption.
  PyGILState_STATE state = PyGILState_Ensure();
  PyRef exception = std::move(*this).into_pyobject();
  if (exception) {
    PyErr_SetRaisedException(exception.release());
  } else {
    raise_internal("Failed to convert PyVextilError to PyErr");
  }
  PyGILState_Release(state);
  return nullptr;
}

}  // namespace vextil::py
