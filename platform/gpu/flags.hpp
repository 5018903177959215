#pragma once
// Typed bit sets: a scoped enum opts in through `enable_flags` and gets the bit operators.
// `~` is the plain complement of the underlying bits, so `set & ~other` keeps unknown bits.

#include <type_traits>

namespace gpu {

template <class E>
inline constexpr bool enable_flags = false;

template <class E>
concept FlagSet = std::is_enum_v<E> && enable_flags<E>;

template <FlagSet E>
constexpr std::underlying_type_t<E> bits(E e) {
  return static_cast<std::underlying_type_t<E>>(e);
}
template <FlagSet E>
constexpr E operator|(E a, E b) {
  return static_cast<E>(bits(a) | bits(b));
}
template <FlagSet E>
constexpr E operator&(E a, E b) {
  return static_cast<E>(bits(a) & bits(b));
}
template <FlagSet E>
constexpr E operator^(E a, E b) {
  return static_cast<E>(bits(a) ^ bits(b));
}
template <FlagSet E>
constexpr E operator~(E a) {
  return static_cast<E>(~bits(a));
}
template <FlagSet E>
constexpr E& operator|=(E& a, E b) {
  return a = a | b;
}
template <FlagSet E>
constexpr E& operator&=(E& a, E b) {
  return a = a & b;
}
template <FlagSet E>
constexpr E& operator^=(E& a, E b) {
  return a = a ^ b;
}

// Every bit of `wanted` is in `set`.
template <FlagSet E>
constexpr bool contains(E set, E wanted) {
  return (bits(set) & bits(wanted)) == bits(wanted);
}
// `a` and `b` share at least one bit.
template <FlagSet E>
constexpr bool intersects(E a, E b) {
  return (bits(a) & bits(b)) != 0;
}
template <FlagSet E>
constexpr bool any(E set) {
  return bits(set) != 0;
}

}  // namespace gpu
