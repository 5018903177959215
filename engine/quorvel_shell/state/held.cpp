/*
 * Tracks which keys, mouse buttons and touches are down in each window, and makes up the missing
 * releases once a window is gone. Noting events adds presses and strikes out releases; the later
 * sweep turns whatever is left for a gone window into ordinary input events in the same buffer.
 */
#include <algorithm>

#include "quorvel_shell/state.hpp"

namespace quorvel_shell::state {

namespace {
using quorvel_input::ButtonState;
using quorvel_input::keyboard::KeyboardInput;
using quorvel_input::mouse::MouseButtonInput;
using quorvel_input::touch::TouchInput;
using quorvel_input::touch::TouchPhase;
}  // namespace

void HeldInput::note(const std::vector<quorvel_window::event::WindowEvent>& buffer, std::size_t from) {
  // A release counts wherever it is reported: the OS tells it to the window that has the focus
  // then, which need not be the one pressed in.
  auto forget = [&](auto member, auto same) {
    // Searches every window's record: a key pressed in one window and released in another is
    // struck from the first.
    for (auto& [window, held] : by_window_) std::erase_if(held.*member, same);
  };
  for (std::size_t i = from; i < buffer.size(); ++i) {
    const auto& value = buffer[i].value;
    if (const auto* key = std::get_if<KeyboardInput>(&value)) {
      auto same = [&](const KeyboardInput& k) { return k.key_code == key->key_code; };
      if (key->state == ButtonState::Released) {
        // A repeated press of a held key adds nothing, so one press and ten repeats still yield a
        // single release later.
        forget(&Held::keys, same);
      } else if (auto& keys = by_window_[key->window].keys; std::none_of(keys.begin(), keys.end(), same)) {
        keys.push_back(*key);
      }
    } else if (const auto* button = std::get_if<MouseButtonInput>(&value)) {
      auto same = [&](const MouseButtonInput& b) { return b.button == button->button; };
      if (button->state == ButtonState::Released) {
        forget(&Held::buttons, same);
      } else if (auto& buttons = by_window_[button->window].buttons;
                 std::none_of(buttons.begin(), buttons.end(), same)) {
        buttons.push_back(*button);
      }
    } else if (const auto* touch = std::get_if<TouchInput>(&value)) {
      auto same = [&](const TouchInput& t) { return t.id == touch->id; };
      // The old record goes first, so Started followed by two Moved leaves one touch with the
      // latest position. With any other phase it stays forgotten.
      forget(&Held::touches, same);
      if (touch->phase == TouchPhase::Started || touch->phase == TouchPhase::Moved)
        by_window_[touch->window].touches.push_back(*touch);
    }
  }
}

void HeldInput::release_gone(const quorvel_ecs::World& world, std::vector<quorvel_window::event::WindowEvent>& buffer) {
  for (auto it = by_window_.begin(); it != by_window_.end();) {
    const quorvel_ecs::Entity window = it->first;
    // An entity that is still alive but has lost its Window counts as gone too.
    if (world.contains_entity(window) && world.get<quorvel_window::Window>(window)) {
      ++it;
      continue;
    }
    for (KeyboardInput key : it->second.keys) {
      key.state = ButtonState::Released;
      key.repeat = false;
      buffer.push_back({std::move(key)});
    }
    for (MouseButtonInput button : it->second.buttons) {
      button.state = ButtonState::Released;
      buffer.push_back({button});
    }
    for (TouchInput touch : it->second.touches) {
      touch.phase = TouchPhase::Canceled;
      buffer.push_back({std::move(touch)});
    }
    // Forgetting the window keeps a later sweep from releasing the same input twice; erase returns
    // the next entry, so the loop does not advance again.
    it = by_window_.erase(it);
  }
}

}  // namespace quorvel_shell::state
