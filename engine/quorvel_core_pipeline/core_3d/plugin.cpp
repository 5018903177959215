/*
 * Sets up 3D rendering in two halves. The main app gets the reflected types, the skybox and
 * extraction plugins and the MSAA check; the render sub-app gets empty draw-function and phase
 * storage, the systems that work on it, and the graph whose nodes draw from it. The storage is
 * keyed by phase item type, which is how systems and nodes find the same data. Cameras reach the
 * graph through the Core3d label that Camera3d's required render graph carries.
 */
#include "quorvel_core_pipeline/core_3d/plugin.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core_pipeline/core_3d/main_opaque_pass_3d_node.hpp"
#include "quorvel_core_pipeline/core_3d/main_transmissive_pass_3d_node.hpp"
#include "quorvel_core_pipeline/core_3d/main_transparent_pass_3d_node.hpp"
#include "quorvel_core_pipeline/core_3d/systems.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/deferred/node.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/prepass/node.hpp"
#include "quorvel_core_pipeline/prepass/textures.hpp"
#include "quorvel_core_pipeline/render_world.hpp"
#include "quorvel_core_pipeline/skybox/skybox.hpp"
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
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_render/view/released_views.hpp"
#include "quorvel_render/view/view_depth_texture.hpp"

// Names the exact instantiation that build schedules below. The component types must be the same
// and in the same order in both places, since another order makes a different function.
QUORVEL_SYSTEM(quorvel_render::view::released_views::release_former_view_components<
               quorvel_render::view::ViewDepthTexture, quorvel_core_pipeline::prepass::ViewPrepassTextures,
               quorvel_core_pipeline::core_3d::ViewTransmissionTexture>);

