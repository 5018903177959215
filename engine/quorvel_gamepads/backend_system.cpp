/*
 * Announces gamepads to the engine and translates the library's events. The startup system gives
 * each pad already connected an entity, records the pair in GamepadBackendIds and sends a
 * connection event. The event system drains the library's queue, finds the entity through those
 * same maps and sends each translated event twice: in the combined raw stream and in the stream
 * for its kind. Buttons and axes without an engine counterpart are dropped.
 */
#include "quorvel_gamepads/backend_system.hpp"

#include "quorvel_utils/panic.hpp"

namespace quorvel_gamepads {

std::optional<quorvel_input::gamepad::GamepadButton> convert_button(library::Button button) {
  // Unknown is caught first because the cast below goes by number alone: adding or moving an
  // enumerator in one enum but not the other would silently turn one button into another.
  if (button == library::Button::Unknown) return std::nullopt;
  // Same names in the same order.
  return quorvel_input::gamepad::GamepadButton(
      static_cast<quorvel_input::gamepad::GamepadButton::Kind>(static_cast<std::uint8_t>(button)));
}

std::optional<quorvel_input::gamepad::GamepadAxis> convert_axis(library::Axis axis) {
  using A = quorvel_input::gamepad::GamepadAxis;
  switch (axis) {
    case library::Axis::LeftStickX: return A(A::LeftStickX);
    case library::Axis::LeftStickY: return A(A::LeftStickY);
    case library::Axis::LeftZ: return A(A::LeftZ);
    case library::Axis::RightStickX: return A(A::RightStickX);
    case library::Axis::RightStickY: return A(A::RightStickY);
    case library::Axis::RightZ: return A(A::RightZ);
    default: return std::nullopt;  // the d-pad reaches the engine as buttons only
  }
}

}  // namespace quorvel_gamepads

namespace quorvel_gamepads::backend_system {

namespace {
GamepadConnection connected(library::GamepadLibrary& lib, library::GamepadId id) {
  library::GamepadInfo info = lib.gamepad_info(id);
  return GamepadConnection::connected(std::move(info.name), info.vendor_id, info.product_id);
}

// Panics for an id that was never registered, so a pad's Connected event or the startup scan has
// to come before its other events. Disconnecting keeps the pair, so a late event still resolves.
quorvel_ecs::Entity mapped(const GamepadBackendIds& ids, library::GamepadId id) {
  auto it = ids.entities_by_id.find(id);
  if (it == ids.entities_by_id.end()) quorvel_utils::panic("mapping should exist from connection");
  return it->second;
}
}  // namespace

void gamepad_backend_startup_system(quorvel_ecs::system::commands::Commands commands, ResMut<GamepadBackend> backend,
                                    ResMut<GamepadBackendIds> ids, EventWriter<GamepadConnectionEvent> connections) {
  library::GamepadLibrary& lib = *backend->library;
  for (library::GamepadId id : lib.connected_gamepads()) {
    quorvel_ecs::Entity entity = commands.spawn_empty().id();
    ids->entities_by_id.emplace(id, entity);
    ids->ids_by_entity.emplace(entity, id);
    connections.send(GamepadConnectionEvent{entity, connected(lib, id)});
  }
}

void gamepad_backend_event_system(quorvel_ecs::system::commands::Commands commands, ResMut<GamepadBackend> backend,
                                  ResMut<GamepadBackendIds> ids, EventWriter<RawGamepadEvent> raw_events,
                                  EventWriter<GamepadConnectionEvent> connections,
                                  EventWriter<RawGamepadButtonChangedEvent> buttons,
                                  EventWriter<RawGamepadAxisChangedEvent> axes) {
  library::GamepadLibrary& lib = *backend->library;
  // Only an empty optional ends the loop. A Dropped event from the d-pad filter still counts as
  // one, falls to the default case and lets polling go on.
  while (std::optional<library::Event> event = lib.filter_dpad(lib.next_event())) {
    lib.update_state(*event);
    switch (event->kind) {
      case library::EventKind::Connected: {
        auto it = ids->entities_by_id.find(event->id);
        quorvel_ecs::Entity entity;
        if (it != ids->entities_by_id.end()) {
          entity = it->second;
        } else {
          entity = commands.spawn_empty().id();
          // Stored at once, so that later events of this pad in the same loop already find their
          // entity.
          ids->entities_by_id.emplace(event->id, entity);
          ids->ids_by_entity.emplace(entity, event->id);
        }
        GamepadConnectionEvent e{entity, connected(lib, event->id)};
        // Built from e before the next line moves it away; in the other order this would read a
        // moved-from event.
        raw_events.send(RawGamepadEvent(e));
        connections.send(std::move(e));
        break;
      }
      case library::EventKind::Disconnected: {
        GamepadConnectionEvent e{mapped(*ids, event->id), GamepadConnection::disconnected()};
        raw_events.send(RawGamepadEvent(e));
        connections.send(std::move(e));
        break;
      }
      case library::EventKind::ButtonChanged: {
        auto button = convert_button(event->button);
        if (!button) break;
        RawGamepadButtonChangedEvent e{mapped(*ids, event->id), *button, event->value};
        raw_events.send(RawGamepadEvent(e));
        buttons.send(e);
        break;
      }
      case library::EventKind::AxisChanged: {
        auto axis = convert_axis(event->axis);
        if (!axis) break;
        RawGamepadAxisChangedEvent e{mapped(*ids, event->id), *axis, event->value};
        raw_events.send(RawGamepadEvent(e));
        axes.send(e);
        break;
      }
      default: break;
    }
  }
  // Runs once per system run, after the queue is drained, even when there were no events.
  lib.advance_frame();
}

}  // namespace quorvel_gamepads::backend_system
