// Stopping the engine's long operations when the host asks.
//
// Work that grows with the data (the text form of a big value, joining,
// splitting or replacing in a long text, copying, comparing or converting a
// big value) can take seconds. A host that must be able to end such a call
// early (the Python module, whose callers expect a signal handler that raises
// to end the call) installs a hook once; every long loop of the engine keeps
// an `InterruptCheck` and asks it at each step, and the check calls the hook
// every few thousand steps:
//
//   InterruptCheck check;
//   for (const Value& element : elements) {
//     if (check.step()) return std::unexpected(EvalError::interrupted());
//     ...
//   }
//
// A stopped operation returns `EvalError::Interrupted` (or
// `VarAccessError::interrupted()`) and its partial result is dropped; what the
// host wants done about it (raise the handler's exception, say) is the host's.
// Counting costs a few instructions per step and no call, so small values pay
// nothing measurable; without a hook nothing ever stops.
//
// Thread safety: the hook is process-wide and must itself be safe to call
// from any thread that runs the engine; each check is a local of one loop.

#ifndef VEXTIL_SRC_UTILS_INTERRUPT_H_
#define VEXTIL_SRC_UTILS_INTERRUPT_H_

#include <cstddef>

namespace vextil {

// Answers whether the operation under way must stop. Once it has answered
// true for an operation, it should go on answering true until the host has
// dealt with it, so that every loop on the way out stops too.
using InterruptHook = bool (*)();

// Installs `hook` for the whole process (null removes it). Meant to be called
// once, before any evaluation.
void set_interrupt_hook(InterruptHook hook);

class InterruptCheck {
 public:
  // Counts `steps` more units of work (an element, or some dozens of bytes
  // copied); true once the hook has asked to stop, and from then on.
  bool step(std::size_t steps = 1) {
    steps_ += steps;
    if (steps_ < kStepsBetweenAsks) [[likely]] {
      return false;
    }
    return ask();
  }
  bool stopped() const { return stopped_; }

  // Bytes of text copied or scanned that count as one step.
  static constexpr std::size_t kBytesPerStep = 64;

 private:
  static constexpr std::size_t kStepsBetweenAsks = 4096;
  bool ask();

  std::size_t steps_ = 0;
  bool stopped_ = false;
};

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_INTERRUPT_H_
