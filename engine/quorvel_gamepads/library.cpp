/*
 * Turns d-pad axis motion into button presses and releases and passes other events through
 * unchanged. filter_dpad returns the first event it makes and queues the rest in filtered_, which
 * next_event empties before it polls again.
 */
#include "quorvel_gamepads/library.hpp"

namespace quorvel_gamepads::library {

std::optional<Event> GamepadLibrary::next_event() {
  if (!filtered_.empty()) {
    Event e = filtered_.front();
    filtered_.pop_front();
    return e;
  }
  return poll_event();
}

std::optional<Event> GamepadLibrary::filter_dpad(std::optional<Event> event) {
  if (!event || event->kind != EventKind::AxisChanged || (event->axis != Axis::DPadX && event->axis != Axis::DPadY)) {
    return event;
  }
  auto& state = dpad_[event->id];
  bool horizontal = event->axis == Axis::DPadX;
  // X: right is positive; Y: up is positive.
  struct Side {
    std::size_t slot;
    Button button;
    float value;
  };
  float v = event->value;
  Side sides[2] = {
      horizontal ? Side{3, Button::DPadRight, v > 0.5f ? 1.0f : 0.0f} : Side{0, Button::DPadUp, v > 0.5f ? 1.0f : 0.0f},
      horizontal ? Side{2, Button::DPadLeft, v < -0.5f ? 1.0f : 0.0f}
                 : Side{1, Button::DPadDown, v < -0.5f ? 1.0f : 0.0f},
  };
  std::vector<Event> made;
  // Releases first, so a flip from one side to the other never shows both pressed.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Side& s : sides) {
      bool release = s.value == 0.0f;
      // With right held, X going from 1.0 to -1.0 makes two events: pass 0 releases slot 3, then
      // pass 1 presses slot 2. A side whose value is unchanged makes none.
      if ((pass == 0) != release || state[s.slot] == s.value) continue;
      state[s.slot] = s.value;
      made.push_back(Event{event->id, EventKind::ButtonChanged, s.button, Axis::Unknown, s.value});
    }
  }
  // An empty optional here would look like the end of the queue and stop the caller's loop early.
  if (made.empty()) return Event{event->id, EventKind::Dropped};
  for (std::size_t i = 1; i < made.size(); ++i) filtered_.push_back(made[i]);
  return made[0];
}

}  // namespace quorvel_gamepads::library
