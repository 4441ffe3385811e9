#include "vextil-py/src/py_ref.h"

#include <pthread.h>

#include <memory>

namespace vextil::py {
namespace {

// Every GilOnce of the process, for the fork() child handler. Written only
// while static objects are constructed, before any other thread can run.
GilOnce* registered_onces = nullptr;

}  // namespace

GilOnce::GilOnce() {
  static const bool handler_installed =
      pthread_atfork(nullptr, nullptr, &GilOnce::reset_all_in_child) == 0;
  (void)handler_installed;
  next_registered_ = registered_onces;
  registered_onces = this;
}

void GilOnce::finish(bool ok) noexcept {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    owner_ = std::thread::id();
    if (ok) done_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void GilOnce::reset_all_in_child() noexcept {
  for (GilOnce* once = registered_onces; once != nullptr; once = once->next_registered_) {
    if (once->done_.load(std::memory_order_relaxed)) continue;
    // The forking thread may itself be the one running the initialisation
    // (its Python code called fork()); it goes on with it in the child.
    if (once->running_ && once->owner_ == std::this_thread::get_id()) continue;
    // No other thread exists any more to hold or wait on these.
    std::destroy_at(&once->mutex_);
    std::construct_at(&once->mutex_);
    std::destroy_at(&once->changed_);
    std::construct_at(&once->changed_);
    once->running_ = false;
    once->owner_ = std::thread::id();
  }
}

}  // namespace vextil::py
