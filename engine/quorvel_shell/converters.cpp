#include "quorvel_shell/converters.hpp"

#include <cmath>

#include "quorvel_utils/panic.hpp"

namespace quorvel_shell::converters {

using namespace quorvel_input;

keyboard::KeyCode convert_physical_key_code(const shell::PhysicalKey& key) {
  if (key.kind == shell::PhysicalKey::Code)
    return *keyboard::KeyCode::from_index(static_cast<std::size_t>(key.code) + 1);
  keyboard::NativeKeyCode native;
  native.kind = static_cast<keyboard::NativeKeyCode::Kind>(key.native.kind);
  native.value = native.kind == keyboard::NativeKeyCode::Unidentified ? 0 : key.native.value;
  return keyboard::KeyCode::unidentified(native);
}

keyboard::Key convert_logical_key(shell::Key key) {
  switch (key.kind) {
    case shell::Key::Named: return *keyboard::Key::named_from_index(static_cast<std::size_t>(key.named) + 3);
    case shell::Key::Character: return keyboard::Key::character(std::move(key.text));
    case shell::Key::Unidentified: {
      keyboard::NativeKey native;
      native.kind = static_cast<keyboard::NativeKey::Kind>(key.native.kind);
      native.value = key.native.value;
      native.web = std::move(key.native.web);
      return keyboard::Key::unidentified(std::move(native));
    }
    case shell::Key::Dead: return keyboard::Key::dead(key.dead);
  }
  return keyboard::Key::unidentified({});
}

keyboard::KeyboardInput convert_keyboard_event(shell::KeyEvent event, Entity window) {
  keyboard::KeyboardInput out;
  out.key_code = convert_physical_key_code(event.physical_key);
  out.logical_key = convert_logical_key(std::move(event.logical_key));
  out.state = convert_element_state(event.state);
  out.repeat = event.repeat;
  out.window = window;
  return out;
}

ButtonState convert_element_state(shell::ElementState state) {
  return state == shell::ElementState::Pressed ? ButtonState::Pressed : ButtonState::Released;
}

mouse::MouseButton convert_mouse_button(shell::MouseButton button) {
  switch (button.kind) {
    case shell::MouseButton::Left: return mouse::MouseButton::Left;
    case shell::MouseButton::Right: return mouse::MouseButton::Right;
    case shell::MouseButton::Middle: return mouse::MouseButton::Middle;
    case shell::MouseButton::Back: return mouse::MouseButton::Back;
    case shell::MouseButton::Forward: return mouse::MouseButton::Forward;
    case shell::MouseButton::Other: return mouse::MouseButton::other_button(button.other);
  }
  return mouse::MouseButton::Left;
}

touch::TouchPhase convert_touch_phase(shell::TouchPhase phase) {
  switch (phase) {
    case shell::TouchPhase::Started: return touch::TouchPhase::Started;
    case shell::TouchPhase::Moved: return touch::TouchPhase::Moved;
    case shell::TouchPhase::Ended: return touch::TouchPhase::Ended;
    case shell::TouchPhase::Cancelled: return touch::TouchPhase::Canceled;
  }
  return touch::TouchPhase::Canceled;
}

touch::ForceTouch convert_force(const shell::Force& force) {
  if (force.kind == shell::Force::Calibrated)
    return touch::ForceTouch::calibrated(force.force, force.max_possible_force, force.altitude_angle);
  return touch::ForceTouch::normalized(force.force);
}

bool validate_scale_factor(double scale_factor) { return std::isnormal(scale_factor) && scale_factor > 0.0; }

std::pair<double, double> to_logical_position(double x, double y, double scale_factor) {
  QUORVEL_ASSERT(validate_scale_factor(scale_factor));
  return {x / scale_factor, y / scale_factor};
}

}  // namespace quorvel_shell::converters
