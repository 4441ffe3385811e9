/*
 * Starts one pthread whose stack size is set through an attribute object, runs the callable on it
 * through a captureless trampoline, and blocks until it joins; each failing step stops the calling
 * test through ASSERT.
 */
#include "vextil/tests/support/small_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>

namespace vextil::testing {

void run_on_stack(std::size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int created =
      pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace vextil::testing
