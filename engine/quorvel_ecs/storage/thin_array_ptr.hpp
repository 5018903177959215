/*
 * Stores just a pointer, so the owner must pass back the capacity it last allocated with and must
 * call `dealloc` itself, as there is no destructor to do it.
 */
#pragma once
// A plain array whose capacity and length its owner keeps.
#include <cstdlib>
#include <cstring>

#include "quorvel_ecs/storage/blob_vec.hpp"

namespace quorvel_ecs::storage {

template <class T>
class ThinArrayPtr {
  // Elements are moved as raw bytes and released without destructor calls, which is right just for
  // trivially copyable types.
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void allocate(size_t capacity) {
    if (capacity == 0) return;
    size_t bytes = checked_bytes(capacity, sizeof(T), "layout should be valid (arithmetic overflow)");
    data_ = static_cast<T*>(allocate_aligned(bytes, alignof(T)));
  }
  void reallocate(size_t old_capacity, size_t new_capacity) {
    // A capacity of 0 means no block exists yet, so growing from 0 to 8 is a first allocation.
    if (old_capacity == 0) return allocate(new_capacity);
    size_t bytes = checked_bytes(new_capacity, sizeof(T), "overflow while allocating memory");
    data_ = static_cast<T*>(
        reallocate_bytes(data_, old_capacity * sizeof(T), bytes, old_capacity * sizeof(T), alignof(T)));
  }
  void dealloc(size_t capacity) {
    if (capacity == 0 || !data_) return;
    size_t bytes = checked_bytes(capacity, sizeof(T), "layout should be valid");
    free_aligned(data_, bytes, alignof(T));
    // With the pointer cleared, a second call returns at the null test above.
    data_ = nullptr;
  }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* data() const { return data_; }

 private:
  T* data_ = nullptr;
};

}  // namespace quorvel_ecs::storage
