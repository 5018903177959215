#pragma once
// Columns: the values of one component type with their added and changed ticks.
#include <vector>

#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/storage/blob_array.hpp"
#include "quorvel_ecs/storage/blob_vec.hpp"
#include "quorvel_ecs/storage/thin_array_ptr.hpp"

namespace quorvel_ecs::storage::table {

// A table's column; the table keeps its capacity and length. Each row's two ticks sit side
// by side, so a row move reads and writes them as one word.
class TableColumn {
 public:
  TableColumn(ItemLayout layout, DropFn drop, RelocateFn relocate) : data_(layout, drop, relocate) {}

  void allocate(size_t capacity) {
    data_.allocate(capacity);
    ticks_.allocate(capacity);
  }
  void grow(size_t old_capacity, size_t new_capacity, size_t len) {
    data_.reallocate(old_capacity, new_capacity, len);
    ticks_.reallocate(old_capacity, new_capacity);
  }
  void initialize(size_t row, void* src, Tick tick) {
    data_.initialize(row, src);
    ticks_[row] = ComponentTicks{tick, tick};
  }
  void replace(size_t row, void* src, Tick tick) {
    data_.replace(row, src);
    ticks_[row].changed = tick;
  }
  void swap_remove_and_drop(size_t row, size_t last) {
    data_.swap_remove_and_drop(row, last);
    ticks_[row] = ticks_[last];
  }
  // The value at `row` was taken by the caller; the last row fills the hole.
  void swap_remove_forgotten(size_t row, size_t last) {
    data_.fill_hole(row, last);
    ticks_[row] = ticks_[last];
  }
  void drop_last(size_t last) { data_.drop_last(last); }
  // As swap_remove_and_drop for `row` != `last`, in one pass.
  void drop_and_fill(size_t row, size_t last) {
    ComponentTicks* ticks = ticks_.data();
    ticks[row] = ticks[last];
    if (data_.drop_fn() || data_.relocate_fn()) [[unlikely]] {
      data_.swap_remove_and_drop(row, last);
    } else {
      size_t size = data_.layout().size;
      uint8_t* base = data_.raw();
      copy_item_bytes(base + row * size, base + last * size, size);
    }
  }
  // Moves the source's row into `dst_row` of this column, filling the source's hole.
  void move_from(TableColumn& source, size_t src_row, size_t src_last, size_t dst_row) {
    move_ticks(source.ticks_.data(), ticks_.data(), src_row, src_last, dst_row);
    if (RelocateFn relocate = data_.relocate_fn()) [[unlikely]] {
      relocate(data_.get(dst_row), source.data_.get(src_row));
      source.data_.fill_hole(src_row, src_last);
    } else {
      size_t size = data_.layout().size;
      uint8_t* from = source.data_.raw();
      move_and_fill_bytes(size, data_.raw() + dst_row * size, from + src_row * size, from + src_last * size);
    }
  }
  // As swap_remove_and_drop for a byte-copyable value of N bytes without a drop function.
  template <size_t N>
  void fill_hole_fixed(size_t row, size_t last) {
    ComponentTicks* ticks = ticks_.data();
    if constexpr (N != 0) {
      uint8_t* base = data_.raw();
      ticks[row] = ticks[last];
      copy_fixed<N>(base + row * N, base + last * N);
    } else {
      ticks[row] = ticks[last];
    }
  }
  void dispose(size_t capacity, size_t len) {
    data_.dispose(capacity, len);
    ticks_.dealloc(capacity);
  }
  void clamp_ticks(Tick now, size_t len) {
    ComponentTicks* ticks = ticks_.data();
    for (size_t i = 0; i < len; ++i) {
      ticks[i].added.clamp(now);
      ticks[i].changed.clamp(now);
    }
  }

  void* get(size_t row) const { return data_.get(row); }
  void* data() const { return data_.get(0); }
  Tick& added_tick(size_t row) { return ticks_[row].added; }
  Tick& changed_tick(size_t row) { return ticks_[row].changed; }
  Tick added_tick(size_t row) const { return ticks_[row].added; }
  Tick changed_tick(size_t row) const { return ticks_[row].changed; }
  // Both ticks of a row, added first.
  ComponentTicks& ticks(size_t row) { return ticks_[row]; }
  ComponentTicks* ticks() const { return ticks_.data(); }
  const ItemLayout& layout() const { return data_.layout(); }
  DropFn drop_fn() const { return data_.drop_fn(); }
  RelocateFn relocate_fn() const { return data_.relocate_fn(); }

 private:
  // The ticks half of a row move.
  static void move_ticks(ComponentTicks* from, ComponentTicks* to, size_t src_row, size_t src_last, size_t dst_row) {
    ComponentTicks moved = from[src_row];
    ComponentTicks last = from[src_last];
    to[dst_row] = moved;
    from[src_row] = last;
  }
  BlobArray data_;
  ThinArrayPtr<ComponentTicks> ticks_;
};

// A column that sizes itself (sparse-set storage).
class Column {
 public:
  Column(ItemLayout layout, DropFn drop, RelocateFn relocate, size_t capacity)
      : data_(layout, drop, relocate, capacity) {
    added_.reserve(capacity);
    changed_.reserve(capacity);
  }
  size_t len() const { return data_.len(); }
  void push(void* src, ComponentTicks ticks) {
    data_.push(src);
    added_.push_back(ticks.added);
    changed_.push_back(ticks.changed);
  }
  void replace(size_t index, void* src, Tick tick) {
    data_.replace(index, src);
    changed_[index] = tick;
  }
  void swap_remove(size_t index) {
    data_.swap_remove_and_drop(index);
    swap_remove_ticks(index);
  }
  void swap_remove_and_forget_into(size_t index, void* dst) {
    data_.swap_remove_and_forget_into(index, dst);
    swap_remove_ticks(index);
  }
  void clamp_ticks(Tick now) {
    for (Tick& t : added_) t.clamp(now);
    for (Tick& t : changed_) t.clamp(now);
  }
  void* get(size_t index) const { return data_.get(index); }
  Tick& added_tick(size_t index) { return added_[index]; }
  Tick& changed_tick(size_t index) { return changed_[index]; }
  const BlobVec& data() const { return data_; }

 private:
  void swap_remove_ticks(size_t index) {
    added_[index] = added_.back();
    added_.pop_back();
    changed_[index] = changed_.back();
    changed_.pop_back();
  }
  BlobVec data_;
  std::vector<Tick> added_;
  std::vector<Tick> changed_;
};

}  // namespace quorvel_ecs::storage::table
