// The one walk behind both texts of a value (the debug text and the text
// form): pre-order, arrays by position, objects in key order, with a stack of
// its own, so that depth costs heap and not native stack.

#ifndef VEXTIL_SRC_TYPES_VALUE_WALK_H_
#define VEXTIL_SRC_TYPES_VALUE_WALK_H_

#include <cstddef>
#include <string>

#include "vextil/src/types/value.h"
#include "vextil/src/utils/work_stack.h"

namespace vextil {

// Writes `root` through `writer`, which supplies
//   bool open(const Value& v, bool nested): writes a leaf whole, or the
//     opening of a container (and its closing too when it is empty); returns
//     whether a non-empty container was opened. `nested` says whether `v`
//     stands inside an array or object.
//   void close(const Value& container): the closing of an opened container.
//   void before_child(std::size_t index, const std::string* key): what comes
//     before each child: its position from 0, and its key inside an object
//     (null inside an array).
template <class Writer>
void write_value(const Value& root, Writer& writer) {
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  WorkStack<Frame, 16> stack;
  if (writer.open(root, false)) stack.push({&root, 0});
  while (!stack.empty()) {
    Frame& frame = stack.top();
    const Value* child;
    const std::string* key = nullptr;
    if (const Value::Array* a = frame.container->as_array()) {
      if (frame.next == a->size()) {
        writer.close(*frame.container);
        stack.pop();
        continue;
      }
      child = &(*a)[frame.next];
    } else {
      const Value::Object& o = *frame.container->as_object();
      if (frame.next == o.size()) {
        writer.close(*frame.container);
        stack.pop();
        continue;
      }
      const ObjectMap::Entry& e = o.begin()[static_cast<std::ptrdiff_t>(frame.next)];
      key = &e.first;
      child = &e.second;
    }
    writer.before_child(frame.next, key);
    ++frame.next;  // before the push below, which may move the frames
    if (writer.open(*child, true)) stack.push({child, 0});
  }
}

}  // namespace vextil

#endif  // VEXTIL_SRC_TYPES_VALUE_WALK_H_
