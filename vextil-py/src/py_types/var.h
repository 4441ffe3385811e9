// The Python class `VarAccess`: an access path compiled once and applied to
// Python data.
//
//   p = vextil.VarAccess("a.b[0]")
//   p.access({"a": {"b": [7]}})                 # 7
//   p.access_from_bindings({"a": {"b": [7]}})   # 7, "a" is a binding name
//   p.replace({"a": {"b": [7]}}, None)          # {"a": {"b": [None]}}
//
// An instance owns its path and never changes. Every method takes its
// arguments afresh (read where they lie where they are plain, inplace.h,
// converted otherwise) and returns new Python objects; the caller's data is
// never modified. Instances compare by path and hash with SipHash-1-3 (zero
// keys) over the path's steps, so the hash is the same in every process. The
// class cannot be subclassed.

#ifndef VEXTIL_PY_SRC_PY_TYPES_VAR_H_
#define VEXTIL_PY_SRC_PY_TYPES_VAR_H_

#include "vextil-py/src/py_ref.h"

#include <cstdint>

#include "vextil/src/types/var.h"

namespace vextil::py {

// The class object (a borrowed reference, kept for the life of the process),
// made on first need. Null with RuntimeError set if it cannot be made.
PyObject* var_access_class();

// The hash of a path as Python sees it (never -1).
std::int64_t var_access_hash(const VarAccess& path);

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_VAR_H_
