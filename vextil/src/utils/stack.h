// How much native stack the calling thread has left.
//
// Every walk that recurses once per level of nesting (the parser, and the
// Python module's conversions of nested data) asks here before it goes one
// level deeper, and fails in an orderly way where the stack runs short, on
// whatever stack the thread was given: a worker thread of 128 KiB, or a main
// thread under a lowered `ulimit -s`.
//
// The line that the walks stop at lies a reserve above the stack's lowest
// address: a quarter of the stack, at least 64 KiB and at most 1 MiB. What
// runs at the deepest point (an allocation, the unwinding of a failed one, the
// interpreter's code called from a conversion) gets that reserve, however
// deep the walk went.
//
//   if (native_stack_low()) return fail(ParseErrorKind::TooDeep, text);
//
// Thread safety: the bounds are read once per thread (a system call) and kept
// in a thread-local, so a check costs a call and a compare.

#ifndef VEXTIL_SRC_UTILS_STACK_H_
#define VEXTIL_SRC_UTILS_STACK_H_

#include <cstddef>

namespace vextil {

// True when the calling thread's stack is close to its end.
bool native_stack_low();

// Bytes of stack left before native_stack_low() turns true.
std::size_t native_stack_room();

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_STACK_H_
