#include "vextil-py/src/py_ref.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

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

}  // namespace vextil::py
