#pragma once
// Float-to-integer conversion that saturates: NaN becomes 0, out-of-range values the limit.
// A plain cast of such a value is undefined behaviour in C++.
#include <cmath>
#include <concepts>
#include <limits>
#include <type_traits>

namespace quorvel_utils {

template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) noexcept {
  if (std::isnan(value)) return To{0};
  // The limits as floats: max() of a wide integer rounds up to a power of two, so compare
  // with >= and return the exact limit.
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  constexpr From hi = static_cast<From>(std::numeric_limits<To>::max());
  if (value <= lo) return std::numeric_limits<To>::min();
  if (value >= hi) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

}  // namespace quorvel_utils
