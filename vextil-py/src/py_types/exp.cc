#include "vextil-py/src/py_types/exp.h"

#include <array>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "vextil-py/src/args.h"
#include "vextil-py/src/errors.h"
#include "vextil-py/src/py_types/jsonobj.h"
#include "vextil/src/interpreter/interpreter.h"
#include "vextil/src/parser/lexer.h"
#include "vextil/src/parser/parser.h"
#include "vextil/src/types/env.h"
#include "vextil/src/types/exp.h"

namespace vextil::py {
namespace {

// The instance layout. Memory comes from the type's allocator, so `tree` is
// constructed in place once the parse has succeeded and destroyed explicitly.
struct PyExp {
  PyObject_HEAD
  Exp tree;
};

PyExp* as_exp(PyObject* self) { return reinterpret_cast<PyExp*>(self); }

constexpr std::string_view kNewParams[] = {"exp"};
constexpr ArgSpec kNewSpec{"Exp", "__new__", kNewParams, 1, 1};
constexpr std::string_view kEvalParams[] = {"bindings"};
constexpr ArgSpec kEvalSpec{"Exp", "eval", kEvalParams, 0, 1};

PyObject* exp_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  std::array<PyObject*, 1> arg{};
  if (!match_tuple(kNewSpec, args, kwargs, arg)) return nullptr;
  std::string_view text;
  if (!extract_utf8(arg[0], text)) {
    raise_argument_error("exp");
    return nullptr;
  }
  ParseResult<Exp> parsed = parse_exp(text);
  if (!parsed) return PyVextilError::parse(parsed.error().kind, parsed.error().rest).raise();
  if (!skip_unicode_whitespace(parsed->rest).empty()) {
    return PyVextilError::parse(ParseErrorKind::Eof, parsed->rest).raise();
  }
  Exp tree = std::move(parsed->value).into_owned();
  PyObject* self = cls->tp_alloc(cls, 0);
  if (self == nullptr) return nullptr;
  new (&as_exp(self)->tree) Exp(std::move(tree));
  return self;
}

void exp_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  as_exp(self)->tree.~Exp();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

PyObject* exp_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> arg{};
  if (!match_fastcall(kEvalSpec, args, nargs, kwnames, arg)) return nullptr;
  std::optional<PyBindings> bindings = extract_bindings(arg[0]);
  if (!bindings) return nullptr;
  std::optional<PyJsonValue> result;
  {
    EnvBuilder<PyJsonValue> builder;
    builder.bind_multiple(std::move(*bindings));
    const Env<PyJsonValue> env = builder.build();
    auto evaluated = eval(as_exp(self)->tree, env);
    if (!evaluated) return PyVextilError::eval(std::move(evaluated.error())).raise();
    // The result may still refer to the tree and to the bindings; the
    // conversion copies every such string before the Env goes away.
    result = PyJsonValue::from(std::move(*evaluated).into_value());
  }
  return std::move(*result).into_pyobject().release();
}

PyObject* exp_richcompare(PyObject* self, PyObject* other, int op) {
  if (op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
  if (!PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  const bool equal = as_exp(self)->tree.eq(as_exp(other)->tree);
  return PyBool_FromLong((op == Py_EQ) == equal);
}

constexpr const char kEvalDoc[] =
    "eval($self, bindings)\n--\n\n"
    "Evaluate the expression with the given variable bindings.\n\n"
    "# Arguments\n"
    "- `bindings`: A mapping containing variable bindings, where keys are variable names and "
    "values are their corresponding JSON values.\n\n"
    "# Returns\n"
    "The result of evaluating the expression, represented as a `PyJsonValue`.\n\n"
    "# Errors\n"
    "If there is an error during evaluation (e.g., undefined variable, type error), a "
    "`ValueError` will be raised with a message describing the evaluation error.";

PyMethodDef exp_methods[] = {
    {"eval", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(exp_eval)),
     METH_FASTCALL | METH_KEYWORDS, kEvalDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot exp_slots[] = {
    {Py_tp_doc, const_cast<char*>("Exp(exp, /)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(exp_new)},
    {Py_tp_richcompare, reinterpret_cast<void*>(exp_richcompare)},
    {Py_tp_methods, exp_methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(exp_dealloc)},
    {0, nullptr},
};

PyType_Spec exp_spec = {
    "builtins.Exp", static_cast<int>(sizeof(PyExp)), 0, Py_TPFLAGS_DEFAULT, exp_slots,
};

GilOnce exp_class_once;
PyObject* exp_class_object = nullptr;

}  // namespace

PyObject* exp_class() {
  const bool ok = exp_class_once.call([] {
    exp_class_object = PyType_FromSpec(&exp_spec);
    if (exp_class_object == nullptr) {
      raise_class_init_error("Exp");
      return false;
    }
    return true;
  });
  return ok ? exp_class_object : nullptr;
}

}  // namespace vextil::py
