#pragma once
// The seven input systems that fold the input events into state once per update.
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_input/button_input.hpp"
#include "quorvel_input/gamepad.hpp"
#include "quorvel_input/keyboard.hpp"
#include "quorvel_input/mouse.hpp"
#include "quorvel_input/touch.hpp"

namespace quorvel_input::keyboard {
void keyboard_input_system(quorvel_ecs::ResMut<button_input::ButtonInput<KeyCode>> keys,
                           quorvel_ecs::event::EventReader<KeyboardInput> events,
                           quorvel_ecs::event::EventReader<KeyboardFocusLost> focus_lost);
}  // namespace quorvel_input::keyboard

namespace quorvel_input::mouse {
void mouse_button_input_system(quorvel_ecs::ResMut<button_input::ButtonInput<MouseButton>> buttons,
                               quorvel_ecs::event::EventReader<MouseButtonInput> events);
void accumulate_mouse_motion_system(quorvel_ecs::event::EventReader<MouseMotion> events,
                                    quorvel_ecs::ResMut<AccumulatedMouseMotion> motion);
void accumulate_mouse_scroll_system(quorvel_ecs::event::EventReader<MouseWheel> events,
                                    quorvel_ecs::ResMut<AccumulatedMouseScroll> scroll);
}  // namespace quorvel_input::mouse

namespace quorvel_input::touch {
void touch_screen_input_system(quorvel_ecs::ResMut<Touches> touches,
                               quorvel_ecs::event::EventReader<TouchInput> events);
}  // namespace quorvel_input::touch

namespace quorvel_input::gamepad {
void gamepad_connection_system(quorvel_ecs::system::commands::Commands commands,
                               quorvel_ecs::event::EventReader<GamepadConnectionEvent> events);
void gamepad_event_processing_system(
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Mut<Gamepad>, const GamepadSettings&>> gamepads,
    quorvel_ecs::event::EventReader<RawGamepadEvent> raw_events, quorvel_ecs::event::EventWriter<GamepadEvent> events,
    quorvel_ecs::event::EventWriter<GamepadAxisChangedEvent> axis_events,
    quorvel_ecs::event::EventWriter<GamepadButtonStateChangedEvent> state_events,
    quorvel_ecs::event::EventWriter<GamepadButtonChangedEvent> button_events);
}  // namespace quorvel_input::gamepad

QUORVEL_SYSTEM(quorvel_input::keyboard::keyboard_input_system);
QUORVEL_SYSTEM(quorvel_input::mouse::mouse_button_input_system);
QUORVEL_SYSTEM(quorvel_input::mouse::accumulate_mouse_motion_system);
QUORVEL_SYSTEM(quorvel_input::mouse::accumulate_mouse_scroll_system);
QUORVEL_SYSTEM(quorvel_input::touch::touch_screen_input_system);
QUORVEL_SYSTEM(quorvel_input::gamepad::gamepad_connection_system);
QUORVEL_SYSTEM(quorvel_input::gamepad::gamepad_event_processing_system);
