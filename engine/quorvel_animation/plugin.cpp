#include "quorvel_animation/plugin.hpp"

#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/graph_file.hpp"
#include "quorvel_animation/systems.hpp"
#include "quorvel_animation/transition.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_animation {

namespace {
void register_type_data(quorvel_reflect::TypeRegistry& registry) {
  using quorvel_ecs::reflect::component::component_ops;
  registry.register_type_data<AnimationPlayer>(component_ops<AnimationPlayer>());
  registry.register_type_data<AnimationTarget>(component_ops<AnimationTarget>());
  // A spawned scene's targets point at the spawned player.
  registry.register_type_data<AnimationTarget>(quorvel_ecs::reflect::component::entity_ref_remap_ops());
  registry.register_type_data<AnimationTransitions>(component_ops<AnimationTransitions>());
  registry.register_type_data<AnimationGraphHandle>(component_ops<AnimationGraphHandle>());
}
}  // namespace

void AnimationPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_asset::init_asset<AnimationClip>(app);
  quorvel_asset::init_asset<AnimationGraph>(app);
  quorvel_asset::register_asset_loader(app, quorvel_asset::server::erase_loader(graph::AnimationGraphAssetLoader{}));
  app.register_type<AnimationPlayer>()
      .register_type<AnimationTarget>()
      .register_type<AnimationTransitions>()
      .register_type<AnimationGraphHandle>()
      .register_type_with(&register_type_data);
  app.init_resource<ThreadedAnimationGraphs>();
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs::group(SystemConfigs(make_system<&graph::thread_animation_graphs>()),
                                       SystemConfigs(make_system<&transition::advance_transitions>()),
                                       SystemConfigs(make_system<&advance_animations>()),
                                       // It may write any component of a target, yet never one a
                                       // player query reads: left out of the ambiguity report.
                                       SystemConfigs(make_system<&animate_targets>())
                                           .before(quorvel_mesh::morph::WeightInheritance{})
                                           .ambiguous_with_all(),
                                       SystemConfigs(make_system<&trigger_untargeted_animation_events>()),
                                       SystemConfigs(make_system<&transition::expire_completed_transitions>()))
                      .in_set(Animation{})
                      .before(quorvel_transform::plugins::TransformPropagate{})
                      .chain());
}

}  // namespace quorvel_animation
