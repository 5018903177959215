/*
 * Finds one component of an entity by id and returns its value with pointers to its added and
 * changed ticks. Excluded ids are refused first, then the entity's table row is tried, then the
 * sparse sets.
 */
#include "quorvel_ecs/query/entity_mut_except.hpp"

#include <algorithm>

namespace quorvel_ecs::query::entity_mut_except {

EntityAccessExcept::Located EntityAccessExcept::locate(ComponentId id, std::span<const ComponentId> excluded) const {
  if (std::find(excluded.begin(), excluded.end(), id) != excluded.end()) return {};
  if (storage::table::TableColumn* column = table_->get_column(id)) {
    const size_t row = size_t(row_);
    ComponentTicks& ticks = column->ticks(row);
    return {column->get(row), &ticks.added, &ticks.changed};
  }
  // Not in the table: a sparse-set component, or none.
  const component::ComponentInfo* info = world_->components().try_get_info(id);
  // A table component that this entity's table lacks stops here, without a sparse-set look-up.
  if (!info || info->storage_kind() != StorageKind::SparseSet) return {};
  storage::sparse_set::ComponentSparseSet* set =
      world::detail::WorldInternals::storages(*world_).sparse_sets.get_mut(id);
  if (!set) return {};
  void* value = set->get(entity_);
  if (!value) return {};
  return {value, set->get_added_tick(entity_), set->get_changed_tick(entity_)};
}

}  // namespace quorvel_ecs::query::entity_mut_except
