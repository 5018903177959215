#include "quorvel_a11y/a11y.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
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
  app.init_resource<AccessibilityRequested>();
  app.init_resource<ManageAccessibilityUpdates>();
  app.init_resource<Focus>();
  auto& world = app.world();
  using quorvel_ecs::schedule::schedule::Schedules;
  Schedules schedules = world.remove_resource<Schedules>().value_or(Schedules{});
  schedules.ignore_component_conflicts(world.register_component<AccessibilityNode>());
  world.insert_resource(std::move(schedules));
}

}  // namespace quorvel_a11y
