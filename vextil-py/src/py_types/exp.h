// The Python class `Exp`: an expression compiled once and evaluated any
// number of times.
//
//   e = vextil.Exp("x.a > 1 && len(x.tags) == 2")
//   e.eval({"x": {"a": 2, "tags": ["p", "q"]}})   # True
//
// An instance owns its parsed tree, which refers to no Python object and
// never changes but for what it keeps to be faster (a `matches` pattern
// written as a literal, compiled on its first run), and, from its first
// evaluation on, the names that its variables read, as str objects. `eval`
// takes the bindings afresh on every call: read where they lie where they
// are plain (inplace.h), converted otherwise, with the result and the errors
// of converting them all; it returns new Python objects, so one instance may
// serve any number of threads. Two instances are equal when their trees are
// structurally equal; instances are not hashable and the class cannot be
// subclassed.

#ifndef VEXTIL_PY_SRC_PY_TYPES_EXP_H_
#define VEXTIL_PY_SRC_PY_TYPES_EXP_H_

#include "vextil-py/src/py_ref.h"

namespace vextil::py {

// The class object (a borrowed reference, kept for the life of the process),
// made on first need. Null with RuntimeError set if it cannot be made.
PyObject* exp_class();

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_EXP_H_
