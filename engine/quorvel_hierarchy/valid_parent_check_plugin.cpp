#include "quorvel_hierarchy/valid_parent_check_plugin.hpp"
#include <algorithm>

#include "quorvel_hierarchy/components.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_hierarchy::valid_parent_check_plugin {

namespace {

void match_new_archetypes(World& world, ValidParentCheckState& state) {
  const auto& archetypes = world.archetypes();
  for (uint32_t id = state.seen_archetypes; id < archetypes.len(); ++id) {
    const auto& a = archetypes[id];
    if (!a.contains(state.component) || !a.contains(state.parent)) continue;
    uint32_t table = a.table_id();
    if (std::find(state.tables.begin(), state.tables.end(), table) == state.tables.end()) {
      state.tables.push_back(table);
    }
  }
  state.seen_archetypes = archetypes.len();
}

}  // namespace

void init_check_state(World& world, ValidParentCheckState& state, ComponentId component) {
  state.component = component;
  state.parent = world.register_component<components::Parent>();
  state.ticks.init(world);
}

void check_valid_parents(World& world, ValidParentCheckState& state, std::string_view short_name, Tick last_run,
                         Tick this_run, NameReader names) {
  match_new_archetypes(world, state);
  bool table_component = world.components().get_info(state.component).storage_kind() == quorvel_ecs::StorageKind::Table;
  for (uint32_t table_id : state.tables) {
    auto& table = world.storages().tables.get(table_id);
    auto& parents = table.column_unchecked(state.parent);
    for (size_t row = 0; row < table.entity_count(); ++row) {
      Entity e = table.entities()[row];
      bool examine = parents.changed_tick(row).is_newer_than(last_run, this_run);
      if (!examine) {
        Tick added = table_component ? table.column_unchecked(state.component).added_tick(row)
                                     : world.get_ticks_by_id(e, state.component)->added;
        examine = added.is_newer_than(last_run, this_run);
      }
      if (!examine) continue;
      Entity parent = static_cast<const components::Parent*>(parents.get(row))->parent;
      auto location = world.get_location(parent);
      if (location && world.archetypes()[location->archetype_id].contains(state.component)) continue;
      if (!state.reported.insert(e).second) continue;
      const std::string* name = names ? names(world, e) : nullptr;
      std::string who = name ? "The " + *name + " entity" : "Entity " + e.to_string();
      QUORVEL_WARN("quorvel_hierarchy::valid_parent_check_plugin", "warning[B0004]: ", who, " with the ", short_name,
                   " component has a parent without ", short_name,
                   ".\nThis will cause inconsistent behaviors! See: ", quorvel_ecs::world::error_page_url("b0004"));
    }
  }
}

}  // namespace quorvel_hierarchy::valid_parent_check_plugin
