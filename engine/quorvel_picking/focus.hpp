#pragma once
// Which entities each pointer hovers (merged from every back end's hits, layer by layer), the
// map of the run before, and the interaction state kept on pointers and hovered entities.
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_picking/backend.hpp"
#include "quorvel_picking/pointer.hpp"

namespace quorvel_picking {

// A total order on floats: -0 equals +0, every NaN equals every other and lies below every
// number.
struct FloatOrd {
  float value = 0.0f;
  friend bool operator<(FloatOrd a, FloatOrd b) {
    const bool an = std::isnan(a.value), bn = std::isnan(b.value);
    if (an || bn) return an && !bn;
    return a.value < b.value;
  }
  friend bool operator==(FloatOrd a, FloatOrd b) {
    const bool an = std::isnan(a.value), bn = std::isnan(b.value);
    if (an || bn) return an && bn;
    return a.value == b.value;
  }
};

}  // namespace quorvel_picking

namespace quorvel_picking::focus {

using backend::HitData;
using pointer::PointerId;
using quorvel_ecs::Entity;

using HoverSet = std::unordered_map<Entity, HitData, quorvel_ecs::entity::EntityHash>;
using HoverMapInner = std::unordered_map<PointerId, HoverSet, pointer::PointerIdHash>;

struct HoverMap {
  HoverMapInner map;
};
struct PreviousHoverMap {
  HoverMapInner map;
};

// Per pointer, the hits of this run by layer order, each layer sorted by depth.
struct HitLayers {
  std::unordered_map<PointerId, std::map<FloatOrd, std::vector<std::pair<Entity, HitData>>>, pointer::PointerIdHash>
      layers;
};

void update_focus(quorvel_ecs::Query<const PickingBehavior&> behaviors, quorvel_ecs::Query<const PointerId&> pointers,
                  quorvel_ecs::event::EventReader<backend::PointerHits> hits,
                  quorvel_ecs::event::EventReader<pointer::PointerInput> inputs, quorvel_ecs::Local<HitLayers> layers,
                  quorvel_ecs::ResMut<HoverMap> hover_map, quorvel_ecs::ResMut<PreviousHoverMap> previous_hover_map);

// In rising precedence.
enum class PickingInteraction : std::uint8_t { None = 0, Hovered = 1, Pressed = 2 };

using InteractionPointers = quorvel_ecs::Query<
    std::tuple<const PointerId&, const pointer::PointerPress&, quorvel_ecs::Mut<pointer::PointerInteraction>>>;

void update_interactions(quorvel_ecs::Res<HoverMap> hover_map, quorvel_ecs::Res<PreviousHoverMap> previous_hover_map,
                         quorvel_ecs::Commands commands, InteractionPointers pointers,
                         quorvel_ecs::Query<quorvel_ecs::Mut<PickingInteraction>> interactions);

}  // namespace quorvel_picking::focus

QUORVEL_TYPE(quorvel_picking::FloatOrd);
QUORVEL_TYPE(quorvel_picking::focus::HoverMap);
QUORVEL_TYPE(quorvel_picking::focus::PreviousHoverMap);
QUORVEL_TYPE(quorvel_picking::focus::HitLayers);
QUORVEL_TYPE(quorvel_picking::focus::PickingInteraction);
QUORVEL_SYSTEM(quorvel_picking::focus::update_focus);
QUORVEL_SYSTEM(quorvel_picking::focus::update_interactions);
