/*
 * Wires lights, clusters and shadows into the app: shader modules, reflected types and resources,
 * the main-world systems, and the render-world systems, observers and shadow pass. In the main
 * world, order comes from system sets and explicit after constraints, leading from transforms and
 * cameras through clusters, cascades and frusta to the mesh lists of each light. The render world
 * then extracts lights and clusters, prepares them, and draws shadow maps in a graph node placed
 * ahead of the main 3D pass. Resources that need the render device are made in a separate step,
 * which must run once that device exists.
 */
#include "quorvel_pbr/light/plugin.hpp"

#include <memory>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/cluster/shaders.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/directional_cascades.hpp"
#include "quorvel_pbr/light/frusta.hpp"
#include "quorvel_pbr/light/mesh_visibility.hpp"
#include "quorvel_pbr/render/light.hpp"
#include "quorvel_pbr/render/light/prepare.hpp"
#include "quorvel_pbr/render/light/prepare_lights.hpp"
#include "quorvel_pbr/render/light/shadow_pass.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_transform/plugins.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_pbr/render/mesh_view_bind_group.hpp"
#include "quorvel_pbr/ssao/resources.hpp"
#include "quorvel_render/view/released_views.hpp"

// Names the same instantiation that add_render_light_systems puts in the Cleanup set. The type
// lists must agree in content and order, because a different list is a different function.
QUORVEL_SYSTEM(quorvel_render::view::released_views::release_former_view_components<
               quorvel_pbr::render::mesh_view_bind_group::MeshViewBindGroup,
               quorvel_pbr::render::light::ViewShadowBindings, quorvel_pbr::cluster::buffers::ViewClusterBindings,
               quorvel_pbr::ssao::ScreenSpaceAmbientOcclusionResources, quorvel_pbr::ssao::SsaoBindGroups>);

