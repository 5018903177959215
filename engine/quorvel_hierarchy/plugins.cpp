#include "quorvel_hierarchy/plugins.hpp"

#include "quorvel_core/name.hpp"
#include "quorvel_hierarchy/components/children.hpp"
#include "quorvel_hierarchy/components/parent.hpp"
#include "quorvel_hierarchy/events.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_hierarchy {

void HierarchyPlugin::build(quorvel_app::App& app) {
  app.register_type<components::children::Children>().register_type<components::parent::Parent>();
  // Leaves an existing queue, and its registry entry, alone.
  app.add_event<events::HierarchyEvent>();
}

}  // namespace quorvel_hierarchy

namespace quorvel_hierarchy::valid_parent_check_plugin {

const std::string* entity_name(const World& world, Entity entity) {
  const quorvel_core::Name* name = world.get<quorvel_core::Name>(entity);
  if (!name) return nullptr;
  thread_local std::string text;
  text.assign(name->as_str());
  return &text;
}

}  // namespace quorvel_hierarchy::valid_parent_check_plugin
