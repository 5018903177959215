/*
 * Holds the data that picking passes around: hits found by back ends, pointer identities, the
 * components on pointer entities, and the queued input that changes them. Ids compare and hash by
 * value, so they serve both as components and as map keys. Giving an entity a PointerId brings in
 * its location, press and interaction components through Requires. Inputs are built by the press,
 * move and cancel factories, queued, and applied by PointerInput::receive, while
 * update_pointer_map refreshes the lookup from id to entity.
 */
#pragma once
// Pointers: the mouse, each touch and pointers other code drives, as entities with a location,
// held buttons and what lies under them; the input events that move and press them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/component.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_utils/reflect_enums.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_picking::backend {

// One hit of one entity as a back end found it.
struct HitData {
  quorvel_ecs::Entity camera;
  // Distance from the camera; smaller is nearer.
  float depth = 0.0f;
  // Position and normal may be left empty by a back end that knows just the entity and its depth.
  std::optional<quorvel_math::Vec3> position;
  std::optional<quorvel_math::Vec3> normal;
  bool operator==(const HitData&) const = default;
};

}  // namespace quorvel_picking::backend

namespace quorvel_picking::pointer {

using quorvel_ecs::Entity;
using quorvel_math::Vec2;

// Declared ahead because PointerId::Requires names these components before their definitions.
struct PointerInteraction;
struct PointerLocation;
struct PointerPress;

// Mouse, Touch(id) or Custom(uuid); Mouse is the default.
struct PointerId {
  struct Mouse {
    bool operator==(const Mouse&) const = default;
  };
  struct Touch {
    std::uint64_t id = 0;
    bool operator==(const Touch&) const = default;
  };
  struct Custom {
    quorvel_asset::id::Uuid uuid;
    bool operator==(const Custom&) const = default;
  };
  using Requires = quorvel_ecs::component::Requires<PointerLocation, PointerPress, PointerInteraction>;

  // The order of the alternatives matters: is_mouse and is_touch test index 0 and 1, and hash
  // starts from the index.
  std::variant<Mouse, Touch, Custom> value;

  static PointerId mouse() { return PointerId{Mouse{}}; }
  static PointerId touch(std::uint64_t id) { return PointerId{Touch{id}}; }
  static PointerId custom(quorvel_asset::id::Uuid uuid) { return PointerId{Custom{uuid}}; }
  bool is_mouse() const { return value.index() == 0; }
  bool is_touch() const { return value.index() == 1; }
  // Equal means the same alternative with the same payload, so Touch(2) differs from a Custom id
  // whose number is 2.
  bool operator==(const PointerId&) const = default;
  std::size_t hash() const;
  // "Mouse", "Touch(7)", "Custom(67e55044-10b1-426f-9247-bb680e5fe0c8)"
  std::string debug_format() const;
};

// Lets unordered containers use PointerId as a key without a std::hash specialization.
struct PointerIdHash {
  std::size_t operator()(const PointerId& id) const { return id.hash(); }
};

// A position in logical pixels from the top-left corner of a render target.
struct Location {
  quorvel_render::camera::NormalizedRenderTarget target;
  Vec2 position{0.0f, 0.0f};
  bool operator==(const Location&) const = default;
};

struct PointerLocation {
  // Empty until a move for this pointer has been applied; readers must check it before use.
  std::optional<Location> location;
  bool operator==(const PointerLocation&) const = default;
};

// The buttons held now. Each flag changes on its own button's edges, so holding primary while
// secondary is released leaves primary true.
struct PointerPress {
  bool primary = false;
  bool secondary = false;
  bool middle = false;
  bool is_any_pressed() const { return primary || secondary || middle; }
  bool operator==(const PointerPress&) const = default;
};

struct PointerInteraction {
  // Nearest first.
  std::vector<std::pair<Entity, backend::HitData>> sorted_entities;
};

enum class PointerButton : std::uint8_t { Primary = 0, Secondary = 1, Middle = 2 };
using PickingButton = PointerButton;
// Must be extended together with the enum, since nothing ties the array's length to the
// enumerators.
inline constexpr PointerButton ALL_POINTER_BUTTONS[] = {PointerButton::Primary, PointerButton::Secondary,
                                                        PointerButton::Middle};

enum class PressEdge : std::uint8_t { Down = 0, Up = 1 };

struct PointerInputAction {
  struct Press {
    PressEdge direction = PressEdge::Down;
    PointerButton button = PointerButton::Primary;
    bool operator==(const Press&) const = default;
  };
  // The delta travels with the event for its readers; receive sets the pointer's position from the
  // input's Location and does not add the delta up.
  struct Move {
    Vec2 delta{0.0f, 0.0f};
    bool operator==(const Move&) const = default;
  };
  // Carries no data. PointerInput::receive skips it, so a canceled pointer keeps its last location
  // and buttons as far as that system goes.
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  std::variant<Press, Move, Cancel> value;
  bool operator==(const PointerInputAction&) const = default;
};

struct PointerInput {
  // Names the pointer by id and not by entity, so one input reaches every entity with that id, and
  // an input whose id no entity bears changes nothing.
  PointerId pointer;
  Location location;
  PointerInputAction action;

