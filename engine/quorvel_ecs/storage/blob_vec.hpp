#pragma once
// A growable array of values of one type known only by its size, alignment, drop and
// relocate functions.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace quorvel_ecs::storage {

// Size 0 for a type without data (C++ gives empty types a size of 1; they are stored as 0).
struct ItemLayout {
  size_t size = 0;
  size_t align = 1;
  constexpr bool operator==(const ItemLayout&) const = default;
};

// Ends the lifetime of one value in place.
using DropFn = void (*)(void* value);
// Moves the value at `src` into the uninitialised `dst`; `src` is dead afterwards. Absent
// when a byte copy is a valid move (trivially copyable types).
using RelocateFn = void (*)(void* dst, void* src);

template <class T>
constexpr ItemLayout layout_of() {
  if constexpr (std::is_empty_v<T>) {
    return {0, 1};
  } else {
    return {sizeof(T), alignof(T)};
  }
}
template <class T>
void drop_value(void* p) {
  static_cast<T*>(p)->~T();
}
template <class T>
void relocate_value(void* dst, void* src) {
  T* s = static_cast<T*>(src);
  ::new (dst) T(std::move(*s));
  s->~T();
}
template <class T>
constexpr DropFn drop_fn_of() {
  if constexpr (std::is_trivially_destructible_v<T>)
    return nullptr;
  else
    return &drop_value<T>;
}
template <class T>
constexpr RelocateFn relocate_fn_of() {
  if constexpr (std::is_trivially_copyable_v<T> || std::is_empty_v<T>)
    return nullptr;
  else
    return &relocate_value<T>;
}

// Every value of a zero-size type lives at this one address; nothing is ever allocated.
void* zero_size_address();

// The common component sizes become a few register moves instead of a call. Inlined where the
// value's type is known, GCC checks every case against that type's size and warns about the
// cases the size rules out.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
inline void copy_item_bytes(void* dst, const void* src, size_t size) {
  switch (size) {
    case 0: return;
    case 4: std::memcpy(dst, src, 4); return;
    case 8: std::memcpy(dst, src, 8); return;
    case 12: std::memcpy(dst, src, 12); return;
    case 16: std::memcpy(dst, src, 16); return;
    case 24: std::memcpy(dst, src, 24); return;
    case 32: std::memcpy(dst, src, 32); return;
    case 48: std::memcpy(dst, src, 48); return;
    case 64: std::memcpy(dst, src, 64); return;
    default: std::memcpy(dst, src, size);
  }
}
// Moves `hole` to `dst`, then `last` into `hole` (which may be `last` itself), with one size
// dispatch for both copies.
template <size_t N>
inline void move_and_fill_fixed(void* dst, void* hole, const void* last) {
  unsigned char value[N];
  std::memcpy(value, hole, N);
  std::memcpy(dst, value, N);
  std::memcpy(value, last, N);
  std::memcpy(hole, value, N);
}
// N bytes from `src` to `dst`, which are the same or do not overlap, through registers only.
template <size_t N>
inline void copy_fixed(void* dst, const void* src) {
  if constexpr (N >= 16) {
    typedef char Chunk __attribute__((vector_size(16)));
    Chunk v;
    std::memcpy(&v, src, 16);
    copy_fixed<N - 16>(static_cast<char*>(dst) + 16, static_cast<const char*>(src) + 16);
    std::memcpy(dst, &v, 16);
  } else if constexpr (N >= 8) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    copy_fixed<N - 8>(static_cast<char*>(dst) + 8, static_cast<const char*>(src) + 8);
    std::memcpy(dst, &v, 8);
  } else if constexpr (N >= 4) {
    uint32_t v;
    std::memcpy(&v, src, 4);
    copy_fixed<N - 4>(static_cast<char*>(dst) + 4, static_cast<const char*>(src) + 4);
    std::memcpy(dst, &v, 4);
  } else if constexpr (N > 0) {
    std::memcpy(dst, src, N);
  }
}
inline void move_and_fill_bytes(size_t size, void* dst, void* hole, const void* last) {
  switch (size) {
    case 0: return;
    case 4: return move_and_fill_fixed<4>(dst, hole, last);
    case 8: return move_and_fill_fixed<8>(dst, hole, last);
    case 12: return move_and_fill_fixed<12>(dst, hole, last);
    case 16: return move_and_fill_fixed<16>(dst, hole, last);
    case 24: return move_and_fill_fixed<24>(dst, hole, last);
    case 32: return move_and_fill_fixed<32>(dst, hole, last);
    default:
      std::memcpy(dst, hole, size);
      if (hole != last) std::memcpy(hole, last, size);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

inline void relocate_bytes(RelocateFn relocate, size_t size, void* dst, void* src) {
  if (relocate)
    relocate(dst, src);
  else
    copy_item_bytes(dst, src, size);
}

void* allocate_aligned(size_t bytes, size_t align);
void free_aligned(void* p, size_t bytes, size_t align);
// Grows a block of bytes that may move bitwise, keeping its first `keep` bytes. Large blocks
// are remapped rather than copied, so their pages stay resident and nothing is read twice.
void* reallocate_bytes(void* p, size_t old_bytes, size_t new_bytes, size_t keep, size_t align);
size_t checked_bytes(size_t count, size_t item_size, const char* overflow_message);

class BlobVec {
 public:
  BlobVec(ItemLayout layout, DropFn drop, RelocateFn relocate, size_t initial_capacity);
  BlobVec(BlobVec&& other) noexcept;
  BlobVec& operator=(BlobVec&& other) noexcept {
    if (this != &other) {
      this->~BlobVec();
      ::new (this) BlobVec(std::move(other));
    }
    return *this;
  }
  BlobVec(const BlobVec&) = delete;
  ~BlobVec();

  size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  size_t capacity() const { return capacity_; }
  const ItemLayout& layout() const { return layout_; }
  DropFn drop_fn() const { return drop_; }
  RelocateFn relocate_fn() const { return relocate_; }

  void reserve(size_t additional);
  void reserve_exact(size_t additional);
  // Takes ownership of the value at `src`.
  void push(void* src);
  void replace(size_t index, void* src);
  void swap_remove_and_drop(size_t index);
  // Moves the value at `index` into `dst` (the caller owns it), then fills the hole.
  void swap_remove_and_forget_into(size_t index, void* dst);
  // Length 0 without dropping: the caller has taken the values.
  void forget_all() { len_ = 0; }
  void clear();
  // Sets the length to `len` after the caller wrote the value at the old end.
  void set_len(size_t len) { len_ = len; }

  void* get(size_t index) const { return data_ + index * layout_.size; }
  uint8_t* data() const { return data_; }

 private:
  void grow_exact(size_t increment);

  ItemLayout layout_;
  uint8_t* data_;
  size_t capacity_;
  size_t len_ = 0;
  DropFn drop_;
  RelocateFn relocate_;
};

}  // namespace quorvel_ecs::storage
