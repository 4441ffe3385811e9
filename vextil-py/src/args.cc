/*
 * Matches the arguments of a Python call against an ArgSpec and raises the TypeError texts that
 * Python's own functions give. Both public matchers turn the keywords into a list of borrowed name
 * and value pairs and pass them to one routine, match, which fills one slot per parameter with a
 * borrowed reference, or null where nothing was given. Every TypeError that the module sets
 * through set_type_error is recorded by identity in own_type_error, so that raise_argument_error
 * can later tell the module's own conversion errors from ones raised by the caller's code and
 * chain their causes differently.
 */
#include "vextil-py/src/args.h"

#include <vector>

#include "vextil-py/src/concat.h"

namespace vextil::py {
namespace {

// Both references are borrowed from the call's argument vector, kwnames tuple or kwargs dict, so a
// Keyword is only valid during that call.
struct Keyword {
  PyObject* name;   // borrowed str
  PyObject* value;  // borrowed
};

// 'a'; 'a' and 'b'; 'a', 'b', and 'c' -- the way Python lists names.
std::string quoted_name_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // Two names get no comma ('a' and 'b'). With three, i=1 adds ", " and i=2, the last, adds ",
      // and ", giving 'a', 'b', and 'c'.
      if (names.size() == 2) {
        out += " and ";
      } else {
        out += i + 1 == names.size() ? ", and " : ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// The TypeError that the module itself raised last, told apart from one that
// the caller's own code raised during a conversion. Compared by identity
// only, never dereferenced.
PyObject* own_type_error = nullptr;

// Takes the pending exception out and puts it straight back, only to learn its identity. With no
// exception pending, it records null.
void note_own_type_error_here() {
  PyObject* raised = PyErr_GetRaisedException();
  own_type_error = raised;
  PyErr_SetRaisedException(raised);
}

void set_type_error(const std::string& text) {
  PyErr_SetString(PyExc_TypeError, text.c_str());
  note_own_type_error_here();
}

// Precondition: out has a slot for every parameter. Errors are checked in a fixed order: too many
// positionals, then each keyword in turn, then positional-only names passed as keywords, then
// missing required parameters.
bool match(const ArgSpec& spec, PyObject* const* args, std::size_t nargs,
           std::span<const Keyword> keywords, std::span<PyObject*> out) {
  const std::size_t nparams = spec.params.size();
  // A null slot means that nothing was given, which is what the duplicate and missing checks below
  // test for.
  for (PyObject*& slot : out) slot = nullptr;

  // Example: with required 1 and two parameters, three positionals give "X.m() takes from 1 to 2
  // positional arguments but 3 were given".
  if (nargs > nparams) {
    const char* verb = nargs == 1 ? "was" : "were";
    if (spec.required == nparams) {
      set_type_error(concat(spec.full_name(), " takes ", nparams, " positional arguments but ",
                            nargs, " ", verb, " given"));
    } else {
      set_type_error(concat(spec.full_name(), " takes from ", spec.required, " to ", nparams,
                            " positional arguments but ", nargs, " ", verb, " given"));
    }
    return false;
  }
  for (std::size_t i = 0; i < nargs; ++i) out[i] = args[i];

  std::vector<std::string_view> positional_only_as_keyword;
  for (const Keyword& keyword : keywords) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(keyword.name, &size);
    // A name holding a lone surrogate fails to encode and leaves UnicodeEncodeError pending, not a
    // TypeError.
    if (data == nullptr) return false;
    const std::string_view name(data, static_cast<std::size_t>(size));
    std::size_t index = 0;
    while (index < nparams && spec.params[index] != name) ++index;
    if (index == nparams) {
      set_type_error(concat(spec.full_name(), " got an unexpected keyword argument '", name, "'"));
      return false;
    }
    // These are collected rather than rejected at once, so that the message lists all of them. An
    // unknown keyword that comes later still returns first.
    if (index < spec.positional_only) {
      positional_only_as_keyword.push_back(spec.params[index]);
      continue;
    }
    // The slot is already filled, either by a positional argument or by an earlier keyword of the
    // same name.
    if (out[index] != nullptr) {
      set_type_error(concat(spec.full_name(), " got multiple values for argument '", name, "'"));
      return false;
    }
    out[index] = keyword.value;
  }
  if (!positional_only_as_keyword.empty()) {
    set_type_error(concat(spec.full_name(),
                          " got some positional-only arguments passed as keyword arguments: ",
                          quoted_name_list(positional_only_as_keyword)));
    return false;
  }

  std::vector<std::string_view> missing;
  // Only the leading `required` parameters are checked, so optional ones may stay null for the
  // caller to default. For example, two missing give "missing 2 required positional arguments: 'a'
  // and 'b'".
  for (std::size_t i = 0; i < spec.required; ++i) {
    if (out[i] == nullptr) missing.push_back(spec.params[i]);
  }
  if (!missing.empty()) {
    set_type_error(concat(spec.full_name(), " missing ", missing.size(), " required positional ",
                          missing.size() == 1 ? "argument" : "arguments", ": ",
                          quoted_name_list(missing)));
    return false;
  }
  return true;
}

}  // namespace

std::string ArgSpec::full_name() const { return concat(class_name, ".", method_name, "()"); }

bool match_fastcall_keywords(const ArgSpec& spec, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames, std::span<PyObject*> out) {
  // PyVectorcall_NARGS strips the offset flag that nargsf may carry. The keyword values follow the
  // positional ones in args.
  const std::size_t nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  const std::size_t nkw =
      kwnames == nullptr ? 0 : static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames));
  // Up to four keywords are kept on the stack, and only more than that allocate.
  Keyword inline_keywords[4];
  std::vector<Keyword> more_keywords;
  std::span<Keyword> keywords;
  if (nkw <= std::size(inline_keywords)) {
    keywords = std::span<Keyword>(inline_keywords, nkw);
  } else {
    more_keywords.resize(nkw);
    keywords = more_keywords;
  }
  for (std::size_t i = 0; i < nkw; ++i) {
    keywords[i] = {PyTuple_GET_ITEM(kwnames, static_cast<Py_ssize_t>(i)), args[nargs + i]};
  }
  return match(spec, args, nargs, keywords, out);
}

