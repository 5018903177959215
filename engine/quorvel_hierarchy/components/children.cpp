/*
 * Storage for the child list, held either in the inline array or in one owned heap buffer. A null
 * `heap_` selects the inline array, so `data()` and `capacity()` switch over as soon as `grow_to`
 * sets it. Nothing here moves a list back inline when it shrinks.
 */
#include "quorvel_hierarchy/components/children.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorvel_hierarchy::components::children {

ChildList::ChildList(std::span<const Entity> ids) {
  // 8 ids stay inline and 9 get a buffer of 16. `size_` is still 0 here, so `grow_to` copies
  // nothing.
  if (ids.size() > kInline) grow_to(std::bit_ceil(ids.size()));
  std::copy(ids.begin(), ids.end(), data());
  size_ = uint32_t(ids.size());
}

ChildList::ChildList(ChildList&& other) noexcept
    : heap_(other.heap_), size_(other.size_), capacity_(other.capacity_), inline_(other.inline_) {
  // Without this both lists would delete the same buffer; the source becomes an empty inline list.
  other.heap_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

ChildList& ChildList::operator=(const ChildList& other) {
  if (this != &other) *this = ChildList(other);
  return *this;
}

ChildList& ChildList::operator=(ChildList&& other) noexcept {
  if (this != &other) {
    delete[] heap_;
    heap_ = other.heap_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    inline_ = other.inline_;
    other.heap_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

ChildList::~ChildList() { delete[] heap_; }

bool ChildList::contains(Entity e) const { return std::find(begin(), end(), e) != end(); }

void ChildList::grow_to(size_t capacity) {
  Entity* bigger = new Entity[capacity];
  std::copy(begin(), end(), bigger);
  delete[] heap_;
  heap_ = bigger;
  capacity_ = uint32_t(capacity);
}

void ChildList::push_back(Entity e) {
  if (size_ == capacity()) grow_to(std::bit_ceil(size_t(size_) + 1));
  data()[size_++] = e;
}

void ChildList::append(std::span<const Entity> ids) {
  size_t needed = size_ + ids.size();
  if (needed > capacity()) grow_to(std::bit_ceil(needed));
  std::copy(ids.begin(), ids.end(), data() + size_);
  size_ = uint32_t(needed);
}

bool operator==(const ChildList& a, const ChildList& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace quorvel_hierarchy::components::children
