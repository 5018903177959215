#pragma once
// quorvel_shell::converters: the window shell's input values as engine input values.
#include <utility>

#include "quorvel_input/button_input.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/touch.hpp"
#include "shell/event.hpp"
#include "shell/keyboard.hpp"

namespace quorvel_shell::converters {

// Shell code n is engine code n + 1 (the engine's list starts with Unidentified); an
// unidentified key keeps its native code.
quorvel_input::keyboard::KeyCode convert_physical_key_code(const shell::PhysicalKey& key);
// Named key n is engine key n + 3 (after Character, Unidentified, Dead).
quorvel_input::keyboard::Key convert_logical_key(shell::Key key);
// The engine event for one key event of a window. The text moves over, it is not copied.
quorvel_input::keyboard::KeyboardInput convert_keyboard_event(shell::KeyEvent event, quorvel_input::Entity window);

quorvel_input::ButtonState convert_element_state(shell::ElementState state);
quorvel_input::mouse::MouseButton convert_mouse_button(shell::MouseButton button);
quorvel_input::touch::TouchPhase convert_touch_phase(shell::TouchPhase phase);
quorvel_input::touch::ForceTouch convert_force(const shell::Force& force);

// Positive, normal (not zero, subnormal, infinite or NaN).
bool validate_scale_factor(double scale_factor);
// (x / scale, y / scale). A scale factor that fails the check is a programming error.
std::pair<double, double> to_logical_position(double x, double y, double scale_factor);

}  // namespace quorvel_shell::converters
