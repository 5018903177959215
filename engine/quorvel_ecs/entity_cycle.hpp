#pragma once
// Walks along an entity link (a parent, an event's traversal) that a cycle can close on itself:
// what the walk has reached, to find where it comes back, and the one warning for each cycle.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvel_ecs/entity.hpp"

namespace quorvel_ecs::world {
struct WorldId;
}

namespace quorvel_ecs::entity_cycle {

// The entities of one walk, in the order reached. The first few are searched in place so an
// ordinary short walk allocates nothing; past them an index keeps each step constant.
class ChainVisits {
 public:
  // Records `e`. When it was reached before, returns the entities from there on (the cycle),
  // in walk order, and records nothing.
  std::vector<Entity> visit(Entity e);
  size_t size() const { return count_; }

 private:
  static constexpr size_t kInline = 16;
  Entity at(size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

  std::array<Entity, kInline> inline_{};
  std::vector<Entity> more_;
  std::unordered_map<uint64_t, size_t> index_;  // filled once the walk outgrows the inline part
  size_t count_ = 0;
};

// Warns that `walk` met a cycle of `cycle` (in link order) and stopped there: once per world
// and set of entities, so a cycle met every frame, or by several walks, is reported once. The
// first eight entities are named. Thread-safe.
void report_cycle(world::WorldId world, std::string_view walk, std::span<const Entity> cycle);

}  // namespace quorvel_ecs::entity_cycle
