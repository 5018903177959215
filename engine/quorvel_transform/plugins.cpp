#include "quorvel_transform/plugins.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_transform/systems.hpp"

namespace quorvel_transform::plugins {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::system::make_system;

namespace {
// Each schedule gets its own instances of both systems. Their queries never share an
// entity, so the pair is left out of the ambiguity report and nothing orders them.
void add_transform_systems(quorvel_app::App& app, const quorvel_ecs::schedule::schedule_label::ScheduleLabel& label) {
  app.configure_sets(label, SystemSetConfigs(PropagateTransformsSet{}).in_set(TransformPropagate{}));
  app.add_systems(label,
                  SystemConfigs::group(
                      SystemConfigs(make_system<&systems::sync_simple_transforms>())
                          .in_set(TransformPropagate{})
                          .ambiguous_with(PropagateTransformsSet{}),
                      SystemConfigs(make_system<&systems::propagate_transforms>()).in_set(PropagateTransformsSet{})));
}
}  // namespace

namespace {
void register_component_ops(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_ecs::reflect::component::component_ops;
  registry.register_type_data<components::transform::Transform>(component_ops<components::transform::Transform>());
  registry.register_type_data<components::global_transform::GlobalTransform>(
      component_ops<components::global_transform::GlobalTransform>());
}
}  // namespace

void TransformPlugin::build(quorvel_app::App& app) {
  app.register_type<components::transform::Transform>();
  // The affine type is reflected as a whole, so the matrix and vector it is made of are named
  // here to be registered with it.
  app.register_type<components::global_transform::GlobalTransform>()
      .register_type<quorvel_math::Mat3A>()
      .register_type<quorvel_math::Vec3A>()
      .register_type_with(&register_component_ops);
  app.add_plugins(quorvel_hierarchy::valid_parent_check_plugin::ValidParentCheckPlugin<
                  components::global_transform::GlobalTransform>{});
  add_transform_systems(app, quorvel_app::PostStartup{});
  add_transform_systems(app, quorvel_app::PostUpdate{});
}

}  // namespace quorvel_transform::plugins
