#include "vextil-py/src/py_types/signals.h"

#include <signal.h>

#include "vextil-py/src/errors.h"
#include "vextil/src/utils/interrupt.h"

namespace vextil::py {

bool Budget::spent() {
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    start_ = now;
    return false;
  }
  return now - start_ >= kBorrowBudget;
}

namespace {

// Looking clears the flag of a pending SIGINT; it is set again at once, so
// that the handler still runs when the caller lets it.
bool interrupt_pending() {
  if (!PyOS_InterruptOccurred()) return false;
  PyErr_SetInterruptEx(SIGINT);
  return true;
}

}  // namespace

bool BorrowWatch::look() {
  if (!stopped_) stopped_ = interrupt_pending() || budget_.spent();
  return stopped_;
}

bool InterruptProbe::look() {
  steps_ = 0;
  if (!pending_) {
    BorrowWatch* watch = BorrowWatch::current();
    pending_ = watch != nullptr ? watch->look() : interrupt_pending() || budget_.spent();
  }
  return pending_;
}

bool run_handlers() { return PyErr_CheckSignals() == 0; }

bool check_signals_now_and_then() {
  static std::uint32_t steps = 0;
  return (++steps & 4095) != 0 || PyErr_CheckSignals() == 0;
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
