#include "vextil/src/utils/stack.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

namespace vextil {
namespace {

// The lowest address that the calling thread's walks may reach; 0 where the
// bounds cannot be read, and no check is then possible.
std::uintptr_t compute_limit() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr) return 0;
  const std::size_t reserve = std::clamp<std::size_t>(size / 4, 64 * 1024, 1024 * 1024);
  return reinterpret_cast<std::uintptr_t>(low) + reserve;
}

// For the main thread the bounds follow RLIMIT_STACK as it stood when they
// were first read. The limit is asked for on every evaluation: a constant
// initialiser spares each read the call that a dynamic one makes to see
// whether the thread has run it yet. 1 stands for "not read yet": no stack
// ends at address 1, and 0 already means that no check is possible.
constinit thread_local std::uintptr_t cached_limit = 1;

std::uintptr_t stack_limit() {
  if (cached_limit == 1) [[unlikely]] {
    cached_limit = compute_limit();
  }
  return cached_limit;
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

}  // namespace vextil
