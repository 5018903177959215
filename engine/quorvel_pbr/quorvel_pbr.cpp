/*
 * Assembles the physically based renderer on an app. The build step registers shaders and
 * reflected types first, then adds the plugins in a fixed order, then the light systems, and
 * finish creates the light resources in the render world. The public switches of the plugin are
 * read during build, so they must be set before it is added. Work for the render world is done
 * only when the app has a render sub-app; the rest of the registration happens either way.
 */
#include "quorvel_pbr/quorvel_pbr.hpp"

#include "quorvel_asset/reflect.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_pbr/deferred/deferred_lighting.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_pbr/light/directional_cascades.hpp"
#include "quorvel_pbr/light/plugin.hpp"
#include "quorvel_pbr/light_probe/light_probe.hpp"
#include "quorvel_pbr/lightmap/lightmap.hpp"
#include "quorvel_pbr/light_probe/shaders.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/prepass/shaders.hpp"
#include "quorvel_pbr/render/fog.hpp"
#include "quorvel_pbr/render/mesh.hpp"
#include "quorvel_pbr/render/shader_library.hpp"
#include "quorvel_pbr/ssao/ssao.hpp"
#include "quorvel_pbr/ssr/ssr.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/sync_world.hpp"

namespace quorvel_pbr {

void PbrPlugin::build(quorvel_app::App& app) {
  namespace projection = quorvel_render::camera::projection;
  render::shader_library::register_pbr_library(app);
  light_probe::shaders::register_ssao_utils_module(app);
  // pbr.wgsl imports the prepass modules whether or not any material has a prepass; the
  // prepass pipeline plugin registers them again, unchanged.
  if (app.world().contains_resource<quorvel_asset::Assets<quorvel_render::render_resource::shader::Shader>>()) {
    // Guarded because an app without a shader asset store has nowhere to put the modules.
    prepass::shaders::register_prepass_shaders(app);
  }
  light::register_light_shaders(app);
  quorvel_asset::reflect::register_reflected_asset<StandardMaterial>(app);
  light::register_light_types(app);
  app.register_type<material::DefaultOpaqueRendererMethod>().register_type_with(
      &quorvel_ecs::reflect::component::register_resource_ops<material::DefaultOpaqueRendererMethod>);
  // A method inserted before this plugin was added is kept; the default fills in only when there
  // is none. The extract plugin added below copies the resource to the render world.
  if (!app.world().contains_resource<material::DefaultOpaqueRendererMethod>()) {
    app.insert_resource(material::DefaultOpaqueRendererMethod{});
  }
  // The mesh render plugin first: the later finish steps take its view layouts and pipeline.
  app.add_plugins(render::mesh::MeshRenderPlugin{gpu_instance_building});
  // The prepass switch reaches only the standard material here; other materials need their own
  // plugin instance with their own choice.
  app.add_plugins(material::MaterialPlugin<StandardMaterial>{enable_prepass, true});
  app.add_plugins(ssao::ScreenSpaceAmbientOcclusionPlugin{});
  app.add_plugins(quorvel_render::extract_resource::ExtractResourcePlugin<light::AmbientLight>{});
  app.add_plugins(render::fog::FogPlugin{});
  app.add_plugins(quorvel_render::extract_resource::ExtractResourcePlugin<material::DefaultOpaqueRendererMethod>{});
  app.add_plugins(quorvel_render::extract_component::ExtractComponentPlugin<light::ShadowFilteringMethod>{});
  app.add_plugins(lightmap::LightmapPlugin{});
  app.add_plugins(light_probe::LightProbePlugin{});
  // The plugin is a template over the projection component, so the general projection and the two
  // concrete ones each need an instance.
  app.add_plugins(light::PbrProjectionPlugin<projection::Projection>{});
  app.add_plugins(light::PbrProjectionPlugin<projection::PerspectiveProjection>{});
  app.add_plugins(light::PbrProjectionPlugin<projection::OrthographicProjection>{});
  // Takes the same switch as the mesh render plugin above. The two must agree on whether instance
  // data is built on the GPU, so change both together.
  app.add_plugins(render::mesh::GpuMeshPreprocessPlugin{gpu_instance_building});
  app.add_plugins(volumetric_fog::VolumetricFogPlugin{});
  app.add_plugins(ssr::ScreenSpaceReflectionsPlugin{});
  // Light entities need a counterpart in the render world. The plugin handles one component type,
  // so a new kind of light needs a line of its own here.
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<light::DirectionalLight>{});
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<light::PointLight>{});
  app.add_plugins(quorvel_render::sync_world::SyncComponentPlugin<light::SpotLight>{});
  light::add_light_systems(app);
  // Last: its finish copies the mesh pipeline.
  if (add_deferred_lighting) app.add_plugins(deferred::DeferredPbrLightingPlugin{});
  // A material handle left at its default draws pink, so a mesh without a chosen material shows.
  app.world().resource<quorvel_asset::Assets<StandardMaterial>>().insert(quorvel_asset::id::AssetId<StandardMaterial>(),
                                                                         pbr_material::default_handle_material());
  // Looked up after the plugins are added. With no render sub-app the light systems of the render
  // world are left out and the main world still works.
  if (quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    light::add_render_light_systems(*render_app);
  }
}

// Kept apart from build because the resources made here depend on the render device. It looks the
// sub-app up again and does nothing when there is none.
void PbrPlugin::finish(quorvel_app::App& app) {
  if (quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{})) {
    light::init_render_light_resources(render_app->world());
  }
}

}  // namespace quorvel_pbr
