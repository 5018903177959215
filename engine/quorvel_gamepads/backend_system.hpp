#pragma once
// The back end's resources and the two systems that turn library events into the engine's
// raw gamepad events.
#include <memory>
#include <unordered_map>

#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_gamepads/library.hpp"
#include "quorvel_input/gamepad.hpp"

namespace quorvel_gamepads {

// Owns the library context; every user takes it mutably, so no two run at once.
struct GamepadBackend {
  std::unique_ptr<library::GamepadLibrary> library;
};

// Library id to entity and back; pairs are only ever added, so a gamepad that comes back
// under the same id gets the same entity (the SDL library gives a device plugged in again the
// id it had).
struct GamepadBackendIds {
  std::unordered_map<library::GamepadId, quorvel_ecs::Entity> entities_by_id;
  quorvel_ecs::entity::EntityHashMap<library::GamepadId> ids_by_entity;
};

std::optional<quorvel_input::gamepad::GamepadButton> convert_button(library::Button button);
std::optional<quorvel_input::gamepad::GamepadAxis> convert_axis(library::Axis axis);

}  // namespace quorvel_gamepads

namespace quorvel_gamepads::backend_system {

using quorvel_ecs::ResMut;
using quorvel_ecs::event::EventWriter;
using namespace quorvel_input::gamepad;

void gamepad_backend_startup_system(quorvel_ecs::system::commands::Commands commands, ResMut<GamepadBackend> backend,
                                    ResMut<GamepadBackendIds> ids, EventWriter<GamepadConnectionEvent> connections);

void gamepad_backend_event_system(quorvel_ecs::system::commands::Commands commands, ResMut<GamepadBackend> backend,
                                  ResMut<GamepadBackendIds> ids, EventWriter<RawGamepadEvent> raw_events,
                                  EventWriter<GamepadConnectionEvent> connections,
                                  EventWriter<RawGamepadButtonChangedEvent> buttons,
                                  EventWriter<RawGamepadAxisChangedEvent> axes);

}  // namespace quorvel_gamepads::backend_system

QUORVEL_TYPE(quorvel_gamepads::GamepadBackend);
QUORVEL_TYPE(quorvel_gamepads::GamepadBackendIds);
QUORVEL_SYSTEM(quorvel_gamepads::backend_system::gamepad_backend_startup_system);
QUORVEL_SYSTEM(quorvel_gamepads::backend_system::gamepad_backend_event_system);
