/*
 * Keeps what the transform systems know of a world's tables up to date between runs, so that later
 * scans need not test old archetypes again. Both caches only grow: each update resumes where the
 * last stopped, which relies on archetypes and tables being appended without renumbering.
 */
#include "quorvel_transform/detail/world_scan.hpp"

#include "quorvel_hierarchy/components.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_transform::detail {

void TransformIds::init(World& world) {
  transform = world.register_component<components::Transform>();
  global = world.register_component<components::GlobalTransform>();
  parent = world.register_component<quorvel_hierarchy::components::Parent>();
  children = world.register_component<quorvel_hierarchy::components::Children>();
}

void TableMatcher::update(const World& world) {
  const auto& archetypes = world.archetypes();
  for (uint32_t id = seen_; id < archetypes.len(); ++id) {
    const auto& a = archetypes[id];
    bool ok = std::all_of(with_.begin(), with_.end(), [&](ComponentId c) { return a.contains(c); }) &&
              std::none_of(without_.begin(), without_.end(), [&](ComponentId c) { return a.contains(c); });
    // Several archetypes can share a table, so a repeated id is dropped here, or its rows would be
    // visited twice: matches on tables 4, 4, 7 leave 4, 7.
    if (ok && std::find(tables_.begin(), tables_.end(), a.table_id()) == tables_.end()) {
      tables_.push_back(a.table_id());
    }
  }
  seen_ = archetypes.len();
}

void ColumnCache::update(World& world, const TransformIds& ids) {
  auto& tables = world.storages().tables;
  // The length doubles as the next table id, which keeps entry i for table i: with 3 cached of 5,
  // ids 3 and 4 follow.
  for (size_t id = tables_.size(); id < tables.len(); ++id) {
    auto& table = tables.get(uint32_t(id));
    tables_.push_back(TableColumns{table.get_column(ids.transform), table.get_column(ids.global),
                                   table.get_column(ids.parent), table.get_column(ids.children)});
  }
}

void check_world(const World& world, quorvel_ecs::world::WorldId state_world) {
  if (world.id() == state_world) return;
  quorvel_utils::panic("Encountered a mismatched World. This QueryState was created from " +
                       state_world.debug_format() + ", but a method was called using " + world.id().debug_format() +
                       ".");
}

}  // namespace quorvel_transform::detail
