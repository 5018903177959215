/*
 * Reduces an update's focus events to two flags, so focus moving between two windows, a loss plus
 * a gain, sends no KeyboardFocusLost.
 */
#include "quorvel_shell/system.hpp"

namespace quorvel_shell::system {

void check_keyboard_focus_lost(quorvel_ecs::event::EventReader<quorvel_window::event::WindowFocused> focus,
                               quorvel_ecs::event::EventWriter<quorvel_input::keyboard::KeyboardFocusLost> lost) {
  bool any_lost = false, any_gained = false;
  for (const auto& e : focus.read()) (e.focused ? any_gained : any_lost) = true;
  if (any_lost && !any_gained) lost.send({});
}

}  // namespace quorvel_shell::system
