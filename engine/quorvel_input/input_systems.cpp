#include "quorvel_input/input_systems.hpp"

#include "quorvel_core/name.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_input::keyboard {

void keyboard_input_system(quorvel_ecs::ResMut<button_input::ButtonInput<KeyCode>> keys,
                           quorvel_ecs::event::EventReader<KeyboardInput> events,
                           quorvel_ecs::event::EventReader<KeyboardFocusLost> focus_lost) {
  // Emptying the per-update sets is not a change of input.
  keys.bypass_change_detection().clear();
  for (const KeyboardInput& event : events.read()) apply_keyboard_input(*keys, event);
  if (!focus_lost.is_empty()) {
    keys->release_all();
    focus_lost.clear();
  }
}

}  // namespace quorvel_input::keyboard

namespace quorvel_input::mouse {

void mouse_button_input_system(quorvel_ecs::ResMut<button_input::ButtonInput<MouseButton>> buttons,
                               quorvel_ecs::event::EventReader<MouseButtonInput> events) {
  buttons.bypass_change_detection().clear();
  for (const MouseButtonInput& event : events.read()) apply_mouse_button_input(*buttons, event);
}

void accumulate_mouse_motion_system(quorvel_ecs::event::EventReader<MouseMotion> events,
                                    quorvel_ecs::ResMut<AccumulatedMouseMotion> motion) {
  AccumulatedMouseMotion sum;
  for (const MouseMotion& event : events.read()) accumulate(sum, event);
  *motion = sum;
}

void accumulate_mouse_scroll_system(quorvel_ecs::event::EventReader<MouseWheel> events,
                                    quorvel_ecs::ResMut<AccumulatedMouseScroll> scroll) {
  AccumulatedMouseScroll sum;
  for (const MouseWheel& event : events.read()) accumulate(sum, event);
  *scroll = sum;
}

}  // namespace quorvel_input::mouse

namespace quorvel_input::touch {

void touch_screen_input_system(quorvel_ecs::ResMut<Touches> touches,
                               quorvel_ecs::event::EventReader<TouchInput> events) {
  if (touches.bypass_change_detection().clear_just()) touches.set_changed();
  if (events.is_empty()) return;
  touches->begin_events();
  for (const TouchInput& event : events.read()) touches->process_event(event);
}

}  // namespace quorvel_input::touch

namespace quorvel_input::gamepad {

void gamepad_connection_system(quorvel_ecs::system::commands::Commands commands,
                               quorvel_ecs::event::EventReader<GamepadConnectionEvent> events) {
  for (const GamepadConnectionEvent& event : events.read()) {
    Entity gamepad = event.gamepad;
    GamepadConnection connection = event.connection;
    // Whether the entity still exists is known when the command applies, after the back end's
    // reservations are flushed.
    commands.queue([gamepad, connection](quorvel_ecs::World& world) {
      bool alive = world.contains_entity(gamepad);
      if (connection.kind == GamepadConnection::Connected) {
        if (!alive) {
          QUORVEL_WARN("quorvel_input::gamepad", "Gamepad ", gamepad.to_string(),
                       " removed before handling connection event.");
          return;
        }
        world.entity_mut(gamepad).insert(std::tuple{quorvel_core::name::Name(connection.name),
                                                    Gamepad::connected(connection.vendor_id, connection.product_id)});
        QUORVEL_INFO("quorvel_input::gamepad", "Gamepad ", gamepad.debug_format(), " connected.");
      } else {
        if (!alive) {
          QUORVEL_WARN("quorvel_input::gamepad", "Gamepad ", gamepad.to_string(),
                       " removed before handling disconnection event. You can ignore this if you manually removed it.");
          return;
        }
        world.entity_mut(gamepad).remove<Gamepad>();
        QUORVEL_INFO("quorvel_input::gamepad", "Gamepad ", gamepad.to_string(), " disconnected.");
      }
    });
  }
}

void gamepad_event_processing_system(
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Mut<Gamepad>, const GamepadSettings&>> gamepads,
    quorvel_ecs::event::EventReader<RawGamepadEvent> raw_events, quorvel_ecs::event::EventWriter<GamepadEvent> events,
    quorvel_ecs::event::EventWriter<GamepadAxisChangedEvent> axis_events,
    quorvel_ecs::event::EventWriter<GamepadButtonStateChangedEvent> state_events,
    quorvel_ecs::event::EventWriter<GamepadButtonChangedEvent> button_events) {
  for (auto [gamepad, settings] : gamepads) gamepad.bypass_change_detection().digital.clear();
  for (const RawGamepadEvent& raw : raw_events.read()) {
    if (const auto* c = std::get_if<GamepadConnectionEvent>(&raw)) {
      events.send(GamepadEvent(*c));
    } else if (const auto* a = std::get_if<RawGamepadAxisChangedEvent>(&raw)) {
      auto item = gamepads.get(a->gamepad);
      if (!item) continue;
      auto [gamepad, settings] = item.value().get();
      auto out = process_raw_axis(gamepad.bypass_change_detection(), settings, a->gamepad, a->axis, a->value);
      if (!out) continue;
      gamepad.set_changed();
      axis_events.send(*out);
      events.send(GamepadEvent(*out));
    } else if (const auto* b = std::get_if<RawGamepadButtonChangedEvent>(&raw)) {
      auto item = gamepads.get(b->gamepad);
      if (!item) continue;
      auto [gamepad, settings] = item.value().get();
      auto out = process_raw_button(gamepad.bypass_change_detection(), settings, b->gamepad, b->button, b->value);
      if (!out) continue;
      gamepad.set_changed();
      if (out->state_changed) state_events.send(*out->state_changed);
      button_events.send(out->changed);
      events.send(GamepadEvent(out->changed));
    }
  }
}

}  // namespace quorvel_input::gamepad
