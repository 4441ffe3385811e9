// WorkStack: the explicit stack of the engine's non-recursive walks (the
// evaluator's stacks, and the walks over nested values and trees).
//
// Walking nested values with a stack of our own instead of recursion keeps
// deep data (thousands of levels) off the native stack. The first N items live
// inline, so walks over everyday, shallow data allocate nothing; deeper walks
// move the items into one heap block that doubles as it fills. The items stay
// contiguous, so the top entries can be read in place as a span.
//
// Items must be nothrow-movable. Not thread-safe; meant as a local of one walk.

#ifndef VEXTIL_SRC_UTILS_WORK_STACK_H_
#define VEXTIL_SRC_UTILS_WORK_STACK_H_

#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace vextil {

template <class T, std::size_t N>
class WorkStack {
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  WorkStack() : data_(inline_data()) {}
  WorkStack(const WorkStack&) = delete;
  WorkStack& operator=(const WorkStack&) = delete;
  ~WorkStack() {
    truncate(0);
    if (data_ != inline_data()) ::operator delete(data_);
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }

  // A failed allocation (std::bad_alloc) leaves the stack and the arguments
  // as they were.
  template <class... Args>
  T& emplace(Args&&... args) {
    if (size_ == capacity_) grow();
    T* item = std::construct_at(data_ + size_, std::forward<Args>(args)...);
    ++size_;
    return *item;
  }
  void push(T&& item) { emplace(std::move(item)); }
  void push(const T& item) { emplace(item); }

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

  T& top() { return data_[size_ - 1]; }
  T& operator[](std::size_t i) { return data_[i]; }

  T pop() {
    T item = std::move(data_[size_ - 1]);
    std::destroy_at(data_ + --size_);
    return item;
  }
  // Drops the items from position `size` on.
  void truncate(std::size_t size) {
    while (size_ > size) std::destroy_at(data_ + --size_);
  }
  std::span<T> items() { return {data_, size_}; }

 private:
  T* inline_data() { return std::launder(reinterpret_cast<T*>(storage_)); }
  void grow() {
    const std::size_t capacity = capacity_ * 2;
    T* fresh = static_cast<T*>(::operator new(capacity * sizeof(T)));
    for (std::size_t i = 0; i < size_; ++i) {
      std::construct_at(fresh + i, std::move(data_[i]));
      std::destroy_at(data_ + i);
    }
    if (data_ != inline_data()) ::operator delete(data_);
    data_ = fresh;
    capacity_ = capacity;
  }

  alignas(T) unsigned char storage_[N * sizeof(T)];
  T* data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
};

}  // namespace vextil

#endif  // VEXTIL_SRC_UTILS_WORK_STACK_H_
