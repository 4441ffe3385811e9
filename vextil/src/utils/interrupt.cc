#include "vextil/src/utils/interrupt.h"

#include <atomic>

namespace vextil {
namespace {

std::atomic<InterruptHook> installed_hook{nullptr};

}  // namespace

void set_interrupt_hook(InterruptHook hook) {
  installed_hook.store(hook, std::memory_order_release);
}

bool InterruptCheck::ask() {
  if (!stopped_) {
    const InterruptHook hook = installed_hook.load(std::memory_order_acquire);
    stopped_ = hook != nullptr && hook();
  }
  // A stopped check answers at every step from now on; otherwise the hook,
  // which may read a clock, is asked again only after as many further steps.
  steps_ = stopped_ ? kStepsBetweenAsks : 0;
  return stopped_;
}

}  // namespace vextil