// The order of the kwargs dict decides which keyword error is reported when several apply.
bool match_tuple(const ArgSpec& spec, PyObject* args, PyObject* kwargs, std::span<PyObject*> out) {
  std::vector<Keyword> keywords;
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    keywords.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(kwargs)));
    while (PyDict_Next(kwargs, &pos, &key, &value)) keywords.push_back({key, value});
  }
  return match(spec, PySequence_Fast_ITEMS(args), static_cast<std::size_t>(PyTuple_GET_SIZE(args)),
               keywords, out);
}

void note_own_type_error() { note_own_type_error_here(); }

// Subclasses of TypeError are left as they are. Because the original exception is taken out first,
// a failure while building the replacement leaves that new failure pending in its place.
void raise_argument_error(std::string_view name) {
  PyRef raised = PyRef::steal(PyErr_GetRaisedException());
  if (!raised) return;
  if (Py_TYPE(raised.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    PyErr_SetRaisedException(raised.release());
    return;
  }
  PyRef text = PyRef::steal(PyObject_Str(raised.get()));
  if (!text) return;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (data == nullptr) return;
  const std::string message =
      concat("argument '", name, "': ", std::string_view(data, static_cast<std::size_t>(size)));
  PyRef message_object = PyRef::steal(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (!message_object) return;
  PyRef replacement = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message_object.get()));
  if (!replacement) return;
  if (raised.get() != own_type_error) {
    // The caller's own TypeError (from a mapping's __getitem__, say) stays
    // reachable as the cause of the one that names the argument.
    PyException_SetCause(replacement.get(), Py_NewRef(raised.get()));  // steals the reference
  } else if (PyObject* cause = PyException_GetCause(raised.get())) {
    PyException_SetCause(replacement.get(), cause);  // steals the new reference
  }
  // The replacement is not recorded as the module's own error.
  PyErr_SetRaisedException(replacement.release());
}

std::string qualified_type_name(PyObject* object) {
  PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
      return std::string(data, static_cast<std::size_t>(size));
    }
  }
  // Clears whichever failure happened, from the name lookup or from encoding, so no exception is
  // left pending beside the returned text.
  PyErr_Clear();
  return "<failed to extract type name>";
}

void set_instance_error(PyObject* object, std::string_view expected) {
  // None gets its own wording rather than "'NoneType' object".
  if (object == Py_None) {
    set_type_error(concat("'None' is not an instance of '", expected, "'"));
  } else {
    set_type_error(concat("'", qualified_type_name(object), "' object is not an instance of '",
                          expected, "'"));
  }
}

bool extract_utf8(PyObject* object, std::string_view& out) {
  // Accepts subclasses of str, unlike the exact type checks used elsewhere.
  if (!PyUnicode_Check(object)) {
    set_instance_error(object, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

}  // namespace vextil::py
