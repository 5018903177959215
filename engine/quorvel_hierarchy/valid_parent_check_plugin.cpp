/*
 * Turns one bad parent link into a logged warning, naming the entity by its text or its id.
 */
#include "quorvel_hierarchy/valid_parent_check_plugin.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_hierarchy::valid_parent_check_plugin {

void report_invalid_parent(const World& world, std::unordered_set<Entity, quorvel_ecs::entity::EntityHash>& reported,
                           Entity e, std::string_view short_name, NameReader names) {
  // The insert tests and records in one step; the id stays in the set, so later bad links of that
  // entity are silent too.
  if (!reported.insert(e).second) return;
  const std::string* name = names ? names(world, e) : nullptr;
  std::string who = name ? "The " + *name + " entity" : "Entity " + e.to_string();
  QUORVEL_WARN("quorvel_hierarchy::valid_parent_check_plugin", "warning[B0004]: ", who, " with the ", short_name,
               " component has a parent without ", short_name,
               ".\nThis will cause inconsistent behaviors! See: ", quorvel_ecs::world::error_page_url("b0004"));
}

}  // namespace quorvel_hierarchy::valid_parent_check_plugin