namespace quorvel_pbr::light {

using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::config::SystemSetConfigs;
using quorvel_ecs::system::make_system;

void register_light_shaders(quorvel_app::App& app) {
  namespace shader = quorvel_render::render_resource::shader;
  // An app without shader assets, such as one that does not render, has nowhere to put the
  // modules, so this leaves without an error.
  if (!app.world().contains_resource<quorvel_asset::assets::Assets<shader::Shader>>()) return;
  namespace records = quorvel_pbr::render::light_records;
  shader::load_internal_shader(app, shader::internal_shader_id(records::MESH_VIEW_LIGHTS_SHADER_HANDLE),
                               "engine/quorvel_pbr/light/plugin.cpp", "mesh_view_lights.wgsl",
                               records::MESH_VIEW_LIGHTS_WGSL);
  // The id comes from the handle constant, so code that refers to this module must use the same
  // constant to reach it.
  shader::load_internal_shader(app, shader::internal_shader_id(cluster::shaders::CLUSTERED_FORWARD_SHADER_HANDLE),
                               "engine/quorvel_pbr/cluster/shaders.hpp", "clustered_forward.wgsl",
                               cluster::shaders::CLUSTERED_FORWARD_WGSL);
}

void register_light_types(quorvel_app::App& app) {
  app.register_type<PointLight>()
      .register_type<SpotLight>()
      .register_type<DirectionalLight>()
      .register_type<AmbientLight>()
      .register_type<PointLightShadowMap>()
      .register_type<DirectionalLightShadowMap>()
      .register_type<NotShadowCaster>()
      .register_type<NotShadowReceiver>()
      .register_type<ShadowFilteringMethod>()
      .register_type<CascadeShadowConfig>()
      .register_type<Cascades>()
      .register_type<bundle::CascadesVisibleEntities>()
      .register_type<bundle::VisibleMeshEntities>()
      .register_type<bundle::CubemapVisibleEntities>()
      .register_type<cluster::ClusterConfig>()
      .register_type<cluster::ClusterZConfig>()
      .register_type<cluster::ClusterFarZMode>()
      .register_type_with(&register_light_type_data);
  // Default values go in only where the app has not already inserted its own, so shadow-map sizes
  // or ambient light set beforehand survive.
  app.init_resource<AmbientLight>()
      .init_resource<cluster::GlobalVisibleClusterableObjects>()
      .init_resource<DirectionalLightShadowMap>()
      .init_resource<PointLightShadowMap>();
}

// Members of the groups below have no order from their position in the list; only chain and the
// after constraints give one. A new system that reads frusta, clusters or visible-mesh lists
// therefore needs its own constraint.
void add_light_systems(quorvel_app::App& app) {
  using quorvel_render::camera::camera_system::CameraUpdateSystem;
  using quorvel_render::view::visibility::VisibilitySet;
  using quorvel_transform::plugins::TransformPropagate;
  const quorvel_app::main_schedule::PostUpdate post_update;
  // Chained so that cluster components added to a view are there before objects are assigned to
  // them.
  app.configure_sets(post_update, SystemSetConfigs::group(SystemSetConfigs(LightSystemSet::AddClusters()),
                                                          SystemSetConfigs(LightSystemSet::AssignLightsToClusters()))
                                      .chain());
  // Naming the set as ambiguous with itself declares that its systems may run in either order
  // relative to each other, even where their data access overlaps.
  app.configure_sets(post_update, SystemSetConfigs(LightSystemSet::UpdateDirectionalLightCascades())
                                      .ambiguous_with(LightSystemSet::UpdateDirectionalLightCascades()));
  // The directional and the point and spot mesh checks share this set, and neither needs the
  // other's result: they fill the lists of different lights.
  app.configure_sets(post_update, SystemSetConfigs(LightSystemSet::CheckLightVisibility())
                                      .ambiguous_with(LightSystemSet::CheckLightVisibility()));
  // Each step waits for what it reads. Cluster assignment follows the visibility check, and point
  // and spot frusta follow assignment. Directional frusta follow the cascade set. The two mesh
  // checks come last, since they read the frusta, the clusters' object lists and the lights'
  // ViewVisibility; run earlier, they would cull against the previous frame's frusta.
  app.add_systems(
      post_update,
      SystemConfigs::group(
          SystemConfigs(make_system<&cluster::add_clusters>())
              .in_set(LightSystemSet::AddClusters())
              .after(CameraUpdateSystem{}),
          SystemConfigs(make_system<&cluster::assign::assign_objects_to_clusters>())
              .in_set(LightSystemSet::AssignLightsToClusters())
              .after(TransformPropagate{})
              .after(VisibilitySet::CheckVisibility())
              .after(CameraUpdateSystem{}),
          SystemConfigs(make_system<&clear_directional_light_cascades>())
              .in_set(LightSystemSet::UpdateDirectionalLightCascades())
              .after(TransformPropagate{})
              .after(CameraUpdateSystem{}),
          SystemConfigs(make_system<&update_directional_light_frusta>())
              .in_set(LightSystemSet::UpdateLightFrusta())
              .after(VisibilitySet::CheckVisibility())
              .after(TransformPropagate{})
              .after(LightSystemSet::UpdateDirectionalLightCascades()),
          SystemConfigs(make_system<&update_point_light_frusta>())
              .in_set(LightSystemSet::UpdateLightFrusta())
              .after(TransformPropagate{})
              .after(LightSystemSet::AssignLightsToClusters()),
          SystemConfigs(make_system<&update_spot_light_frusta>())
              .in_set(LightSystemSet::UpdateLightFrusta())
              .after(TransformPropagate{})
              .after(LightSystemSet::AssignLightsToClusters())
              .ambiguous_with(quorvel_ecs::schedule::function_sets::system_set<&update_directional_light_frusta>()),
          SystemConfigs(make_system<&quorvel_render::view::visibility::check_visibility<LightFilter>>())
              .in_set(VisibilitySet::CheckVisibility()),
          SystemConfigs::group(SystemConfigs(make_system<&check_dir_light_mesh_visibility>()),
                               SystemConfigs(make_system<&check_point_light_mesh_visibility>()))
              .in_set(LightSystemSet::CheckLightVisibility())
              .after(VisibilitySet::CalculateBounds())
              .after(TransformPropagate{})
              .after(LightSystemSet::UpdateLightFrusta())
              .after(VisibilitySet::CheckVisibility())));
}

// Meant to be called once per render app: the resources below are guarded against a second
// insertion, but the observers are spawned on every call. The core 3D sub-graph must already
// exist.
void add_render_light_systems(quorvel_app::SubApp& render_app) {
  namespace rl = quorvel_pbr::render::light;
  using quorvel_ecs::observer::runner::Observer;
  using quorvel_render::RenderSystemSet;
  // The three extractions have no order among themselves.
  render_app.add_systems(
      quorvel_render::ExtractSchedule{},
      SystemConfigs::group(
          SystemConfigs(make_system<&cluster::extract_clusters>()), SystemConfigs(make_system<&rl::extract_lights>()),
          SystemConfigs(make_system<&quorvel_render::extract_resource::extract_resource<ShadowMapsWhenRead>>())));
  // Sets place these within the frame: views first, then cluster buffers, then cleanup. Light
  // preparation also waits for GpuImage assets within its own stretch of the frame, so that images
  // loaded this frame are ready when it runs.
  render_app.add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(
          SystemConfigs(make_system<&rl::prepare_lights>())
              .in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews))
              .after(quorvel_ecs::schedule::function_sets::system_set<
                     &quorvel_render::render_asset::prepare_assets<quorvel_render::texture::gpu_image::GpuImage>>()),
          SystemConfigs(make_system<&cluster::buffers::prepare_clusters>())
              .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)),
          // What a camera made inactive, or whose target went, still holds of its shadow maps,
          // clusters and occlusion textures.
          SystemConfigs(make_system<&quorvel_render::view::released_views::release_former_view_components<
                            render::mesh_view_bind_group::MeshViewBindGroup, rl::ViewShadowBindings,
                            cluster::buffers::ViewClusterBindings, ssao::ScreenSpaceAmbientOcclusionResources,
                            ssao::SsaoBindGroups>>())
              .in_set(RenderSystemSet(RenderSystemSet::Value::Cleanup))));
  quorvel_ecs::World& render_world = render_app.world();
  // A resource already present is kept, with whatever it holds, instead of being reset.
  if (!render_world.contains_resource<rl::LightMeta>()) render_world.insert_resource(rl::LightMeta{});
  if (!render_world.contains_resource<rl::ShadowPhases>()) render_world.insert_resource(rl::ShadowPhases{});
  // Observers live as entities of the render world, so these react to events there and not to
  // changes in the main world.
  render_world.spawn(std::tuple{Observer::make<&rl::add_light_view_entities>()});
  render_world.spawn(std::tuple{Observer::make<&rl::remove_light_view_entities>()});
  render_world.spawn(std::tuple{Observer::make<&rl::extracted_light_removed>()});
  // Applies whatever the spawns left queued before the graph pointer is taken below, so that work
  // does not run while the pointer is held.
  render_world.flush();

  namespace rg = quorvel_render::render_graph;
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  auto node = std::make_unique<rl::ShadowPassNode>();
  auto* graph = render_world.get_resource_mut<rg::RenderGraph>();
  // Both lookups stop with a panic, because without the graph or its 3D part the shadow pass would
  // have nowhere to run and shadows would be missing without a word.
  if (!graph) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<rg::RenderGraph>());
  rg::RenderGraph* core_3d = graph->sub_graph_mut(Core3d{}.intern());
  if (!core_3d) quorvel_utils::panic(quorvel_utils::unwrap_none_text());
  const rg::NodeLabel shadow_pass = PbrNodeLabel(PbrNodeLabel::Value::ShadowPass).intern();
  // Ownership of the node passes to the sub-graph here, so node is empty afterwards. The node goes
  // in before the edge that names it.
  core_3d->add_node(shadow_pass, std::move(node));
  // Runs the shadow pass before the main pass starts, so the shadow maps are drawn by the time lit
  // surfaces sample them.
  core_3d->add_node_edge(shadow_pass,
                         quorvel_core_pipeline::core_3d::labels::node_3d(Core3dNodeLabel::Value::StartMainPass));
}

void init_render_light_resources(quorvel_ecs::World& render_world) {
  using quorvel_render::renderer::RenderDevice;
  // Looked up before anything is created, so a missing device stops the call with no resource half
  // set up.
  const auto* device = render_world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  quorvel_pbr::render::light::init_shadow_samplers(render_world);
  // Built from the device's limits, which is why this waits for the device instead of happening
  // along with the other resources.
  if (!render_world.contains_resource<cluster::GlobalClusterableObjectMeta>()) {
    render_world.insert_resource(cluster::GlobalClusterableObjectMeta::from_limits(device->limits()));
  }
}

}  // namespace quorvel_pbr::light
