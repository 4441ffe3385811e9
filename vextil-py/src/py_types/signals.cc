#include "vextil-py/src/py_types/signals.h"

#include <signal.h>
#include <unistd.h>

#include "vextil-py/src/errors.h"
#include "vextil/src/utils/interrupt.h"

namespace vextil::py {

bool Budget::elapsed() {
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    start_ = now;
    return false;
  }
  if (now - start_ < kBorrowBudget) return false;
  start_ = now;
  return true;
}

namespace {

// Looking clears the flag of a pending SIGINT; it is set again at once, so
// that the handler still runs when the caller lets it.
bool interrupt_pending() {
  if (!PyOS_InterruptOccurred()) return false;
  PyErr_SetInterruptEx(SIGINT);
  return true;
}

// Whether a signal other than SIGINT may have a Python handler waiting to
// run, without running it: a part that reads borrowed data then gives way
// once its budget is spent. Only the interpreter's main thread runs handlers
// (on Linux the process's first thread, whose id is the process's), and only
// a signal whose action is a handler function can have one waiting. The
// signals of faults (a crash reporter such as faulthandler catches them) and
// those that cannot be caught are left out.
bool other_handlers_possible() {
  if (gettid() != getpid()) return false;
  for (int number = 1; number < NSIG; ++number) {
    switch (number) {
      case SIGINT:
      case SIGKILL:
      case SIGSTOP:
      case SIGSEGV:
      case SIGBUS:
      case SIGFPE:
      case SIGILL:
      case SIGABRT:
        continue;
      default:
        break;
    }
    struct sigaction action {};
    if (sigaction(number, nullptr, &action) != 0) continue;
    if ((action.sa_flags & SA_SIGINFO) != 0 ||
        (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
      return true;
    }
  }
  return false;
}

bool must_stop(Budget& budget) {
  return interrupt_pending() || (budget.elapsed() && other_handlers_possible());
}

}  // namespace

bool BorrowWatch::look() {
  if (!stopped_) stopped_ = must_stop(budget_);
  return stopped_;
}

bool InterruptProbe::look() {
  steps_ = 0;
  if (!pending_) {
    BorrowWatch* watch = BorrowWatch::current();
    pending_ = watch != nullptr ? watch->look() : must_stop(budget_);
  }
  return pending_;
}

bool run_handlers() { return PyErr_CheckSignals() == 0; }

bool check_signals_now_and_then() {
  static std::uint32_t steps = 0;
  if ((++steps & 4095) != 0) return true;
  // Under a watch no handler may run: a stop is the answer there, and the
  // watch's caller drops what was made.
  if (BorrowWatch* watch = BorrowWatch::current()) return !watch->look();
  return PyErr_CheckSignals() == 0;
}

PyObject* stopped_result() {
  if (!PyErr_Occurred() && BorrowWatch::current() == nullptr) {
    raise_internal("Interrupted without a raised exception");
  }
  return nullptr;
}

namespace {

bool engine_should_stop() {
  if (BorrowWatch* watch = BorrowWatch::current()) return watch->look();
  // An exception already set ends the call; the handlers must not run again
  // over it.
  return PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0;
}

}  // namespace

void install_interrupt_hook() { set_interrupt_hook(&engine_should_stop); }

}  // namespace vextil::py
