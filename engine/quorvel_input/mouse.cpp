#include "quorvel_input/mouse.hpp"

namespace quorvel_input::mouse {

void apply_mouse_button_input(ButtonInput<MouseButton>& buttons, const MouseButtonInput& event) {
  if (event.state == ButtonState::Pressed)
    buttons.press(event.button);
  else
    buttons.release(event.button);
}

}  // namespace quorvel_input::mouse
