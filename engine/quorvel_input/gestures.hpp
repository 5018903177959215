#pragma once
// quorvel_input::gestures: touchpad gesture events, passed on as the OS reports them.
#include "quorvel_input/entity.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_input::gestures {

struct PinchGesture {
  float value = 0.0f;
  friend constexpr bool operator==(PinchGesture, PinchGesture) = default;
};
struct RotationGesture {
  float value = 0.0f;
  friend constexpr bool operator==(RotationGesture, RotationGesture) = default;
};
struct DoubleTapGesture {
  friend constexpr bool operator==(DoubleTapGesture, DoubleTapGesture) = default;
};
struct PanGesture {
  Vec2 value;
  friend constexpr bool operator==(PanGesture, PanGesture) = default;
};

}  // namespace quorvel_input::gestures

QUORVEL_REFLECT(quorvel_input::gestures::PinchGesture, value);
QUORVEL_REFLECT(quorvel_input::gestures::RotationGesture, value);
QUORVEL_REFLECT(quorvel_input::gestures::DoubleTapGesture);
QUORVEL_REFLECT(quorvel_input::gestures::PanGesture, value);
