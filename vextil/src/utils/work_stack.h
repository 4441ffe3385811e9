// WorkStack: the explicit stack of the engine's non-recursive tree walks.
//
// Walking nested values with a stack of our own instead of recursion keeps
// deep data (thousands of levels) off the native stack. The first N items live
// inline, so walks over everyday, shallow data allocate nothing; deeper walks
// spill into a heap vector.
//
// Items must be default-constructible and movable. Not thread-safe; meant as a
// local of one walk.

#ifndef VEXTIL_SRC_UTILS_WORK_STACK_H_
#define VEXTIL_SRC_UTILS_WORK_STACK_H_

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace vextil {

template <class T, std::size_t N>
class WorkStack {
 public:
  bool empty() const { return size_ == 0; }

  void push(T item) {
    // Once items spill, later ones must spill too, so that pops stay LIFO.
    if (size_ < N) {
      inline_[size_] = std::move(item);
    } else {
      spill_.push_back(std::move(item));
    }
    ++size_;
  }

  T& top() { return size_ <= N ? inline_[size_ - 1] : spill_.back(); }

  T pop() {
    --size_;
    if (size_ < N) return std::move(inline_[size_]);
    T item = std::move(spill_.back());
    spill_.pop_back();
    return item;
  }

 private:
  std::size_t size_ = 0;
  std::array<T, N> inline_{};
  std::vector<T> spill_;
};

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_WORK_STACK_H_
