// WorkStack: the explicit stack of the engine's non-recursive tree walks.
//
// Walking nested values with a stack of our own instead of recursion keeps
// deep data (thousands of levels) off the native stack. The first N items live
// inline, so walks over everyday, shallow data allocate nothing; deeper walks
// spill into a heap vector.
//
// Items must be movable. Not thread-safe; meant as a local of one walk.

#ifndef VEXTIL_SRC_UTILS_WORK_STACK_H_
#define VEXTIL_SRC_UTILS_WORK_STACK_H_

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vextil {

template <class T, std::size_t N>
class WorkStack {
 public:
  WorkStack() = default;
  WorkStack(const WorkStack&) = delete;
  WorkStack& operator=(const WorkStack&) = delete;
  ~WorkStack() {
    for (std::size_t i = 0; i < inline_size(); ++i) std::destroy_at(slot(i));
  }

  bool empty() const { return size_ == 0; }

  // A failed allocation (std::bad_alloc) leaves the stack and `item` as they
  // were.
  void push(T&& item) {
    // Once items spill, later ones must spill too, so that pops stay LIFO.
    if (size_ < N) {
      std::construct_at(slot(size_), std::move(item));
    } else {
      spill_.push_back(std::move(item));
    }
    ++size_;
  }
  void push(const T& item) { push(T(item)); }

  // For release walks, which run inside destructors and so must not throw:
  // where the stack cannot grow (no memory), `item` is released on return by
  // its own destructor instead, which walks its contents itself.
  void push_or_release(T item) noexcept {
    try {
      push(std::move(item));
    } catch (const std::bad_alloc&) {
      // Released below, once the exception is gone: a release that failed to
      // grow its own stack again must not pile exceptions up.
    }
  }

  T& top() { return size_ <= N ? *slot(size_ - 1) : spill_.back(); }

  T pop() {
    --size_;
    if (size_ < N) {
      T item = std::move(*slot(size_));
      std::destroy_at(slot(size_));
      return item;
    }
    T item = std::move(spill_.back());
    spill_.pop_back();
    return item;
  }

 private:
  std::size_t inline_size() const { return size_ < N ? size_ : N; }
  T* slot(std::size_t i) { return std::launder(reinterpret_cast<T*>(storage_) + i); }

  std::size_t size_ = 0;
  alignas(T) unsigned char storage_[N * sizeof(T)];
  std::vector<T> spill_;
};

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_WORK_STACK_H_
