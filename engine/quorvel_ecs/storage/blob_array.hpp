#pragma once
// A byte array of one item layout whose capacity and length the owner passes in.
#include "quorvel_ecs/storage/blob_vec.hpp"

namespace quorvel_ecs::storage {

class BlobArray {
 public:
  BlobArray(ItemLayout layout, DropFn drop, RelocateFn relocate)
      : layout_(layout), data_(static_cast<uint8_t*>(zero_size_address())), drop_(drop), relocate_(relocate) {}

  void allocate(size_t capacity) {
    if (layout_.size == 0 || capacity == 0) return;
    data_ = static_cast<uint8_t*>(
        allocate_aligned(checked_bytes(capacity, layout_.size, "array layout should be valid"), layout_.align));
  }
  // Keeps the first `len` values (the rest of the old capacity holds none).
  void reallocate(size_t old_capacity, size_t new_capacity, size_t len) {
    if (layout_.size == 0) return;
    if (old_capacity == 0) return allocate(new_capacity);
    size_t new_bytes = checked_bytes(new_capacity, layout_.size, "array layout should be valid");
    if (!relocate_) {
      data_ = static_cast<uint8_t*>(
          reallocate_bytes(data_, old_capacity * layout_.size, new_bytes, len * layout_.size, layout_.align));
      return;
    }
    uint8_t* fresh = static_cast<uint8_t*>(
        allocate_aligned(new_bytes, layout_.align));
    for (size_t i = 0; i < len; ++i) relocate_(fresh + i * layout_.size, get(i));
    free_aligned(data_, old_capacity * layout_.size, layout_.align);
    data_ = fresh;
  }
  // The slot holds no value yet.
  void initialize(size_t index, void* src) { relocate_bytes(relocate_, layout_.size, get(index), src); }
  void replace(size_t index, void* src) {
    if (drop_) drop_(get(index));
    relocate_bytes(relocate_, layout_.size, get(index), src);
  }
  // Moves the value at `last` into the now empty `index` (the old value there was taken).
  void fill_hole(size_t index, size_t last) {
    if (index != last) relocate_bytes(relocate_, layout_.size, get(index), get(last));
  }
  void swap_remove_and_drop(size_t index, size_t last) {
    if (drop_) drop_(get(index));
    fill_hole(index, last);
  }
  void drop_last(size_t last) {
    if (drop_) drop_(get(last));
  }
  void dispose(size_t capacity, size_t len) {
    if (drop_) {
      for (size_t i = 0; i < len; ++i) drop_(get(i));
    }
    if (layout_.size != 0 && capacity != 0) {
      free_aligned(data_, checked_bytes(capacity, layout_.size, "array layout should be valid"), layout_.align);
      data_ = static_cast<uint8_t*>(zero_size_address());
    }
  }

  void* get(size_t index) const { return data_ + index * layout_.size; }
  uint8_t* raw() const { return data_; }
  const ItemLayout& layout() const { return layout_; }
  DropFn drop_fn() const { return drop_; }
  RelocateFn relocate_fn() const { return relocate_; }

 private:
  ItemLayout layout_;
  uint8_t* data_;
  DropFn drop_;
  RelocateFn relocate_;
};

}  // namespace quorvel_ecs::storage
