/*
 * Works out which entities each pointer hovers and reflects that in interaction components.
 * update_focus sorts the run's hits into layers per pointer, then walks them from the top until
 * something blocks, filling HoverMap and leaving the former result in PreviousHoverMap.
 * update_interactions reads both maps: the previous one tells it which entities to reset, the
 * current one which to mark. It therefore relies on update_focus having run before it.
 */
#include "quorvel_picking/focus.hpp"

#include <algorithm>
#include <unordered_set>

namespace quorvel_picking::focus {

namespace {
// Smaller depth sorts first. FloatOrd keeps this a valid ordering even when a depth is NaN, which
// plain comparison would not; a NaN depth counts as nearest.
bool nearer_hit(const std::pair<Entity, HitData>& a, const std::pair<Entity, HitData>& b) {
  return FloatOrd{a.second.depth} < FloatOrd{b.second.depth};
}
}  // namespace

void update_focus(quorvel_ecs::Query<const PickingBehavior&> behaviors, quorvel_ecs::Query<const PointerId&> pointers,
                  quorvel_ecs::event::EventReader<backend::PointerHits> hits,
                  quorvel_ecs::event::EventReader<pointer::PointerInput> inputs, quorvel_ecs::Local<HitLayers> layers,
                  quorvel_ecs::ResMut<HoverMap> hover_map, quorvel_ecs::ResMut<PreviousHoverMap> previous_hover_map) {
  HoverMapInner& current = hover_map->map;
  HoverMapInner& previous = previous_hover_map->map;
  // Reset: the last result becomes the previous one, and the one before it is reused.
  std::swap(current, previous);
  // Emptied rather than erased, so the containers for living pointers are reused from run to run.
  for (auto& [id, set] : current) set.clear();
  for (auto& [id, by_order] : layers->layers) by_order.clear();
  {
    std::unordered_set<PointerId, pointer::PointerIdHash> alive;
    for (const PointerId& id : pointers) alive.insert(id);
    auto gone = [&alive](const PointerId& id) { return !alive.contains(id); };
    // Entries of despawned pointers go from the current map and the layers. The previous map is
    // left alone, so their last hover set can still be compared for one run.
    std::erase_if(current, [&](const auto& entry) { return gone(entry.first); });
    std::erase_if(layers->layers, [&](const auto& entry) { return gone(entry.first); });
  }

  // Gathered before the hits are read, because a canceled pointer's hits are dropped for this run
  // and its hover set ends up empty.
  std::unordered_set<PointerId, pointer::PointerIdHash> canceled;
  for (const pointer::PointerInput& input : inputs.read()) {
    if (std::holds_alternative<pointer::PointerInputAction::Cancel>(input.action.value)) canceled.insert(input.pointer);
  }

  for (const backend::PointerHits& event : hits.read()) {
    if (canceled.contains(event.pointer)) continue;
    auto& by_order = layers->layers[event.pointer];
    // Hits from different events with an equal order share one layer and are then sorted together
    // by depth.
    for (const auto& hit : event.hits) by_order[FloatOrd{event.order}].push_back(hit);
  }
  for (auto& [id, by_order] : layers->layers) {
    for (auto& [order, list] : by_order) std::stable_sort(list.begin(), list.end(), nearer_hit);
  }

  for (const PointerId& id : pointers) {
    // Indexing creates the entry, so a living pointer without hits still gets an empty set.
    HoverSet& set = current[id];
    auto found = layers->layers.find(id);
    if (found == layers->layers.end()) continue;
    bool stopped = false;
    // The map is ordered ascending, so walking it backwards visits the highest order first. If a
    // hit at order 1 blocks, order 0 is never looked at.
    for (auto layer = found->second.rbegin(); layer != found->second.rend() && !stopped; ++layer) {
      for (const auto& [entity, hit] : layer->second) {
        auto behavior = behaviors.get(entity);
        if (behavior) {
          const PickingBehavior& b = behavior.value().get();
          // The two flags are independent: an entity can block what lies below without being
          // hovered itself, or be hovered and let the walk go on. An entity met twice keeps the
          // hit met last.
          if (b.is_hoverable) set.insert_or_assign(entity, hit);
          if (b.should_block_lower) {
            stopped = true;
            break;
          }
        } else {
          // Without a PickingBehavior an entity is both hovered and blocking.
          set.insert_or_assign(entity, hit);
          stopped = true;
          break;
        }
      }
    }
  }
}

void update_interactions(quorvel_ecs::Res<HoverMap> hover_map, quorvel_ecs::Res<PreviousHoverMap> previous_hover_map,
                         quorvel_ecs::Commands commands, InteractionPointers pointers,
                         quorvel_ecs::Query<quorvel_ecs::Mut<PickingInteraction>> interactions) {
  // Resets come in a pass of their own, so entities no longer hovered end at None and those still
  // hovered are set again below.
  for (auto [id, press, interaction] : pointers) {
    interaction->sorted_entities.clear();
    auto previous = previous_hover_map->map.find(id);
    if (previous == previous_hover_map->map.end()) continue;
    for (const auto& [entity, hit] : previous->second) {
      if (auto state = interactions.get(entity)) *state.value().get() = PickingInteraction::None;
    }
  }

  // Several pointers may hover one entity, and the strongest state wins: Hovered (1) from one and
  // Pressed (2) from another give Pressed, in either order.
  std::unordered_map<Entity, PickingInteraction, quorvel_ecs::entity::EntityHash> merged;
  for (auto [id, press, interaction] : pointers) {
    auto current = hover_map->map.find(id);
    if (current == hover_map->map.end()) continue;
    // The hover set has no order of its own, so it is copied out and sorted nearest first.
    std::vector<std::pair<Entity, HitData>> sorted(current->second.begin(), current->second.end());
    std::stable_sort(sorted.begin(), sorted.end(), nearer_hit);
    interaction->sorted_entities = std::move(sorted);
    const PickingInteraction value = press.is_any_pressed() ? PickingInteraction::Pressed : PickingInteraction::Hovered;
    for (const auto& [entity, hit] : current->second) {
      auto [it, inserted] = merged.try_emplace(entity, value);
      if (!inserted && std::uint8_t(value) > std::uint8_t(it->second)) it->second = value;
    }
  }

  for (const auto& [entity, value] : merged) {
    if (auto state = interactions.get(entity)) {
      *state.value().get() = value;
    } else if (state.error().kind != quorvel_ecs::world::QueryEntityErrorKind::NoSuchEntity) {
      // The entity exists but the query could not give its component, so one is inserted later. It
      // may be despawned before the command is applied, hence the second check inside.
      commands.queue([entity = entity, value = value](quorvel_ecs::World& world) {
        if (world.contains_entity(entity)) world.entity_mut(entity).insert(std::tuple{value});
      });
    }
  }
}

}  // namespace quorvel_picking::focus
