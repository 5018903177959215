/*
 * Manages raw memory for arrays whose element type is known only through a layout and two function
 * pointers. The free functions hand out and resize blocks, with byte counts checked first when an
 * array grows, and BlobVec builds its growth, insertion and removal on them. Values move either by
 * the relocate function or, when that is null, as plain bytes, which also decides whether a block
 * may be resized in place. Slots below the length hold live values and slots above it hold none.
 */
#include "quorvel_ecs/storage/blob_vec.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "quorvel_utils/panic.hpp"

namespace quorvel_ecs::storage {

// Aligned for any ordinary type, and used as a sentinel too: the functions below compare against
// it to recognise a block that was never allocated.
void* zero_size_address() {
  alignas(std::max_align_t) static unsigned char area[64];
  return area;
}

namespace {
// Blocks the heap aligns by itself come from malloc, so that they can grow with realloc.
bool heap_aligned(size_t align) { return align <= alignof(std::max_align_t); }
}  // namespace

void* allocate_aligned(size_t bytes, size_t align) {
  if (bytes == 0) return zero_size_address();
  if (heap_aligned(align)) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  return ::operator new(bytes, std::align_val_t(align));
}

// `align` must be the one used to allocate, because it alone decides which heap the block goes
// back to.
void free_aligned(void* p, size_t bytes, size_t align) {
  if (bytes == 0 || p == zero_size_address()) return;
  if (heap_aligned(align))
    std::free(p);
  else
    ::operator delete(p, std::align_val_t(align));
}

namespace {
// Out of line so that the compiler does not take this path's delete for a free of the
// realloc'd block beside it.
[[gnu::noinline]] void* move_over_aligned(void* p, size_t new_bytes, size_t keep, size_t align) {
  void* fresh = ::operator new(new_bytes, std::align_val_t(align));
  if (keep) std::memcpy(fresh, p, keep);
  ::operator delete(p, std::align_val_t(align));
  return fresh;
}
}  // namespace

// `keep` matters only for over-aligned blocks, since realloc preserves the old contents by itself.
// If realloc fails the old block stays valid, and the throw leaves the caller's pointer unchanged.
void* reallocate_bytes(void* p, size_t old_bytes, size_t new_bytes, size_t keep, size_t align) {
  if (old_bytes == 0 || p == zero_size_address()) return allocate_aligned(new_bytes, align);
  if (!heap_aligned(align)) return move_over_aligned(p, new_bytes, keep, align);
  void* fresh = std::realloc(p, new_bytes);
  if (!fresh) throw std::bad_alloc();
  return fresh;
}

// The limit is the largest ptrdiff_t, so that pointer differences inside a block stay
// representable. With 64-bit sizes, 2^62 items of 2 bytes fit size_t but are still refused.
size_t checked_bytes(size_t count, size_t item_size, const char* overflow_message) {
  size_t bytes;
  if (__builtin_mul_overflow(count, item_size, &bytes) || bytes > size_t(std::numeric_limits<ptrdiff_t>::max())) {
    quorvel_utils::panic(overflow_message);
  }
  return bytes;
}

// Zero-size items start with the maximum capacity, so reserving finds room without allocating.
BlobVec::BlobVec(ItemLayout layout, DropFn drop, RelocateFn relocate, size_t initial_capacity)
    : layout_(layout),
      data_(static_cast<uint8_t*>(zero_size_address())),
      capacity_(layout.size == 0 ? std::numeric_limits<size_t>::max() : 0),
      drop_(drop),
      relocate_(relocate) {
  if (layout_.size != 0 && initial_capacity > 0) reserve_exact(initial_capacity);
}

BlobVec::BlobVec(BlobVec&& other) noexcept
    : layout_(other.layout_),
      data_(other.data_),
      capacity_(other.capacity_),
      len_(other.len_),
      drop_(other.drop_),
      relocate_(other.relocate_) {
  // The source becomes an empty vector without a block, so its destructor neither drops the moved
  // values nor frees their memory.
  other.data_ = static_cast<uint8_t*>(zero_size_address());
  other.capacity_ = layout_.size == 0 ? std::numeric_limits<size_t>::max() : 0;
  other.len_ = 0;
}

BlobVec::~BlobVec() {
  clear();
  if (layout_.size != 0 && capacity_ != 0) {
    free_aligned(data_, capacity_ * layout_.size, layout_.align);
  }
}

void BlobVec::clear() {
  size_t n = len_;
  // The length goes to 0 before any drop function runs, so code reached from a drop sees an empty
  // vector and no value is dropped twice.
  len_ = 0;
  if (drop_) {
    for (size_t i = 0; i < n; ++i) drop_(get(i));
  }
}

// Grows by at least the current capacity, which keeps repeated pushes cheap. Full at 4, one more
// item gives 8; with capacity 4 and length 3, ten more items miss 9 places and give 13.
void BlobVec::reserve(size_t additional) {
  size_t available = capacity_ - len_;
  if (available < additional) {
    size_t missing = additional - available;
    grow_exact(capacity_ > missing ? capacity_ : missing);
  }
}

void BlobVec::reserve_exact(size_t additional) {
  size_t available = capacity_ - len_;
  if (available < additional) grow_exact(additional - available);
}

void BlobVec::grow_exact(size_t increment) {
  size_t new_capacity;
  if (__builtin_add_overflow(capacity_, increment, &new_capacity)) {
    quorvel_utils::panic("capacity overflow");
  }
  size_t bytes = checked_bytes(new_capacity, layout_.size, "array layout should be valid");
  // Only values that may move as bytes can go through realloc; others need their relocate function
  // called between two separate blocks.
  if (capacity_ != 0 && !relocate_) {
    size_t old_bytes = checked_bytes(capacity_, layout_.size, "array layout should be valid");
    data_ = static_cast<uint8_t*>(reallocate_bytes(data_, old_bytes, bytes, len_ * layout_.size, layout_.align));
    capacity_ = new_capacity;
    return;
  }
  uint8_t* fresh = static_cast<uint8_t*>(allocate_aligned(bytes, layout_.align));
  if (capacity_ != 0) {
    size_t old_bytes = checked_bytes(capacity_, layout_.size, "array layout should be valid");
    for (size_t i = 0; i < len_; ++i) relocate_(fresh + i * layout_.size, get(i));
    free_aligned(data_, old_bytes, layout_.align);
  }
  data_ = fresh;
  capacity_ = new_capacity;
}

void BlobVec::push(void* src) {
  reserve(1);
  relocate_bytes(relocate_, layout_.size, get(len_), src);
  len_ += 1;
}

// The old value must be dropped first, because relocation treats the slot as uninitialised memory.
void BlobVec::replace(size_t index, void* src) {
  void* slot = get(index);
  if (drop_) drop_(slot);
  relocate_bytes(relocate_, layout_.size, slot, src);
}

// Needs `index` below the length. Order is not kept: removing index 0 of 3 values moves the value
// at 2 into slot 0.
void BlobVec::swap_remove_and_drop(size_t index) {
  size_t last = len_ - 1;
  len_ = last;
  if (drop_) drop_(get(index));
  if (index != last) relocate_bytes(relocate_, layout_.size, get(index), get(last));
}

void BlobVec::swap_remove_and_forget_into(size_t index, void* dst) {
  size_t last = len_ - 1;
  len_ = last;
  relocate_bytes(relocate_, layout_.size, dst, get(index));
  if (index != last) relocate_bytes(relocate_, layout_.size, get(index), get(last));
}

}  // namespace quorvel_ecs::storage
