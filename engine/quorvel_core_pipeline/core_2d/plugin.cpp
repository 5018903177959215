/*
 * Wires the 2D pipeline into the app. The main app gets the camera's reflection and extraction;
 * the render app gets the phase stores, the systems that fill and sort them, and the sub-graph
 * that draws them. In a frame, extraction resets each active view's phases, the sort and
 * depth-texture systems run in their render sets, and the graph then goes from the main passes
 * through tonemapping to upscaling. The phase stores are the state shared by all of these steps.
 */
#include "quorvel_core_pipeline/core_2d/plugin.hpp"

#include "quorvel_core_pipeline/core_2d/draw_bounds.hpp"
#include "quorvel_core_pipeline/core_2d/main_pass_2d_nodes.hpp"
#include "quorvel_core_pipeline/core_2d/systems.hpp"
#include "quorvel_core_pipeline/idle_view.hpp"
#include "quorvel_core_pipeline/phase_pass.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_core_pipeline/tonemapping/node.hpp"
#include "quorvel_core_pipeline/upscaling/node.hpp"
#include "quorvel_ecs/reflect/component_ops.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_phase/sort.hpp"


namespace quorvel_core_pipeline::core_2d::plugin {

namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_render::render_graph::ViewNodeRunner;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;
using Set = quorvel_render::RenderSystemSet;

// Registers the type first, so the component operations have a registration to attach to.
void camera_2d_type_data(quorvel_reflect::TypeRegistry& registry) {
  quorvel_reflect::register_type_into<Camera2d>(registry);
  registry.register_type_data<Camera2d>(quorvel_ecs::reflect::component::component_ops<Camera2d>());
}

// A view whose phases are missing counts as drawing: it is not one the extraction set up.
bool phases_draw(const quorvel_ecs::World& world, quorvel_ecs::Entity view) {
  const auto* opaque = phase_pass::view_binned_phase<Opaque2d>(world, view);
  const auto* alpha_mask = phase_pass::view_binned_phase<AlphaMask2d>(world, view);
  const auto* transparent = phase_pass::view_sorted_phase<Transparent2d>(world, view);
  // The null tests come first because the emptiness tests dereference the same pointers.
  return !opaque || !alpha_mask || !transparent || !opaque->is_empty() || !alpha_mask->is_empty() ||
         !transparent->items.empty();
}

}  // namespace

void Core2dPlugin::build(quorvel_app::App& app) {
  app.register_type_with(&camera_2d_type_data);
  app.add_plugins(quorvel_render::ExtractComponentPlugin<Camera2d>{});

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render app the camera type is still registered, but nothing below is set up.
  if (!render_app) return;

  // The extraction system takes the three phase stores as `ResMut`, so they have to exist before
  // it first runs.
  render_world::init_empty<DrawFunctions<Opaque2d>>(*render_app);
  render_world::init_empty<DrawFunctions<AlphaMask2d>>(*render_app);
  render_world::init_empty<DrawFunctions<Transparent2d>>(*render_app);
  render_world::init_empty<ViewSortedRenderPhases<Transparent2d>>(*render_app);
  render_world::init_empty<ViewBinnedRenderPhases<Opaque2d>>(*render_app);
  render_world::init_empty<ViewBinnedRenderPhases<AlphaMask2d>>(*render_app);
  // Files both callbacks under this sub-graph's label: one tells whether a view draws anything,
  // the other within which rectangle.
  idle_view::add_draw_check(render_app->world(), Core2d{}.intern(), &phases_draw, &draw_bounds::phases_bounds);

  // Extraction clears the phases of every active view, so items for a frame must be queued after
  // it; anything added earlier would be lost.
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&extract_core_2d_camera_phases>()));
  namespace sort = quorvel_render::render_phase::sort;
  // Only the transparent phase has a sort step here, since its node draws the items in stored
  // order from first to last. The depth textures must be ready before the graph runs, as both main
  // pass nodes query for them.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&sort::sort_phase_system<Transparent2d>>()).in_set(Set(Set::Value::PhaseSort)),
          SystemConfigs(make_system<&prepare_core_2d_depth_textures>()).in_set(Set(Set::Value::PrepareResources))));

  namespace rg = quorvel_render::render_graph;
  const rg::SubGraphLabel graph = Core2d{}.intern();
  // The sub-graph has to exist before nodes are added to it, and the nodes before the edges that
  // name them.
  rg::add_render_sub_graph(*render_app, graph);
  // An `EmptyNode` does no work; the three added here are fixed points that other passes can be
  // ordered against.
  rg::add_render_graph_node<rg::EmptyNode>(*render_app, graph, node_2d(Node2d::StartMainPass));
  rg::add_render_graph_node<ViewNodeRunner<MainOpaquePass2dNode>>(*render_app, graph, node_2d(Node2d::MainOpaquePass));
  rg::add_render_graph_node<ViewNodeRunner<MainTransparentPass2dNode>>(*render_app, graph,
                                                                       node_2d(Node2d::MainTransparentPass));
  rg::add_render_graph_node<rg::EmptyNode>(*render_app, graph, node_2d(Node2d::EndMainPass));
  rg::add_render_graph_node<tonemapping::TonemappingNode>(*render_app, graph, node_2d(Node2d::Tonemapping));
  rg::add_render_graph_node<rg::EmptyNode>(*render_app, graph, node_2d(Node2d::EndMainPassPostProcessing));
  rg::add_render_graph_node<upscaling::UpscalingNode>(*render_app, graph, node_2d(Node2d::Upscaling));
  // Links each label to the next, so the seven labels give six edges. Opaque before transparent
  // matters beyond draw order, because it also decides which pass clears the attachments.
  rg::add_render_graph_edges(
      *render_app, graph,
      {node_2d(Node2d::StartMainPass), node_2d(Node2d::MainOpaquePass), node_2d(Node2d::MainTransparentPass),
       node_2d(Node2d::EndMainPass), node_2d(Node2d::Tonemapping), node_2d(Node2d::EndMainPassPostProcessing),
       node_2d(Node2d::Upscaling)});
}

}  // namespace quorvel_core_pipeline::core_2d::plugin
