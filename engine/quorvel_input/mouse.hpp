#pragma once
// quorvel_input::mouse: mouse buttons, motion and wheel events, and their per-update sums.
#include <cstdint>
#include <functional>

#include "quorvel_input/button_input.hpp"
#include "quorvel_input/entity.hpp"
#include "quorvel_utils/reflect_enums.hpp"

namespace quorvel_input::mouse {

struct MouseButton {
  enum Kind : std::uint8_t { Left, Right, Middle, Back, Forward, Other };
  Kind kind = Left;
  std::uint16_t other = 0;  // only for Other

  constexpr MouseButton(Kind k) : kind(k) {}  // NOLINT: variants convert implicitly
  static constexpr MouseButton other_button(std::uint16_t n) {
    MouseButton b(Other);
    b.other = n;
    return b;
  }
  friend constexpr bool operator==(MouseButton, MouseButton) = default;
};

struct MouseButtonInput {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Pressed;
  Entity window;
  friend constexpr bool operator==(const MouseButtonInput&, const MouseButtonInput&) = default;
};

// Raw, unscaled movement of the pointing device, tied to no window.
struct MouseMotion {
  Vec2 delta;
  friend constexpr bool operator==(MouseMotion, MouseMotion) = default;
};

enum class MouseScrollUnit : std::uint8_t { Line = 0, Pixel = 1 };

struct MouseWheel {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  float x = 0.0f;
  float y = 0.0f;
  Entity window;
  friend constexpr bool operator==(const MouseWheel&, const MouseWheel&) = default;
};

struct AccumulatedMouseMotion {
  Vec2 delta;
  friend constexpr bool operator==(AccumulatedMouseMotion, AccumulatedMouseMotion) = default;
};

struct AccumulatedMouseScroll {
  MouseScrollUnit unit = MouseScrollUnit::Line;
  Vec2 delta;
  friend constexpr bool operator==(AccumulatedMouseScroll, AccumulatedMouseScroll) = default;
};

// Per-event step of the mouse button state; the window does not matter.
void apply_mouse_button_input(ButtonInput<MouseButton>& buttons, const MouseButtonInput& event);

// One update's sums. Start from the default, add every event of the update in order, store
// the result (an update without events stores the default).
inline void accumulate(AccumulatedMouseMotion& sum, const MouseMotion& event) { sum.delta += event.delta; }
// Amounts of different units add as plain numbers; the unit is that of the last event.
inline void accumulate(AccumulatedMouseScroll& sum, const MouseWheel& event) {
  sum.delta += Vec2{event.x, event.y};
  sum.unit = event.unit;
}

}  // namespace quorvel_input::mouse

template <>
struct std::hash<quorvel_input::mouse::MouseButton> {
  std::size_t operator()(quorvel_input::mouse::MouseButton b) const noexcept {
    return std::hash<std::uint32_t>{}((std::uint32_t{b.kind} << 16) | (b.kind == b.Other ? b.other : 0u));
  }
};

template <>
struct quorvel_utils::TypePathOf<quorvel_input::mouse::MouseButton> {
  using T = quorvel_input::mouse::MouseButton;
  static std::string make() { return "quorvel_input::mouse::MouseButton"; }
  static constexpr std::size_t reflect_variant_count = 6;
  static std::string_view reflect_variant_name(std::size_t i) {
    static constexpr std::string_view names[] = {"Left", "Right", "Middle", "Back", "Forward", "Other"};
    return names[i];
  }
  static std::size_t reflect_variant_index(const T& v) { return v.kind; }
  static T reflect_make_variant(std::size_t i) { return T(T::Kind(i)); }
  static std::uint16_t& other(T& v) { return v.other; }
  static constexpr auto reflect_payloads() { return std::tuple{TaggedPayload<5, &other>{}}; }
};
QUORVEL_REFLECT(quorvel_input::mouse::MouseButtonInput, button, state, window);
QUORVEL_REFLECT(quorvel_input::mouse::MouseMotion, delta);
QUORVEL_REFLECT_ENUM(quorvel_input::mouse::MouseScrollUnit, Line, Pixel);
QUORVEL_REFLECT(quorvel_input::mouse::MouseWheel, unit, x, y, window);
QUORVEL_REFLECT(quorvel_input::mouse::AccumulatedMouseMotion, delta);
QUORVEL_REFLECT(quorvel_input::mouse::AccumulatedMouseScroll, unit, delta);
