// Entry points: every function of the module that the interpreter calls
// (constructors, methods, comparison, hashing, the module's execution step)
// is installed as `entry<function>`.
//
// Nothing in the engine or the binding throws, but a failed native
// allocation anywhere below an entry point is std::bad_alloc from the
// standard library (std::length_error for a size beyond what any allocation
// can hold). It unwinds, releasing everything the call holds, to the wrapper,
// which ends the call with the interpreter's MemoryError; an exception must
// never reach the interpreter's own frames, which would end the process.

#ifndef VEXTIL_PY_SRC_ENTRY_H_
#define VEXTIL_PY_SRC_ENTRY_H_

#include "vextil-py/src/py_ref.h"

#include <new>
#include <stdexcept>

#include "vextil-py/src/errors.h"

namespace vextil::py {

template <auto F>
struct EntryPoint;

template <class R, class... Args, R (*F)(Args...)>
struct EntryPoint<F> {
  static R call(Args... args) noexcept {
    try {
      return F(args...);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::length_error&) {
      PyErr_NoMemory();
    } catch (...) {
      raise_internal("Unexpected native exception");
    }
    // Null for object results, -1 for int and hash results: the
    // interpreter's sign of failure, with the exception set.
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return R(-1);
    }
  }
};

// A function pointer with the same signature as `F`.
template <auto F>
inline constexpr auto entry = &EntryPoint<F>::call;

// The same as a slot or method table wants it.
template <auto F>
void* entry_slot() {
  return reinterpret_cast<void*>(entry<F>);
}

template <auto F>
PyCFunction entry_method() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<F>));
}

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_ENTRY_H_
