// ClassCell: one process-wide class object, made from its specification on
// first need (safely under concurrent first use) and kept, with its
// reference, until the process ends, so that every module object receives the
// same class.

#ifndef VEXTIL_PY_SRC_CLASS_CELL_H_
#define VEXTIL_PY_SRC_CLASS_CELL_H_

#include "vextil-py/src/py_ref.h"
#include <Python.h>

#include <string_view>

#include "vextil-py/src/errors.h"

namespace vextil::py {

class ClassCell {
 public:
  ClassCell(PyType_Spec& spec, std::string_view class_name)
      : spec_(spec), class_name_(class_name) {}

  // The class object (a borrowed reference), or null with the exception set
  // when it cannot be made.
  PyObject* get() {
    const bool ok = once_.call([this] {
      object_ = PyType_FromSpec(&spec_);
      if (object_ == nullptr) {
        raise_class_init_error(class_name_);
        return false;
      }
      return true;
    });
    return ok ? object_ : nullptr;
  }

 private:
  PyType_Spec& spec_;
  std::string_view class_name_;
  GilOnce once_;
  PyObject* object_ = nullptr;
};

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_CLASS_CELL_H_
