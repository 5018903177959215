#pragma once
// Unsigned arithmetic on sizes, offsets and counts that callers give: a sum or product that does
// not fit is no value, so a wrapped one can never pass a bounds check that the exact one fails.
#include <concepts>
#include <cstdint>
#include <optional>

namespace quorvel_utils {

template <std::unsigned_integral T>
constexpr std::optional<T> checked_add(T a, T b) noexcept {
  T r{};
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::unsigned_integral T>
constexpr std::optional<T> checked_mul(T a, T b) noexcept {
  T r{};
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Whether offset..offset+size lies inside 0..total; true for an empty range at the end.
constexpr bool range_within(std::uint64_t offset, std::uint64_t size, std::uint64_t total) noexcept {
  return offset <= total && size <= total - offset;
}

// A u64 computation that remembers overflowing: past 2^64-1 it has no value, and compares greater
// than every u64. For formulas of several steps (a copy's bytes) checked once at the end.
class CheckedU64 {
 public:
  constexpr CheckedU64(std::uint64_t v = 0) noexcept : value_(v) {}
  static constexpr CheckedU64 overflow() noexcept {
    CheckedU64 c;
    c.valid_ = false;
    return c;
  }
  constexpr std::optional<std::uint64_t> get() const noexcept {
    return valid_ ? std::optional<std::uint64_t>(value_) : std::nullopt;
  }
  constexpr bool fits() const noexcept { return valid_; }
  friend constexpr CheckedU64 operator+(CheckedU64 a, CheckedU64 b) noexcept {
    if (!a.valid_ || !b.valid_) return overflow();
    auto r = checked_add(a.value_, b.value_);
    return r ? CheckedU64(*r) : overflow();
  }
  friend constexpr CheckedU64 operator*(CheckedU64 a, CheckedU64 b) noexcept {
    if (!a.valid_ || !b.valid_) return overflow();
    auto r = checked_mul(a.value_, b.value_);
    return r ? CheckedU64(*r) : overflow();
  }
  // a - b where b <= a; below zero has no value either.
  friend constexpr CheckedU64 operator-(CheckedU64 a, CheckedU64 b) noexcept {
    if (!a.valid_ || !b.valid_ || b.value_ > a.value_) return overflow();
    return CheckedU64(a.value_ - b.value_);
  }
  // Whether the exact value is at most `limit`.
  constexpr bool at_most(std::uint64_t limit) const noexcept { return valid_ && value_ <= limit; }

 private:
  std::uint64_t value_ = 0;
  bool valid_ = true;
};

}  // namespace quorvel_utils
