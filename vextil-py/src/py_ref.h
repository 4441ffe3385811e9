// A thin RAII layer over the CPython C API.
//
// `PyRef` owns exactly one strong reference. It is constructed only from a new
// reference (or from null, after a failed call that left an exception set) and
// gives it back with `release()`; there is no implicit conversion from a
// borrowed `PyObject*`, so every reference the binding takes is visible. A raw
// `PyObject*` in this code is a borrowed reference by convention and is never
// stored beyond the call that received it.
//
// `RecursionGuard` brackets one level of recursion into nested Python data
// with `Py_EnterRecursiveCall`, so that nesting deeper than the native stack
// allows ends in RecursionError instead of a crash. The interpreter's count
// alone assumes small native frames; every level here may also run Python
// code (a mapping's `__getitem__`), so the guard also checks the headroom left
// on the native stack itself.
//
// `GilOnce` runs a one-time initialisation under the interpreter lock. Python
// code run by the initialiser (an import, a finaliser triggered by an
// allocation) may switch threads; a second thread that arrives meanwhile waits
// with the lock released, so the first can finish, and then sees the result.
// A child process made by fork() while another thread's run was in progress
// performs the initialisation itself instead of waiting for that thread.
//
// Thread safety: PyRef and RecursionGuard belong to the calling thread, which
// must hold the interpreter lock. GilOnce is safe under concurrent first use.

#ifndef VEXTIL_PY_SRC_PY_REF_H_
#define VEXTIL_PY_SRC_PY_REF_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>

#include "vextil/src/utils/stack.h"

namespace vextil::py {

class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference (null is allowed: the owner then holds nothing).
  static PyRef steal(PyObject* object) { return PyRef(object); }
  // Takes a new reference to a borrowed object.
  static PyRef borrow(PyObject* object) { return PyRef(Py_XNewRef(object)); }

  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) Py_XSETREF(object_, std::exchange(other.object_, nullptr));
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller, who now owns it.
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

class RecursionGuard {
 public:
  // `where` is appended to the RecursionError's message.
  explicit RecursionGuard(const char* where) : entered_(enter(where)) {}
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  ~RecursionGuard() {
    if (entered_) Py_LeaveRecursiveCall();
  }
  // False when the depth limit was hit; RecursionError is then set.
  bool ok() const { return entered_; }

 private:
  static bool enter(const char* where) {
    if (native_stack_low()) {
      PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
      return false;
    }
    return Py_EnterRecursiveCall(where) == 0;
  }
  bool entered_;
};

class GilOnce {
 public:
  // Meant for objects of static storage duration only: each registers itself
  // for the reset after fork() and stays registered for the process's life.
  GilOnce();
  GilOnce(const GilOnce&) = delete;
  GilOnce& operator=(const GilOnce&) = delete;

  // Runs `init` (returning true on success, false with a Python exception set)
  // unless an earlier call succeeded. A failed initialisation may be retried
  // by a later call. Returns false with the exception set on failure.
  template <class Init>
  bool call(Init&& init) {
    if (done_.load(std::memory_order_acquire)) return true;
    return call_slow(std::forward<Init>(init));
  }

 private:
  template <class Init>
  bool call_slow(Init&& init) {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (done_.load(std::memory_order_relaxed)) return true;
        if (!running_) break;
        if (owner_ == std::this_thread::get_id()) {
          PyErr_SetString(PyExc_RuntimeError, "one-time initialisation re-entered");
          return false;
        }
        // Waiting with the interpreter lock held would stop the initialising
        // thread, which needs the lock to finish.
        lock.unlock();
        PyThreadState* saved = PyEval_SaveThread();
        {
          std::unique_lock wait_lock(mutex_);
          changed_.wait(wait_lock, [this] { return !running_; });
        }
        PyEval_RestoreThread(saved);
        lock.lock();
      }
      running_ = true;
      owner_ = std::this_thread::get_id();
    }
    // Ends the run however `init` leaves (a failed allocation unwinds through
    // here), so that no waiter is left waiting for a run that is over.
    struct Finish {
      GilOnce& once;
      bool ok = false;
      ~Finish() { once.finish(ok); }
    } finish{*this};
    finish.ok = std::forward<Init>(init)();
    return finish.ok;
  }

  void finish(bool ok) noexcept;
  // The fork() child handler: only the forking thread lives on in the child,
  // so a run that another thread had in progress will never end there, and
  // the mutex may be held by a thread that is gone. Every such run is
  // forgotten, so that the child's first caller performs it itself.
  static void reset_all_in_child() noexcept;

  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::thread::id owner_;
  GilOnce* next_registered_ = nullptr;
};

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_REF_H_
