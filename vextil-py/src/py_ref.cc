#include "vextil-py/src/py_ref.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace vextil::py {
namespace {

// The lowest address the thread's stack may reach before the guard refuses to
// go deeper. The headroom left below it serves the engine's own recursive
// walks over the converted data and the interpreter's calls made meanwhile.
std::uintptr_t compute_stack_limit() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr) return 1;
  const std::size_t headroom = std::clamp<std::size_t>(size / 4, 64 * 1024, 1024 * 1024);
  return reinterpret_cast<std::uintptr_t>(low) + headroom;
}

// Every GilOnce of the process, for the fork() child handler. Written only
// while static objects are constructed, before any other thread can run.
GilOnce* registered_onces = nullptr;

}  // namespace

namespace {

std::uintptr_t stack_limit() {
  thread_local std::uintptr_t limit = compute_stack_limit();
  return limit;
}

}  // namespace

bool native_stack_low() {
  char probe = 0;
  return reinterpret_cast<std::uintptr_t>(&probe) < stack_limit();
}

std::size_t native_stack_room() {
  char probe = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&probe);
  const std::uintptr_t limit = stack_limit();
  return here > limit ? here - limit : 0;
}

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
