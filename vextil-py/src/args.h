// Argument matching and argument conversion errors, shared by every callable
// of the module.
//
// Each callable is described by an `ArgSpec`: its class and method names, its
// parameter names in order, how many leading parameters are positional-only
// and how many are required. Matching fills one slot per parameter with a
// borrowed reference (null where nothing was given) or raises TypeError with
// the texts that Python programmers know from functions written in Python,
// e.g. "Exp.eval() missing 1 required positional argument: 'bindings'".
//
// Conversion failures of a matched argument are reported through
// `raise_argument_error`, which prefixes a plain TypeError with the
// parameter's name and leaves every other exception untouched.
//
// Thread safety: call with the interpreter lock held.

#ifndef VEXTIL_PY_SRC_ARGS_H_
#define VEXTIL_PY_SRC_ARGS_H_

#include "vextil-py/src/py_ref.h"

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace vextil::py {

struct ArgSpec {
  std::string_view class_name;
  std::string_view method_name;
  std::span<const std::string_view> params;
  std::size_t positional_only;
  std::size_t required;

  // "Exp.eval()": the prefix of every matching error.
  std::string full_name() const;
};

// The vectorcall form (METH_FASTCALL | METH_KEYWORDS), in general.
bool match_fastcall_keywords(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames, std::span<PyObject*> out);

// The vectorcall form. `out` has room for one borrowed reference per
// parameter. Returns false with TypeError set.
inline bool match_fastcall(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames, std::span<PyObject*> out) {
  // The common call, every parameter by position and none missing, needs no
  // matching: it is what a hot loop of evaluations makes, and inline it
  // costs a few instructions.
  const auto given = static_cast<std::size_t>(PyVectorcall_NARGS(nargs));
  if (kwnames == nullptr && given == spec.params.size() && given == out.size()) {
    for (std::size_t i = 0; i < given; ++i) out[i] = args[i];
    return true;
  }
  return match_fastcall_keywords(spec, args, nargs, kwnames, out);
}

// The tp_new form: a tuple of positional arguments and an optional dict of
// keywords.
bool match_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, std::span<PyObject*> out);

// Replaces a pending exception of exactly the class TypeError by a new
// TypeError "argument '<name>': <text of the old one>". One that the module
// raised itself (see note_own_type_error) passes its cause on; one that the
// caller's own code raised becomes the cause. Any other pending exception
// stays as it is.
void raise_argument_error(std::string_view name);

// Notes the pending TypeError as the module's own conversion error.
void note_own_type_error();

// The qualified name of an object's type, or "<failed to extract type name>".
std::string qualified_type_name(PyObject* object);

// Sets TypeError "'<type>' object is not an instance of '<expected>'", or
// "'None' is not an instance of '<expected>'" for None.
void set_instance_error(PyObject* object, std::string_view expected);

// Reads a `str` (or an instance of a subclass) as UTF-8. On failure sets the
// instance error (for other types) or leaves UnicodeEncodeError (for text
// holding lone surrogates) and returns false. The view lives as long as the
// object.
bool extract_utf8(PyObject* object, std::string_view& out);

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_ARGS_H_
