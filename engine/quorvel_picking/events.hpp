/*
 * Defines the event wrapper, its payload kinds and the state that links one run's input to the
 * next. Pointer pairs a payload with the target, pointer and location, and also tells the trigger
 * how to climb to a parent. PointerState maps a pointer and button to a PointerButtonRecord, whose
 * three maps follow a gesture from press to drag to the entities dragged over. pointer_events is
 * the system that reads and changes that state, and it sends its results through the writers in
 * PickingEventWriters.
 */
#pragma once
// Pointer events: what a pointer did to an entity, delivered both as an observer trigger that
// bubbles up the hierarchy and as a buffered event of its kind; and the system that makes
// them from hover changes and pointer input.
#include <tuple>
#include <unordered_map>
#include <utility>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_picking/focus.hpp"
#include "quorvel_picking/pointer.hpp"
#include "quorvel_utils/duration.hpp"

namespace quorvel_picking::events {

using backend::HitData;
using pointer::Location;
using pointer::PointerButton;
using pointer::PointerId;
using quorvel_ecs::Entity;
using quorvel_math::Vec2;

// The payload type alone tells the event kinds apart, so observers and readers for one kind never
// see another.
template <class E>
struct Pointer {
  // The entity the event was made for; it stays while the trigger visits the ancestors.
  Entity target;
  PointerId pointer_id;
  Location location;
  E payload;

  using Traversal = quorvel_hierarchy::components::parent::Parent;
  // Gives the next entity to visit from the Parent component of the current one, which is how the
  // trigger bubbles upward.
  static Entity traverse(const Traversal& parent) { return parent.get(); }
};

struct Over {
  HitData hit;
};
// The hit comes from the previous hover map, since the entity is no longer in the current one.
struct Out {
  HitData hit;
};
struct Down {
  PointerButton button;
  HitData hit;
};
struct Up {
  PointerButton button;
  HitData hit;
};
// Sent on release to an entity that was also pressed with the same button, just before its Up.
struct Click {
  PointerButton button;
  HitData hit;
  // Time from the run that handled the press to the run that handled the release.
  quorvel_utils::Duration duration;
};
struct Move {
  HitData hit;
  // Copied unchanged from the pointer input.
  Vec2 delta;
};
// The hit is the one stored at the press, not the one under the pointer when the drag begins.
struct DragStart {
  PointerButton button;
  HitData hit;
};
struct Drag {
  PointerButton button;
  // Offset from the press position to the current one, while delta covers just the step since the
  // last Drag.
  Vec2 distance;
  Vec2 delta;
};
struct DragEnd {
  PointerButton button;
  Vec2 distance;
};
// Targets the entity underneath; dragged names the one being carried. The same split holds for
// DragOver and DragLeave.
struct DragEnter {
  PointerButton button;
  Entity dragged;
  HitData hit;
};
struct DragOver {
  PointerButton button;
  Entity dragged;
  HitData hit;
};
struct DragLeave {
  PointerButton button;
  Entity dragged;
  HitData hit;
};
struct DragDrop {
  PointerButton button;
  // The entity that was being dragged; the event's target is the one it was dropped onto.
  Entity dropped;
  HitData hit;
};
struct Cancel {
  HitData hit;
};

// std::get selects a writer by this type, so the tuple below must list each payload exactly once;
// a missing or doubled kind fails to compile as soon as it is emitted.
template <class E>
using PointerWriter = quorvel_ecs::event::EventWriter<Pointer<E>>;
// One writer per kind, in the kinds' registration order.
using PickingEventWriters =
    std::tuple<PointerWriter<Cancel>, PointerWriter<Click>, PointerWriter<Down>, PointerWriter<DragDrop>,
               PointerWriter<DragEnd>, PointerWriter<DragEnter>, PointerWriter<Drag>, PointerWriter<DragLeave>,
               PointerWriter<DragOver>, PointerWriter<DragStart>, PointerWriter<Move>, PointerWriter<Out>,
               PointerWriter<Over>, PointerWriter<Up>>;

// Both positions start at the press. Only latest_position moves afterwards, so start_position
// stays the base for distance.
struct DragRecord {
  Vec2 start_position{0.0f, 0.0f};
  Vec2 latest_position{0.0f, 0.0f};
};

// What a later Click or DragStart needs to know about the press: where, when and with which hit.
struct PressRecord {
  Location location;
  quorvel_utils::Instant instant;
  HitData hit;
};

struct PointerButtonRecord {
  // Filled on press and kept through the drag until release or cancel.
  std::unordered_map<Entity, PressRecord, quorvel_ecs::entity::EntityHash> press_targets;
  std::unordered_map<Entity, DragRecord, quorvel_ecs::entity::EntityHash> drag_targets;
  // Entities under the pointer during a drag, with the hit from when they were entered; a release
  // drops onto these.
  std::unordered_map<Entity, HitData, quorvel_ecs::entity::EntityHash> drag_over_targets;
  void clear() {
    press_targets.clear();
    drag_targets.clear();
    drag_over_targets.clear();
  }
};

// Mixes the button into the pointer's hash so that one pointer's buttons get different values: a
// pointer hash of 2 with a button value of 1 gives 2 * 31 + 1 = 63.
struct PointerButtonKeyHash {
  std::size_t operator()(const std::pair<PointerId, PointerButton>& key) const {
    return key.first.hash() * 31 + std::size_t(key.second);
  }
};

struct PointerState {
  // References to records stay valid when the map grows, since unordered_map rehashing does not
  // move its elements.
  std::unordered_map<std::pair<PointerId, PointerButton>, PointerButtonRecord, PointerButtonKeyHash> button_states;
  // The record of the pair, made empty when absent.
  PointerButtonRecord& get_mut(const PointerId& id, PointerButton button) { return button_states[{id, button}]; }
};

void pointer_events(quorvel_ecs::event::EventReader<pointer::PointerInput> inputs,
                    quorvel_ecs::Query<const pointer::PointerLocation&> pointers,
                    quorvel_ecs::Res<pointer::PointerMap> pointer_map, quorvel_ecs::Res<focus::HoverMap> hover_map,
                    quorvel_ecs::Res<focus::PreviousHoverMap> previous_hover_map,
                    quorvel_ecs::ResMut<PointerState> pointer_state, quorvel_ecs::Commands commands,
                    PickingEventWriters writers);

}  // namespace quorvel_picking::events

QUORVEL_TYPE_TEMPLATE(quorvel_picking::events::Pointer);
QUORVEL_TYPE(quorvel_picking::events::Over);
QUORVEL_TYPE(quorvel_picking::events::Out);
QUORVEL_TYPE(quorvel_picking::events::Down);
QUORVEL_TYPE(quorvel_picking::events::Up);
QUORVEL_TYPE(quorvel_picking::events::Click);
QUORVEL_TYPE(quorvel_picking::events::Move);
QUORVEL_TYPE(quorvel_picking::events::DragStart);
QUORVEL_TYPE(quorvel_picking::events::Drag);
QUORVEL_TYPE(quorvel_picking::events::DragEnd);
QUORVEL_TYPE(quorvel_picking::events::DragEnter);
QUORVEL_TYPE(quorvel_picking::events::DragOver);
QUORVEL_TYPE(quorvel_picking::events::DragLeave);
QUORVEL_TYPE(quorvel_picking::events::DragDrop);
QUORVEL_TYPE(quorvel_picking::events::Cancel);
QUORVEL_TYPE(quorvel_picking::events::PointerState);
QUORVEL_SYSTEM(quorvel_picking::events::pointer_events);
