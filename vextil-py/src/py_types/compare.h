// Structural == and != for the module's classes, installed as their
// tp_richcompare slot through `entry_slot<compare_by<...>>()`.
//
// Instances compare by the value that they own (`Member`, whose type has an
// `eq`). Against an object of another class, and for the ordering operators,
// the answer is NotImplemented, so that Python falls back to identity for
// == and != and raises TypeError for <, <=, > and >=.

#ifndef VEXTIL_PY_SRC_PY_TYPES_COMPARE_H_
#define VEXTIL_PY_SRC_PY_TYPES_COMPARE_H_

#include "vextil-py/src/py_ref.h"

namespace vextil::py {

template <class Instance, auto Member>
PyObject* compare_by(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  if (!PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
  const auto& mine = reinterpret_cast<Instance*>(self)->*Member;
  const auto& theirs = reinterpret_cast<Instance*>(other)->*Member;
  return PyBool_FromLong((op == Py_EQ) == mine.eq(theirs));
}

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_COMPARE_H_