  // The location is taken by value and moved into the result, so a caller can pass a temporary
  // without an extra copy.
  static PointerInput press(PointerId p, Location l, PressEdge direction, PointerButton button) {
    return {p, std::move(l), {PointerInputAction::Press{direction, button}}};
  }
  static PointerInput move(PointerId p, Location l, Vec2 delta) {
    return {p, std::move(l), {PointerInputAction::Move{delta}}};
  }
  static PointerInput cancel(PointerId p, Location l) { return {p, std::move(l), {PointerInputAction::Cancel{}}}; }

  // Applies this frame's inputs to the pointer entities that bear their ids.
  static void receive(quorvel_ecs::event::EventReader<PointerInput> events,
                      quorvel_ecs::Query<std::tuple<const PointerId&, quorvel_ecs::Mut<PointerLocation>,
                                                    quorvel_ecs::Mut<PointerPress>>>
                          pointers);
};

// A snapshot from the last run of update_pointer_map. A pointer spawned since then is not found,
// and one despawned since then is still returned.
struct PointerMap {
  std::unordered_map<PointerId, Entity, PointerIdHash> entities;
  // Gives an empty optional for an unknown id, and otherwise a copy of the entity, which stays
  // usable after the map is rebuilt.
  std::optional<Entity> get_entity(const PointerId& id) const {
    auto it = entities.find(id);
    if (it == entities.end()) return std::nullopt;
    return it->second;
  }
};

void update_pointer_map(quorvel_ecs::Query<std::tuple<Entity, const PointerId&>> pointers,
                        quorvel_ecs::ResMut<PointerMap> map);

}  // namespace quorvel_picking::pointer

QUORVEL_REFLECT(quorvel_picking::backend::HitData, camera, depth, position, normal);
QUORVEL_REFLECT(quorvel_picking::pointer::PointerId::Mouse);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_picking::pointer::PointerId::Touch, id);
QUORVEL_REFLECT_TUPLE_STRUCT(quorvel_picking::pointer::PointerId::Custom, uuid);
// The names are listed in the order of the variant's alternatives.
QUORVEL_REFLECT_VARIANT_MEMBER(quorvel_picking::pointer::PointerId, value, Mouse, Touch, Custom);
QUORVEL_REFLECT_DEFAULT(quorvel_picking::pointer::PointerId);
QUORVEL_REFLECT(quorvel_picking::pointer::Location, target, position);
QUORVEL_REFLECT(quorvel_picking::pointer::PointerLocation, location);
QUORVEL_REFLECT_DEFAULT(quorvel_picking::pointer::PointerLocation);
QUORVEL_REFLECT(quorvel_picking::pointer::PointerPress, primary, secondary, middle);
QUORVEL_REFLECT_DEFAULT(quorvel_picking::pointer::PointerPress);
QUORVEL_REFLECT(quorvel_picking::pointer::PointerInteraction, sorted_entities);
QUORVEL_REFLECT_DEFAULT(quorvel_picking::pointer::PointerInteraction);
QUORVEL_TYPE(quorvel_picking::pointer::PointerButton);
QUORVEL_TYPE(quorvel_picking::pointer::PointerInput);
QUORVEL_TYPE(quorvel_picking::pointer::PointerMap);
// A static member function is registered with its full name spelled out as the second argument.
QUORVEL_SYSTEM_AS(quorvel_picking::pointer::PointerInput::receive, "quorvel_picking::pointer::PointerInput::receive");
QUORVEL_SYSTEM(quorvel_picking::pointer::update_pointer_map);
