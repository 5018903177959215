#include "quorvel_ecs/entity_cycle.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "quorvel_ecs/world.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_ecs::entity_cycle {

std::vector<Entity> ChainVisits::visit(Entity e) {
  std::optional<size_t> first;
  if (count_ <= kInline) {
    for (size_t i = 0; i < count_; ++i) {
      if (inline_[i] == e) first = i;
    }
  } else if (auto found = index_.find(e.to_bits()); found != index_.end()) {
    first = found->second;
  }
  if (first) {
    std::vector<Entity> cycle;
    for (size_t i = *first; i < count_; ++i) cycle.push_back(at(i));
    return cycle;
  }
  if (count_ < kInline) {
    inline_[count_++] = e;
    return {};
  }
  if (count_ == kInline) {
    for (size_t i = 0; i < kInline; ++i) index_.emplace(inline_[i].to_bits(), i);
  }
  more_.push_back(e);
  index_.emplace(e.to_bits(), count_++);
  return {};
}

void report_cycle(world::WorldId world, std::string_view walk, std::span<const Entity> cycle) {
  if (cycle.empty()) return;
  // Keyed by the world and the set of entities alone: every walk that meets one cycle stops
  // at it, and the user reads of it once.
  std::vector<uint64_t> members;
  for (Entity e : cycle) members.push_back(e.to_bits());
  std::sort(members.begin(), members.end());
  std::string key = std::to_string(world.value);
  for (uint64_t m : members) key += "," + std::to_string(m);
  // Only the keys' hashes are kept, so a long cycle met once holds a few bytes for the
  // process's life; a collision costs at most one warning.
  static std::mutex mutex;
  static std::unordered_set<size_t> reported;
  {
    std::lock_guard lock(mutex);
    if (!reported.insert(std::hash<std::string>{}(key)).second) return;
  }
  constexpr size_t kNamed = 8;
  std::string names;
  for (size_t i = 0; i < cycle.size() && i < kNamed; ++i) names += (i ? ", " : "") + cycle[i].debug_format();
  if (cycle.size() > kNamed) names += " and " + std::to_string(cycle.size() - kNamed) + " more";
  QUORVEL_WARN("quorvel_ecs::entity_cycle", walk, " stopped at a cycle of ", cycle.size(), " entities: ", names,
               "; every walk along these links leaves the cycle out.");
}

}  // namespace quorvel_ecs::entity_cycle
