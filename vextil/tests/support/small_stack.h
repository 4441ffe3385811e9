// Runs a piece of a test on a thread with a small native stack, as a Python
// worker thread made after threading.stack_size(128 << 10) has, so that a walk
// that recurses too deep crashes the test instead of passing unnoticed on the
// main thread's large stack.
//
//   run_on_stack(128 << 10, [&] { EXPECT_TRUE(parse_exp(text).has_value()); });

#ifndef VEXTIL_TESTS_SUPPORT_SMALL_STACK_H_
#define VEXTIL_TESTS_SUPPORT_SMALL_STACK_H_

#include <cstddef>
#include <functional>

namespace vextil::testing {

// The stack sizes that Python programs give worker threads in practice.
inline constexpr std::size_t kSmallStacks[] = {128 << 10, 256 << 10, 512 << 10};

// Sanitizers make frames several times larger, so what a stack takes there
// says nothing about a release build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Runs `body` on a new thread with a stack of `bytes` and waits for it.
void run_on_stack(std::size_t bytes, const std::function<void()>& body);

}  // namespace vextil::testing

#endif  // VEXTIL_TESTS_SUPPORT_SMALL_STACK_H_
