/*
 * Hashes and prints pointer ids, applies queued pointer input to the entities that carry those
 * ids, and rebuilds the map from id to entity. The input step uses the id hash to thread each id's
 * presses and moves into a chain of indices, then visits the pointer entities once and replays the
 * matching chain on each. The map is rebuilt separately, from the pointer entities that exist when
 * that system runs.
 */
#include "quorvel_picking/pointer.hpp"

#include <functional>
#include <unordered_map>
#include <vector>

namespace quorvel_picking::pointer {

std::size_t PointerId::hash() const {
  // The variant index seeds the hash, so a touch and a custom id start from different values
  // before their payload is mixed in.
  std::size_t h = std::hash<std::size_t>{}(value.index());
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  if (const auto* t = std::get_if<Touch>(&value)) mix(std::hash<std::uint64_t>{}(t->id));
  if (const auto* c = std::get_if<Custom>(&value)) {
    for (std::uint8_t b : c->uuid.bytes) mix(b);
  }
  return h;
}

std::string PointerId::debug_format() const {
  if (const auto* t = std::get_if<Touch>(&value)) return "Touch(" + std::to_string(t->id) + ")";
  if (const auto* c = std::get_if<Custom>(&value)) return "Custom(" + c->uuid.hyphenated() + ")";
  return "Mouse";
}

void PointerInput::receive(
    quorvel_ecs::event::EventReader<PointerInput> events,
    quorvel_ecs::Query<std::tuple<const PointerId&, quorvel_ecs::Mut<PointerLocation>, quorvel_ecs::Mut<PointerPress>>>
        pointers) {
  // Each id's events are chained in reading order, so one pass over the pointers applies them:
  // the cost follows the pointers and the events, not their product.
  constexpr std::size_t kEnd = std::size_t(-1);
  struct Chain {
    std::size_t first, last;
  };
  std::vector<const PointerInput*> inputs;
  // next[i] is the index of the following input with the same id, or kEnd. For ids A, B, A it ends
  // as {2, kEnd, kEnd}.
  std::vector<std::size_t> next;
  std::unordered_map<PointerId, Chain, PointerIdHash> chains;
  for (const PointerInput& input : events.read()) {
    // A cancel changes neither location nor buttons here, so it opens no chain.
    if (std::holds_alternative<PointerInputAction::Cancel>(input.action.value)) continue;
    const std::size_t at = inputs.size();
    inputs.push_back(&input);
    next.push_back(kEnd);
    auto [chain, inserted] = chains.try_emplace(input.pointer, Chain{at, at});
    if (!inserted) {
      next[chain->second.last] = at;
      chain->second.last = at;
    }
  }
  if (chains.empty()) return;
  for (auto [id, location, buttons] : pointers) {
    // The lookup is made per entity, so two entities with one id both replay the whole chain.
    auto chain = chains.find(id);
    if (chain == chains.end()) continue;
    for (std::size_t at = chain->second.first; at != kEnd; at = next[at]) {
      const PointerInput& input = *inputs[at];
      if (const auto* press = std::get_if<PointerInputAction::Press>(&input.action.value)) {
        const bool down = press->direction == PressEdge::Down;
        // Written even when unchanged: the write is what marks it.
        PointerPress& b = *buttons;
        switch (press->button) {
          case PointerButton::Primary: b.primary = down; break;
          case PointerButton::Secondary: b.secondary = down; break;
          case PointerButton::Middle: b.middle = down; break;
        }
      } else {
        // Only moves get here. A press carries a location too, but it is not applied.
        location->location = input.location;
      }
    }
  }
}

void update_pointer_map(quorvel_ecs::Query<std::tuple<Entity, const PointerId&>> pointers,
                        quorvel_ecs::ResMut<PointerMap> map) {
  PointerMap& m = *map;
  // Clearing first drops ids whose entities are gone. If two entities share an id, the one visited
  // last wins.
  m.entities.clear();
  for (auto [entity, id] : pointers) m.entities.insert_or_assign(id, entity);
}

}  // namespace quorvel_picking::pointer
