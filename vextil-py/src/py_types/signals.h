// How a long call learns that a signal wants it to end.
//
// CPython runs a signal's Python handler only where C code asks it to
// (PyErr_CheckSignals), and a handler may run any Python code: it may change
// or release the very data that a call is reading. Parts of a call that read
// the caller's data where it lies (the check walk, the in-place reads, the
// evaluation over borrowed text) must therefore run no handler. They run
// under a `BorrowWatch`, which stops them when Ctrl-C is pending (the one
// signal that can be seen without running its handler) or when they have
// taken longer than a signal may wait (`kBorrowBudget`) while some other
// signal's handler could be waiting: on the main thread (the only one that
// runs handlers), with a handler function installed for some signal other
// than Ctrl-C and the fault signals. A stopped part drops everything it
// made; the handlers then run, and the call goes on where nothing read
// before is trusted: it looks at every binding again and converts those that
// cannot be read in place within the budget, or converts everything, and
// wherever the engine then works on copies of its own, handlers may run at
// every check:
//
//   PyObject* result = nullptr;
//   const Borrowed outcome =
//       run_borrowing([&]() -> std::optional<PyObject*> { ... }, result);
//   if (ends_call(outcome, result)) return result;
//   ... convert and evaluate ...
//
// A handler that returns normally, however often it fires, costs the call at
// most two fresh starts (once after the first reading in place, once after
// reading what was left in place): converting never starts again. Every part also
// counts its steps and looks only every few thousand of them, so a small
// call never reads the clock.
//
// Thread safety: all of it needs the interpreter lock. No Python code runs
// while a watch is current (not even the copies' signal checks, which then
// ask the watch), so the lock is never released under one and the current
// watch, a global, is always the calling thread's; a call that a handler
// makes while another call converts installs and removes its own.

#ifndef VEXTIL_PY_SRC_PY_TYPES_SIGNALS_H_
#define VEXTIL_PY_SRC_PY_TYPES_SIGNALS_H_

#include "vextil-py/src/py_ref.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vextil::py {

// How long a part of a call may read borrowed data before it gives way to
// the converting path, so that a signal's handler waits at most about this
// long. Well above what reading ordinary bindings in place takes (a hundred
// thousand unread records are checked in about 12 ms).
inline constexpr std::chrono::milliseconds kBorrowBudget{50};

// Time since the first look, for parts that run long enough to look.
class Budget {
 public:
  // Whether kBorrowBudget has passed since the first call, or since the
  // last call that answered true.
  bool elapsed();

 private:
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

// The watch over a part of a call that reads borrowed data.
class BorrowWatch {
 public:
  BorrowWatch() : previous_(current_) { current_ = this; }
  BorrowWatch(const BorrowWatch&) = delete;
  BorrowWatch& operator=(const BorrowWatch&) = delete;
  ~BorrowWatch() { current_ = previous_; }

  // Whether the part must stop: Ctrl-C is pending (left pending, for its
  // handler to run later) or the budget is spent. True from then on.
  bool look();
  bool stopped() const { return stopped_; }

  // The watch of the part under way, or null when handlers may run.
  static BorrowWatch* current() { return current_; }

 private:
  static inline BorrowWatch* current_ = nullptr;
  BorrowWatch* previous_;
  Budget budget_;
  bool stopped_ = false;
};

// The step counter of the walks and readers that must run no Python code:
// every few thousand steps it looks (with the current watch, or on its own
// where there is none).
class InterruptProbe {
 public:
  // Counts steps; true once the walk must stop (and from then on).
  bool step(std::uint32_t steps = 1) {
    steps_ += steps;
    if (steps_ < kStepsBetweenLooks || pending_) return pending_;
    return look();
  }
  bool pending() const { return pending_; }
  // Looks at once.
  bool look();

 private:
  static constexpr std::uint32_t kStepsBetweenLooks = 4096;
  std::uint32_t steps_ = 0;
  bool pending_ = false;
  // Where no watch is current.
  Budget budget_;
};

enum class Borrowed {
  Done,      // the part made the result
  Declined,  // the part left the call to the converting path
  Stopped,   // a watch stopped it: run_handlers, then convert
};

// Runs `body`, a part of a call that reads borrowed data, under a watch.
// `body` returns the call's result (a new reference, or null with an
// exception set) or nullopt to decline. Where it was stopped, what it made
// is dropped, with any exception it left.
template <class Body>
Borrowed run_borrowing(Body&& body, PyObject*& result) {
  BorrowWatch watch;
  const std::optional<PyObject*> made = body();
  if (!watch.stopped()) {
    if (!made) return Borrowed::Declined;
    result = *made;
    return Borrowed::Done;
  }
  if (made) Py_XDECREF(*made);
  PyErr_Clear();
  return Borrowed::Stopped;
}

// Runs the pending signal handlers once nothing is borrowed any more. False
// with the exception set when one raised; true when none did (they may have
// run Python code all the same: what was read before is stale).
bool run_handlers();

// After run_borrowing: true when the call ends with `result` (the part's
// own, or null with the exception of a handler that raised once the part was
// stopped); false when it goes on, on the converting path.
inline bool ends_call(Borrowed outcome, PyObject*& result) {
  switch (outcome) {
    case Borrowed::Done:
      return true;
    case Borrowed::Stopped:
      if (run_handlers()) return false;
      result = nullptr;
      return true;
    case Borrowed::Declined:
      return false;
  }
  return false;
}

// The signal check of the walks that may run Python code (the conversion,
// the copies that hold every object they use): every few thousand steps,
// the interpreter's own check. False with the handler's exception set; under
// a watch, false (with nothing set) once the watch stops.
bool check_signals_now_and_then();

// The result of a part that an interrupt check stopped: null, with the
// handler's exception set (or, where a watch stopped it, whatever is set; the
// part's result is dropped anyway).
PyObject* stopped_result();

// Lets the engine's long loops stop: with a watch current, they stop as the
// watch says; otherwise they run the handlers as they go and stop when one
// raised. Called once, when the module is executed.
void install_interrupt_hook();

}  // namespace vextil::py

#endif  // VEXTIL_PY_SRC_PY_TYPES_SIGNALS_H_
