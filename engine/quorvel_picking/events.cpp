/*
 * Turns hover changes and pointer input into typed events on entities. A run first compares the
 * previous hover map with the current one, sending Out and then Over along with the matching drag
 * events, and then walks the pointer inputs in the order they are read. PointerState carries
 * presses and drags from one run to the next, with one record per pointer and button. The hover
 * passes come first because they bring drag_over_targets up to date for a release handled later in
 * the same run. Events leave through EventSink, which queues a trigger and also writes a buffered
 * copy.
 */
#include "quorvel_picking/events.hpp"

#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_picking::events {

namespace {

constexpr std::string_view kEventsTarget = "quorvel_picking::events";

// Holds references, so it must not outlive the system parameters it is built from. The payload
// type picks the writer out of the tuple at compile time.
struct EventSink {
  quorvel_ecs::Commands& commands;
  PickingEventWriters& writers;

  // The trigger runs its observers when the commands are applied; the buffered copy is
  // readable at once.
  template <class K>
  void emit(Entity target, const PointerId& pointer, const Location& location, K payload) {
    Pointer<K> event{target, pointer, location, std::move(payload)};
    // The closure keeps its own copy because it runs after emit has returned. This line must stay
    // ahead of the send, which moves the event away.
    commands.queue([event](quorvel_ecs::World& world) { quorvel_ecs::observer::trigger(world, event, event.target); });
    std::get<PointerWriter<K>>(writers).send(std::move(event));
  }
};

// Null means the map has no entry for the pointer, which callers treat like an empty set. The
// result points into the map, so it holds only while that entry exists.
const focus::HoverSet* hovered(const focus::HoverMapInner& map, const PointerId& pointer) {
  auto it = map.find(pointer);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void pointer_events(quorvel_ecs::event::EventReader<pointer::PointerInput> inputs,
                    quorvel_ecs::Query<const pointer::PointerLocation&> pointers,
                    quorvel_ecs::Res<pointer::PointerMap> pointer_map, quorvel_ecs::Res<focus::HoverMap> hover_map,
                    quorvel_ecs::Res<focus::PreviousHoverMap> previous_hover_map,
                    quorvel_ecs::ResMut<PointerState> pointer_state, quorvel_ecs::Commands commands,
                    PickingEventWriters writers) {
  // Read once, so presses and releases handled in the same run share one instant; a press and its
  // release within one run give a Click duration of zero.
  const quorvel_utils::Instant now = quorvel_utils::Instant::now();
  EventSink sink{commands, writers};
  PointerState& state = *pointer_state;
  const focus::HoverMapInner& current = hover_map->map;
  const focus::HoverMapInner& previous = previous_hover_map->map;

  // Hover changes carry no position of their own, so it is looked up through the pointer's entity.
  // Empty when the pointer has no entity or the query finds no location on it.
  auto location_of = [&](const PointerId& id) -> std::optional<Location> {
    const std::optional<Entity> entity = pointer_map->get_entity(id);
    if (!entity) return std::nullopt;
    auto found = pointers.get(*entity);
    if (!found) return std::nullopt;
    return found.value().get().location;
  };

  // Hover ended.
  for (const auto& [pointer, set] : previous) {
    // Null when the pointer has left the current map altogether; then its whole previous set
    // counts as left.
    const focus::HoverSet* now_hovered = hovered(current, pointer);
    for (const auto& [entity, hit] : set) {
      if (now_hovered && now_hovered->contains(entity)) continue;
      const std::optional<Location> location = location_of(pointer);
      if (!location) {
        QUORVEL_DEBUG(kEventsTarget, "Unable to get location for pointer ", pointer.debug_format(),
                      " during pointer out");
        continue;
      }
      sink.emit(entity, pointer, *location, Out{hit});
      // Any button may have a drag in progress, so each record is checked. The entity leaves
      // drag_over_targets here, and a later release therefore no longer drops onto it.
      for (PointerButton button : pointer::ALL_POINTER_BUTTONS) {
        PointerButtonRecord& record = state.get_mut(pointer, button);
        record.drag_over_targets.erase(entity);
        for (const auto& [dragged, drag] : record.drag_targets) {
          sink.emit(entity, pointer, *location, DragLeave{button, dragged, hit});
        }
      }
    }
  }

  // Hover began.
  for (const auto& [pointer, set] : current) {
    const focus::HoverSet* was_hovered = hovered(previous, pointer);
    for (const auto& [entity, hit] : set) {
      if (was_hovered && was_hovered->contains(entity)) continue;
      const std::optional<Location> location = location_of(pointer);
      if (!location) {
        QUORVEL_DEBUG(kEventsTarget, "Unable to get location for pointer ", pointer.debug_format(),
                      " during pointer over");
        continue;
      }
      // DragEnter goes out before Over for the same entity. Without a drag in progress the inner
      // loop is empty and Over alone is sent.
      for (PointerButton button : pointer::ALL_POINTER_BUTTONS) {
        PointerButtonRecord& record = state.get_mut(pointer, button);
        for (const auto& [dragged, drag] : record.drag_targets) {
          // A dragged entity does not enter itself, so it cannot become its own drop target
          // through this pass.
          if (dragged == entity) continue;
          record.drag_over_targets.insert_or_assign(entity, hit);
          sink.emit(entity, pointer, *location, DragEnter{button, dragged, hit});
        }
      }
      sink.emit(entity, pointer, *location, Over{hit});
    }
  }

  // Input.
  for (const pointer::PointerInput& input : inputs.read()) {
    const PointerId& pointer = input.pointer;
    const Location& location = input.location;
    const focus::HoverSet* now_hovered = hovered(current, pointer);
    if (const auto* press = std::get_if<pointer::PointerInputAction::Press>(&input.action.value)) {
      const PointerButton button = press->button;
      PointerButtonRecord& record = state.get_mut(pointer, button);
      if (press->direction == pointer::PressEdge::Down) {
        if (now_hovered) {
          for (const auto& [entity, hit] : *now_hovered) {
            sink.emit(entity, pointer, location, Down{button, hit});
            // A repeated press on the same entity replaces its record, so the click duration and
            // drag start count from the latest press.
            record.press_targets.insert_or_assign(entity, PressRecord{location, now, hit});
          }
        }
        continue;
      }
      // A release looks at the previous map, while a press looks at the current one. Up goes to
      // each entity found there, and Click goes first to those that also hold a press record for
      // this button.
      if (const focus::HoverSet* was_hovered = hovered(previous, pointer)) {
        for (const auto& [entity, hit] : *was_hovered) {
          auto pressed = record.press_targets.find(entity);
          if (pressed != record.press_targets.end()) {
            sink.emit(entity, pointer, location, Click{button, hit, now.duration_since(pressed->second.instant)});
          }
          sink.emit(entity, pointer, location, Up{button, hit});
        }
      }
      // The drags are taken out of the record and walked from a local map. A moved-from map has
      // unspecified contents, hence the explicit clear.
      auto drags = std::move(record.drag_targets);
      record.drag_targets.clear();
      for (const auto& [dragged, drag] : drags) {
        // For each dragged entity the order is DragDrop on the targets below, DragEnd on the
        // dragged entity, then DragLeave on the same targets. The targets must stay in the record
        // until both loops are done.
        for (const auto& [over, over_hit] : record.drag_over_targets) {
          sink.emit(over, pointer, location, DragDrop{button, dragged, over_hit});
        }
        const Vec2 distance{drag.latest_position.x - drag.start_position.x,
                            drag.latest_position.y - drag.start_position.y};
        sink.emit(dragged, pointer, location, DragEnd{button, distance});
        for (const auto& [over, over_hit] : record.drag_over_targets) {
          sink.emit(over, pointer, location, DragLeave{button, dragged, over_hit});
        }
      }
      // Dropping the press records as well keeps later moves from starting a new drag without a
      // new press.
      record.clear();
    } else if (const auto* move = std::get_if<pointer::PointerInputAction::Move>(&input.action.value)) {
      for (PointerButton button : pointer::ALL_POINTER_BUTTONS) {
        PointerButtonRecord& record = state.get_mut(pointer, button);
        // The first move after a press turns each pressed entity into a dragged one. The press
        // record stays until release, so the contains test is what stops DragStart from repeating
        // on each move. DragStart reports the location of the press, not of this move.
        for (const auto& [entity, press] : record.press_targets) {
          if (record.drag_targets.contains(entity)) continue;
          const Vec2 start = press.location.position;
          record.drag_targets.emplace(entity, DragRecord{start, start});
          sink.emit(entity, pointer, press.location, DragStart{button, press.hit});
        }
        for (auto& [dragged, drag] : record.drag_targets) {
          // Delta counts from the last reported position and distance from the press. Pressed at
          // (10, 10), a move to (13, 14) gives distance (3, 4) and delta (3, 4); a move on to (15,
          // 14) gives distance (5, 4) and delta (2, 0).
          const Vec2 delta{location.position.x - drag.latest_position.x, location.position.y - drag.latest_position.y};
          // A move that leaves the position unchanged sends neither Drag nor DragOver for this
          // entity.
          if (delta.x == 0.0f && delta.y == 0.0f) continue;
          const Vec2 distance{location.position.x - drag.start_position.x,
                              location.position.y - drag.start_position.y};
          sink.emit(dragged, pointer, location, Drag{button, distance, delta});
          // Must follow the delta computation, or the next delta would be measured from the wrong
          // point.
          drag.latest_position = location.position;
          if (!now_hovered) continue;
          for (const auto& [entity, hit] : *now_hovered) {
            if (entity == dragged) continue;
            sink.emit(entity, pointer, location, DragOver{button, dragged, hit});
          }
        }
      }
      if (now_hovered) {
        for (const auto& [entity, hit] : *now_hovered) sink.emit(entity, pointer, location, Move{hit, move->delta});
      }
    } else {
      if (now_hovered) {
        for (const auto& [entity, hit] : *now_hovered) sink.emit(entity, pointer, location, Cancel{hit});
      }
      for (PointerButton button : pointer::ALL_POINTER_BUTTONS) {
        // Uses find rather than get_mut so that a cancel creates no records. Presses and drags are
        // forgotten without Up, DragEnd or DragLeave.
        auto it = state.button_states.find({pointer, button});
        if (it != state.button_states.end()) it->second.clear();
      }
    }
  }
}

}  // namespace quorvel_picking::events
