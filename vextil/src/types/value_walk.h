// The one walk over a value and everything nested in it, behind every deep
// operation: destruction, `clone`, `eq`, `into_owned` and both texts (the
// debug text and the text form).
//
// Like RE2's Regexp::Walker, it keeps a stack of its own instead of
// recursing, so depth costs heap and not native stack (bindings from Python
// may nest as deep as the interpreter allows), and a visitor supplies what
// happens at each value. The walk is pre-order, arrays by position and objects
// in key order; object keys are never walked.
//
//   struct CountLeaves {
//     std::size_t leaves = 0;
//     WalkStep enter(const Value& v, const ChildStep*, NoWalkArg&) {
//       if (v.as_array() || v.as_object()) return WalkStep::kDescend;
//       ++leaves;
//       return WalkStep::kSkip;
//     }
//   };
//   CountLeaves counter;
//   walk_value(value, counter, NoWalkArg{});
//
// Not thread-safe beyond what the visitor allows; meant as a local of one
// operation.

#ifndef VEXTIL_SRC_TYPES_VALUE_WALK_H_
#define VEXTIL_SRC_TYPES_VALUE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <variant>

#include "vextil/src/types/value.h"
#include "vextil/src/utils/work_stack.h"

namespace vextil {

// Where a child stands in its container.
struct ChildStep {
  // Its position among the container's children, from 0.
  std::size_t index;
  // Its key inside an object; null inside an array.
  const std::string* key;
};

// What the walk does after entering a value.
enum class WalkStep : std::uint8_t {
  kSkip,     // leaves its children unvisited (for a leaf: goes on)
  kDescend,  // visits its children, then leaves it; only for an array or object
  kStop,     // ends the whole walk, which then returns false
};

// The argument of a visitor that hands nothing down.
struct NoWalkArg {};

// Walks `root` (a Value, const or not) with `visitor`. A walk over a mutable
// value may change values in place, but must not add or remove children of a
// container whose children it has yet to visit (`leave` may empty the
// container it is given). `Arg` is a cheap copyable value that each container hands
// its children, as RE2's parent_arg (NoWalkArg when nothing is handed down).
// The visitor supplies
//   WalkStep enter(V& v, const ChildStep* step, Arg& arg): called on every
//     value reached, the root first (`step` null). `arg` comes in as what
//     v's container handed down (for the root: `root_arg`); what the visitor
//     leaves in it is what v's children receive.
//   optionally void leave(V& container, const Arg& arg): after the last
//     child of a container that the walk descended into, with the container's
//     own arg.
//   optionally void cannot_descend(V& v) noexcept: makes the walk itself
//     throw nothing: where the stack cannot grow for lack of memory, `v` goes
//     here instead of being descended into. Release walks, which run inside
//     destructors, need it.
// Returns false when the visitor stopped the walk.
template <class V, class Visitor, class Arg>
bool walk_value(V& root, Visitor& visitor, Arg root_arg) {
  struct Frame {
    V* container;
    std::size_t next;
    [[no_unique_address]] Arg arg;
  };
  constexpr bool kLeaves = requires { visitor.leave(root, root_arg); };
  // A leaf, the common case, costs the visitor's call and no stack.
  switch (visitor.enter(root, nullptr, root_arg)) {
    case WalkStep::kStop:
      return false;
    case WalkStep::kSkip:
      return true;
    case WalkStep::kDescend:
      break;
  }
  WorkStack<Frame, 16> stack;
  stack.push({&root, 0, root_arg});  // into the inline frames: cannot fail
  while (!stack.empty()) {
    Frame& frame = stack.top();
    V* const container = frame.container;
    const Arg container_arg = frame.arg;
    std::size_t next = frame.next;
    std::size_t size = 0;
    V* descend = nullptr;
    Arg arg = container_arg;
    // The children in turn, from `next` on, until one is to be descended
    // into; false when the visitor stops the walk.
    auto scan = [&](auto& children, auto child_of) {
      size = children.size();
      while (next < size) {
        auto& item = children[next];
        ChildStep step{next, nullptr};
        V* child = child_of(item, step);
        ++next;
        arg = container_arg;
        const WalkStep walk = visitor.enter(*child, &step, arg);
        if (walk == WalkStep::kStop) return false;
        if (walk == WalkStep::kDescend) {
          descend = child;
          break;
        }
      }
      return true;
    };
    if (auto* elements = std::get_if<Value::Array>(&container->rep())) {
      if (!scan(*elements, [](V& element, ChildStep&) { return &element; })) return false;
    } else {
      auto& entries = std::get_if<Value::Object>(&container->rep())->entries_;
      if (!scan(entries, [](auto& entry, ChildStep& step) {
            step.key = &entry.first;
            return &entry.second;
          })) {
        return false;
      }
    }
    if (descend == nullptr) {
      if constexpr (kLeaves) visitor.leave(*container, container_arg);
      stack.pop();
      continue;
    }
    frame.next = next;
    // A container that is not left has nothing more to do after its last
    // child, so its frame goes before the child's comes: a chain of single
    // children then costs one frame, not one a level.
    if (!kLeaves && next == size) stack.pop();
    // `frame` is not used below: the push may move the frames.
    if constexpr (requires { visitor.cannot_descend(*descend); }) {
      bool pushed = false;
      try {
        stack.push({descend, 0, arg});
        pushed = true;
      } catch (const std::bad_alloc&) {
        // Handled below, once the exception is gone: a visitor that walks
        // `descend` on its own may run out of memory again.
      }
      if (!pushed) visitor.cannot_descend(*descend);
    } else {
      stack.push({descend, 0, arg});
    }
  }
  return true;
}

// Writes `root` through `writer`, the shape that both texts share:
//   bool open(const Value& v, bool nested): writes a leaf whole, or the
//     opening of a container (and its closing too when it is empty); returns
//     whether a non-empty container was opened. `nested` says whether `v`
//     stands inside an array or object.
//   void close(const Value& container): the closing of an opened container.
//   void before_child(std::size_t index, const std::string* key): what comes
//     before each child: its position from 0, and its key inside an object
//     (null inside an array).
//   optionally bool should_stop(const Value& v): asked before each value;
//     true ends the writing there.
// Returns false when the writer stopped it.
template <class Writer>
bool write_value(const Value& root, Writer& writer) {
  struct Visitor {
    Writer& writer;
    WalkStep enter(const Value& v, const ChildStep* step, NoWalkArg&) {
      if constexpr (requires { writer.should_stop(v); }) {
        if (writer.should_stop(v)) return WalkStep::kStop;
      }
      if (step != nullptr) writer.before_child(step->index, step->key);
      return writer.open(v, step != nullptr) ? WalkStep::kDescend : WalkStep::kSkip;
    }
    void leave(const Value& container, NoWalkArg) { writer.close(container); }
  };
  Visitor visitor{writer};
  return walk_value(root, visitor, NoWalkArg{});
}

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_VALUE_WALK_H_
