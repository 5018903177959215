#pragma once
// Stand-ins for the entity id and the 2D vector until quorvel_ecs and quorvel_math can be
// depended on: same bit layout and field names, so switching is a change of these aliases.
#include <cstdint>
#include <functional>

namespace quorvel_input {

// 64-bit entity id: index in the low half, generation in the high half.
struct Entity {
  std::uint64_t bits = 0;

  static constexpr Entity from_raw(std::uint32_t index, std::uint32_t generation) {
    return Entity{(std::uint64_t{generation} << 32) | index};
  }
  constexpr std::uint32_t index() const { return static_cast<std::uint32_t>(bits); }
  constexpr std::uint32_t generation() const { return static_cast<std::uint32_t>(bits >> 32); }
  friend constexpr bool operator==(Entity, Entity) = default;
};

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  constexpr Vec2& operator+=(Vec2 b) {
    x += b.x;
    y += b.y;
    return *this;
  }
  friend constexpr bool operator==(Vec2, Vec2) = default;
};

}  // namespace quorvel_input

template <>
struct std::hash<quorvel_input::Entity> {
  std::size_t operator()(quorvel_input::Entity e) const noexcept {
    return std::hash<std::uint64_t>{}(e.bits);
  }
};