namespace quorvel_core_pipeline::core_3d::plugin {

namespace {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_render::render_graph::ViewNodeRunner;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::render_phase::ViewSortedRenderPhases;
using Set = quorvel_render::RenderSystemSet;

// The type is registered first, so that the component operations have an entry to attach to. Those
// operations let reflection code handle Camera3d as a component and not just as a value.
void camera_3d_type_data(quorvel_reflect::TypeRegistry& registry) {
  quorvel_reflect::register_type_into<Camera3d>(registry);
  registry.register_type_data<Camera3d>(quorvel_ecs::reflect::component::component_ops<Camera3d>());
}

}  // namespace

// The main-app half runs in every case; everything after the sub-app lookup applies to the render
// world only.
void Core3dPlugin::build(quorvel_app::App& app) {
  app.register_type_with(&camera_3d_type_data).register_type<ScreenSpaceTransmissionQuality>();
  app.add_plugins(skybox::SkyboxPlugin{});
  app.add_plugins(quorvel_render::ExtractComponentPlugin<Camera3d>{});
  app.add_systems(quorvel_app::main_schedule::PostUpdate{}, SystemConfigs(make_system<&prepass::check_msaa>()));

  // An app can lack a render sub-app. Camera3d is then still registered and usable in the main
  // world, but no phases, systems or graph are set up.
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;

  // Each of the eight phase item types, for the main, prepass and deferred passes, gets its own
  // draw-function registry here and its own per-view phase storage below. A new phase type needs
  // both.
  render_world::init_empty<DrawFunctions<Opaque3d>>(*render_app);
  render_world::init_empty<DrawFunctions<AlphaMask3d>>(*render_app);
  render_world::init_empty<DrawFunctions<Transmissive3d>>(*render_app);
  render_world::init_empty<DrawFunctions<Transparent3d>>(*render_app);
  render_world::init_empty<DrawFunctions<prepass::Opaque3dPrepass>>(*render_app);
  render_world::init_empty<DrawFunctions<prepass::AlphaMask3dPrepass>>(*render_app);
  render_world::init_empty<DrawFunctions<deferred::Opaque3dDeferred>>(*render_app);
  render_world::init_empty<DrawFunctions<deferred::AlphaMask3dDeferred>>(*render_app);
  // Six of the types are binned: their items are grouped by key, and no sort system is scheduled
  // for them below.
  render_world::init_empty<ViewBinnedRenderPhases<Opaque3d>>(*render_app);
  render_world::init_empty<ViewBinnedRenderPhases<AlphaMask3d>>(*render_app);
  render_world::init_empty<ViewBinnedRenderPhases<prepass::Opaque3dPrepass>>(*render_app);
  render_world::init_empty<ViewBinnedRenderPhases<prepass::AlphaMask3dPrepass>>(*render_app);
  render_world::init_empty<ViewBinnedRenderPhases<deferred::Opaque3dDeferred>>(*render_app);
  render_world::init_empty<ViewBinnedRenderPhases<deferred::AlphaMask3dDeferred>>(*render_app);
  // These two are sorted because their result depends on drawing order: transmissive items sample
  // what earlier steps drew, and transparent ones blend over what lies behind.
  render_world::init_empty<ViewSortedRenderPhases<Transmissive3d>>(*render_app);
  render_world::init_empty<ViewSortedRenderPhases<Transparent3d>>(*render_app);
  // Read by MainOpaquePass3dNode on each run, so a changed value applies from the next pass on.
  render_world::init_empty<OpaqueRasterChunk>(*render_app);

  // This extraction system and the next are added by separate calls, with no order declared
  // between them here.
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&extract_core_3d_camera_phases>()));
  render_app->add_systems(quorvel_render::ExtractSchedule{},
                          SystemConfigs(make_system<&extract_camera_prepass_phase>()));
  namespace sort = quorvel_render::render_phase::sort;
  // Each system is placed by its render set: sorting in PhaseSort, texture preparation in
  // PrepareResources, release in Cleanup. The transmissive and transparent nodes draw items by
  // index range and do not sort again, so they depend on the two sort systems having run.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&sort::sort_phase_system<Transmissive3d>>()).in_set(Set(Set::Value::PhaseSort)),
          SystemConfigs(make_system<&sort::sort_phase_system<Transparent3d>>()).in_set(Set(Set::Value::PhaseSort)),
          SystemConfigs(make_system<&prepare_core_3d_depth_textures>()).in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&prepare_core_3d_transmission_textures>())
              .in_set(Set(Set::Value::PrepareResources)),
          SystemConfigs(make_system<&prepass::prepare_prepass_textures>()).in_set(Set(Set::Value::PrepareResources)),
          // What a camera made inactive, or whose target went, still holds of its view textures.
          SystemConfigs(
              make_system<&quorvel_render::view::released_views::release_former_view_components<
                  quorvel_render::view::ViewDepthTexture, prepass::ViewPrepassTextures, ViewTransmissionTexture>>())
              .in_set(Set(Set::Value::Cleanup))));

  namespace rg = quorvel_render::render_graph;
  // Interned once and reused for each node and edge below. The sub-graph is added before its
  // nodes, and the nodes before the edges that name them.
  const rg::SubGraphLabel graph = Core3d{}.intern();
  rg::app::add_render_sub_graph(*render_app, graph);
  // ViewNodeRunner adapts nodes that declare a ViewQuery, such as the main pass nodes, by fetching
  // the view's components for their run method.
  rg::app::add_render_graph_node<ViewNodeRunner<prepass::PrepassNode>>(*render_app, graph, node_3d(Node3d::Prepass));
  rg::app::add_render_graph_node<ViewNodeRunner<deferred::DeferredGBufferPrepassNode>>(
      *render_app, graph, node_3d(Node3d::DeferredPrepass));
  rg::app::add_render_graph_node<ViewNodeRunner<deferred::copy_lighting_id::CopyDeferredLightingIdNode>>(
      *render_app, graph, node_3d(Node3d::CopyDeferredLightingId));
  // Empty nodes draw nothing; they are fixed points in the order, which other features can place
  // their passes before or after without knowing the neighbouring nodes.
  rg::app::add_render_graph_node<rg::EmptyNode>(*render_app, graph, node_3d(Node3d::EndPrepasses));
  rg::app::add_render_graph_node<rg::EmptyNode>(*render_app, graph, node_3d(Node3d::StartMainPass));
  rg::app::add_render_graph_node<ViewNodeRunner<MainOpaquePass3dNode>>(*render_app, graph,
                                                                       node_3d(Node3d::MainOpaquePass));
  rg::app::add_render_graph_node<ViewNodeRunner<MainTransmissivePass3dNode>>(*render_app, graph,
                                                                             node_3d(Node3d::MainTransmissivePass));
  rg::app::add_render_graph_node<ViewNodeRunner<MainTransparentPass3dNode>>(*render_app, graph,
                                                                            node_3d(Node3d::MainTransparentPass));
  // Together with EndMainPassPostProcessing this brackets the stretch in which post-processing
  // passes can be inserted around tonemapping.
  rg::app::add_render_graph_node<rg::EmptyNode>(*render_app, graph, node_3d(Node3d::EndMainPass));
  // Left out of the chain: the depth-of-field plugin puts it between bloom and tonemapping.
  rg::app::add_render_graph_node<ViewNodeRunner<dof::DepthOfFieldNode>>(*render_app, graph,
                                                                        node_3d(Node3d::DepthOfField));
  // Added directly, without ViewNodeRunner, as is the upscaling node below.
  rg::app::add_render_graph_node<tonemapping::TonemappingNode>(*render_app, graph, node_3d(Node3d::Tonemapping));
  rg::app::add_render_graph_node<rg::EmptyNode>(*render_app, graph, node_3d(Node3d::EndMainPassPostProcessing));
  rg::app::add_render_graph_node<upscaling::UpscalingNode>(*render_app, graph, node_3d(Node3d::Upscaling));
  // Links the twelve labels one after another, so Prepass runs first and Upscaling last. Opaque
  // comes before transmissive so that the colour copied for transmission already holds the opaque
  // scene; transparent comes after, so its items do not appear in that copy. The order also
  // decides which pass is the first to use an attachment and so performs its clear.
  rg::app::add_render_graph_edges(
      *render_app, graph,
      {node_3d(Node3d::Prepass), node_3d(Node3d::DeferredPrepass), node_3d(Node3d::CopyDeferredLightingId),
       node_3d(Node3d::EndPrepasses), node_3d(Node3d::StartMainPass), node_3d(Node3d::MainOpaquePass),
       node_3d(Node3d::MainTransmissivePass), node_3d(Node3d::MainTransparentPass), node_3d(Node3d::EndMainPass),
       node_3d(Node3d::Tonemapping), node_3d(Node3d::EndMainPassPostProcessing), node_3d(Node3d::Upscaling)});
}

}  // namespace quorvel_core_pipeline::core_3d::plugin
