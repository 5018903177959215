/*
 * Wires animation into the app: build sets up the clip and graph assets with the graph loader,
 * registers the types for reflection and schedules six systems. The registration callbacks add
 * what plain type registration leaves out: component operations, remapping of entity references,
 * and a reader that turns the file form of a graph into a boxed AnimationGraph. The systems form
 * one chain because later ones read what earlier ones wrote in the same frame.
 */
#include "quorvel_animation/plugin.hpp"

#include "quorvel_animation/graph.hpp"
#include "quorvel_animation/graph_file.hpp"
#include "quorvel_animation/systems.hpp"
#include "quorvel_animation/transition.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_mesh/morph.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_animation {

namespace {
// Reflection reads a graph in its file form. Without an asset server a clip named by path has
// no handle to become, so only clips named by id are accepted here.
notation::Result<quorvel_reflect::Box> read_reflected_graph(notation::Reader& reader) {
  auto serialized = graph::read_serialized_animation_graph(reader);
  // A parse error is passed on unchanged, before anything is built from the input.
  if (serialized.is_err()) return notation::Err(serialized.error());
  // This check has to come before the conversion below, whose resolver hands out an empty handle
  // for a path and has no way to report an error. A single clip named by path rejects the whole
  // graph.
  for (const graph::SerializedAnimationGraphNode& node : serialized.value().nodes) {
    if (node.node_type.kind == graph::SerializedAnimationNodeType::Kind::Clip &&
        node.node_type.clip.kind == graph::SerializedAnimationClip::Kind::AssetPath) {
      return notation::Err(reader.custom_error("a clip named by path can only be read by the animation graph loader"));
    }
  }
  AnimationGraph out = graph::deserialize_animation_graph(
      serialized.value(), [](const quorvel_asset::path::AssetPath&) { return graph::Handle<AnimationClip>{}; });
  return quorvel_reflect::reflect_box(std::move(out));
}

void register_graph_reader(quorvel_reflect::TypeRegistry& registry) {
  registry.register_type_data<AnimationGraph>(quorvel_reflect::ReflectDeserialize{&read_reflected_graph});
}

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
  quorvel_asset::reflect::register_reflected_asset<AnimationClip>(app);
  quorvel_asset::reflect::register_reflected_asset<AnimationGraph>(app);
  app.register_type_with(&register_graph_reader);
  // register_type_data goes last, after the types it attaches data to have been registered.
  app.register_type<AnimationPlayer>()
      .register_type<AnimationTarget>()
      .register_type<AnimationTransitions>()
      .register_type<AnimationGraphHandle>()
      .register_type<AnimationNodeIndex>()
      .register_type<ThreadedAnimationGraphs>()
      .register_type_with(&register_type_data);
  // animate_targets takes this resource as a parameter, so it has to exist before the systems run.
  app.init_resource<ThreadedAnimationGraphs>();
  // advance_animations must precede animate_targets and the untargeted events, which read the
  // positions and just_completed flags it sets; in another order they would work on the previous
  // frame's stretch. The whole chain comes before TransformPropagate so that transforms written by
  // curves are propagated in the same frame.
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
