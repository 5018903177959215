/*
 * Registers the focus type for reflection, sets up the accessibility resources and exempts the
 * node component from the schedules' conflict reports.
 */
#include "quorvel_a11y/a11y.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_reflect/reflect.hpp"

namespace quorvel_a11y {

namespace {
void register_focus_data(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<Focus>(quorvel_ecs::reflect::component::resource_ops<Focus>());
}
}  // namespace

void AccessibilityPlugin::build(quorvel_app::App& app) {
  app.register_type<Focus>().register_type_with(&register_focus_data);
  // init_resource leaves a value that is already in the world alone, so an app may insert its own
  // before adding the plugin.
  app.init_resource<AccessibilityRequested>();
  app.init_resource<ManageAccessibilityUpdates>();
  app.init_resource<Focus>();
  auto& world = app.world();
  quorvel_app::world_ops::ignore_component_conflicts(world, world.register_component<AccessibilityNode>());
}

}  // namespace quorvel_a11y
