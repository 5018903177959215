#pragma once
// quorvel_input::mouse: mouse buttons, motion and wheel events, and their per-update sums.
#include <cstdint>
#include <functional>

#include "quorvel_input/button_input.hpp"
#include "quorvel_input/entity.hpp"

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

QUORVEL_TYPE(quorvel_input::mouse::MouseButton);
QUORVEL_REFLECT(quorvel_input::mouse::MouseButtonInput, button, state, window);
QUORVEL_REFLECT(quorvel_input::mouse::MouseMotion, delta);
QUORVEL_REFLECT_ENUM(quorvel_input::mouse::MouseScrollUnit, Line, Pixel);
QUORVEL_REFLECT(quorvel_input::mouse::MouseWheel, unit, x, y, window);
QUORVEL_REFLECT(quorvel_input::mouse::AccumulatedMouseMotion, delta);
QUORVEL_REFLECT(quorvel_input::mouse::AccumulatedMouseScroll, unit, delta);
