#include "quorvel_pbr/light/plugin.hpp"

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_pbr/bundle.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/directional_cascades.hpp"
#include "quorvel_pbr/light/frusta.hpp"
#include "quorvel_pbr/light/mesh_visibility.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_pbr/render/light.hpp"
#include "quorvel_pbr/render/light/prepare.hpp"
#include "quorvel_pbr/render/light_records.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_pbr/render/light/prepare_lights.hpp"
#include "quorvel_pbr/render/light/shadow_pass.hpp"
#include "quorvel_pbr/render/light/shadow_phase.hpp"
#include "quorvel_pbr/render/node_labels.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_render/render_graph/app.hpp"
#include "quorvel_pbr/render/light/shadow_views.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/visibility/check.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_pbr::light {

void LightPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  using quorvel_ecs::system::make_system;
  using quorvel_render::camera::camera_system::CameraUpdateSystem;
  using quorvel_render::view::visibility::VisibilitySet;
  using quorvel_transform::plugins::TransformPropagate;
  namespace projection = quorvel_render::camera::projection;

  using quorvel_render::render_resource::shader::Shader;
  if (app.world().contains_resource<quorvel_asset::assets::Assets<Shader>>()) {
    namespace records = quorvel_pbr::render::light_records;
    quorvel_render::render_resource::shader::load_internal_shader(
        app, quorvel_render::render_resource::shader::internal_shader_id(records::MESH_VIEW_LIGHTS_SHADER_HANDLE),
        "engine/quorvel_pbr/light/plugin.cpp", "mesh_view_lights.wgsl", records::MESH_VIEW_LIGHTS_WGSL);
  }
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
      .register_type_with(&register_light_type_data);
  app.init_resource<AmbientLight>().init_resource<PointLightShadowMap>().init_resource<DirectionalLightShadowMap>();
  app.add_plugins(quorvel_render::extract_resource::ExtractResourcePlugin<AmbientLight>{});
  app.add_plugins(quorvel_render::extract_resource::ExtractResourcePlugin<ShadowMapsWhenRead>{});
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<ShadowFilteringMethod>{});
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<DirectionalLight>{});
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<PointLight>{});
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<SpotLight>{});
  app.add_plugins(PbrProjectionPlugin<projection::Projection>{});
  app.add_plugins(PbrProjectionPlugin<projection::PerspectiveProjection>{});
  app.add_plugins(PbrProjectionPlugin<projection::OrthographicProjection>{});

  const quorvel_app::main_schedule::PostUpdate post_update;
  app.configure_sets(post_update, SystemSetConfigs(LightSystemSet::UpdateDirectionalLightCascades())
                                      .ambiguous_with(LightSystemSet::UpdateDirectionalLightCascades()));
  app.configure_sets(post_update, SystemSetConfigs(LightSystemSet::CheckLightVisibility())
                                      .ambiguous_with(LightSystemSet::CheckLightVisibility()));
  app.add_systems(
      post_update,
      SystemConfigs::group(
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

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  namespace rl = quorvel_pbr::render::light;
  using quorvel_ecs::observer::runner::Observer;
  render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&rl::extract_lights>()));
  quorvel_ecs::World& render_world = render_app->world();
  render_world.spawn(std::tuple{Observer::make<&rl::add_light_view_entities>()});
  render_world.spawn(std::tuple{Observer::make<&rl::remove_light_view_entities>()});
  render_world.spawn(std::tuple{Observer::make<&rl::extracted_light_removed>()});
  render_world.flush();
  if (!render_world.contains_resource<rl::LightMeta>()) render_world.insert_resource(rl::LightMeta{});
  if (!render_world.contains_resource<rl::ShadowPhases>()) render_world.insert_resource(rl::ShadowPhases{});
  using ShadowDrawFunctions = quorvel_render::render_phase::DrawFunctions<rl::Shadow>;
  if (!render_world.contains_resource<ShadowDrawFunctions>()) render_world.insert_resource(ShadowDrawFunctions{});
  using quorvel_render::RenderSystemSet;
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs(make_system<&rl::prepare_lights>())
          .in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews))
          .after(quorvel_ecs::schedule::function_sets::system_set<
                 &quorvel_render::render_asset::prepare_assets<quorvel_render::texture::gpu_image::GpuImage>>()));

  // A render world without a graph (a bare extraction test) has no passes to order.
  namespace rg = quorvel_render::render_graph;
  const auto* graph = render_world.get_resource<rg::RenderGraph>();
  if (!graph) return;
  using quorvel_core_pipeline::core_3d::labels::Core3d;
  using quorvel_core_pipeline::core_3d::labels::Core3dNodeLabel;
  // Without the 3D sub-graph (a render app of bare extraction tests) the graph warns and drops it.
  const rg::NodeLabel shadow_pass = PbrNodeLabel(PbrNodeLabel::Value::ShadowPass).intern();
  rg::add_render_graph_node<rl::ShadowPassNode>(*render_app, Core3d{}.intern(), shadow_pass);
  rg::add_render_graph_edge(*render_app, Core3d{}.intern(), shadow_pass,
                            quorvel_core_pipeline::core_3d::labels::node_3d(Core3dNodeLabel::Value::StartMainPass));
}

}  // namespace quorvel_pbr::light

namespace quorvel_pbr::light {

void LightPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_pbr::render::light::init_shadow_samplers(render_app->world());
}

}  // namespace quorvel_pbr::light
