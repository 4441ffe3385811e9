// The module's face to the import machinery: `PyInit_vextil` hands over a
// definition for multi-phase initialisation whose one execution step adds the
// classes `Exp` and `VarAccess` (made once per process and shared by every
// module object) and lists them in `__all__`. The module has no functions,
// constants or exception classes of its own, no per-module state, and needs
// the interpreter lock; it cannot be imported into a subinterpreter.

#include "vextil-py/src/py_ref.h"

#include "vextil-py/src/args.h"
#include "vextil-py/src/entry.h"
#include "vextil-py/src/errors.h"
#include "vextil-py/src/py_types/exp.h"
#include "vextil-py/src/py_types/signals.h"
#include "vextil-py/src/py_types/var.h"

namespace vextil::py {
namespace {

// Gets the module's `__all__`, creating an empty list when it is missing.
PyRef module_all(PyObject* module) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return all;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return PyRef();
    return all;
  }
  if (!PyList_Check(all.get())) {
    set_instance_error(all.get(), "list");
    return PyRef();
  }
  return all;
}

bool add_class(PyObject* module, const char* name, PyObject* cls) {
  PyRef name_object = PyRef::steal(PyUnicode_FromString(name));
  if (!name_object) return false;
  PyRef all = module_all(module);
  if (!all) return false;
  if (PyList_Append(all.get(), name_object.get()) < 0) {
    PyErr_Clear();
    raise_internal("could not append __name__ to __all__");
    return false;
  }
  return PyObject_SetAttr(module, name_object.get(), cls) == 0;
}

int module_exec(PyObject* module) {
  if (module == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return -1;
  }
  if (!PyModule_Check(module)) {
    set_instance_error(module, "module");
    return -1;
  }
  // The slot below makes the interpreter refuse isolated subinterpreters;
  // legacy ones, which share the main interpreter's lock, are refused here.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, "module vextil does not support loading in subinterpreters");
    return -1;
  }
  install_interrupt_hook();
  PyObject* exp = exp_class();
  if (exp == nullptr || !add_class(module, "Exp", exp)) return -1;
  PyObject* var = var_access_class();
  if (var == nullptr || !add_class(module, "VarAccess", var)) return -1;
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, entry_slot<module_exec>()},
    // The class objects and the looked-up collections.abc classes are made
    // once per process and belong to the interpreter that made them; a
    // subinterpreter that shared them would mix objects of two interpreters.
    // Importing the module there raises ImportError instead.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "vextil", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace vextil::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vextil() {
  return PyModuleDef_Init(&vextil::py::module_def);
}
