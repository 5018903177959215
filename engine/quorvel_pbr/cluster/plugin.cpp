/*
 * Registers light clustering with the app, in the main world and, where there is one, the render
 * world. In PostUpdate, cameras first receive cluster components and then lights are assigned to
 * them; the render app extracts the result and prepares GPU buffers from it. build sets up shader,
 * types, resources and systems, while finish adds the one resource that depends on the render
 * device's limits.
 */
#include "quorvel_pbr/cluster/plugin.hpp"

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_pbr/cluster/shaders.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_pbr/light.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera_system.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/plugins.hpp"

namespace quorvel_pbr::cluster {

void ClusterPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  using quorvel_ecs::system::make_system;
  using light::LightSystemSet;
  using quorvel_render::render_resource::shader::Shader;
  // An application without assets (a bare test app) has no shader collection to fill.
  if (app.world().contains_resource<quorvel_asset::assets::Assets<Shader>>()) {
    quorvel_render::render_resource::shader::load_internal_shader(
        app, quorvel_render::render_resource::shader::internal_shader_id(shaders::CLUSTERED_FORWARD_SHADER_HANDLE),
        "engine/quorvel_pbr/cluster/plugin.cpp", "clustered_forward.wgsl", shaders::CLUSTERED_FORWARD_WGSL);
  }
  app.register_type<ClusterConfig>().register_type<ClusterZConfig>().register_type<ClusterFarZMode>();
  // assign_objects_to_clusters takes this resource as a required parameter, so it is created along
  // with the systems.
  app.init_resource<GlobalVisibleClusterableObjects>();
  // The chain orders the two sets, so add_clusters runs before the assignment that fills the
  // components it inserts.
  app.configure_sets(quorvel_app::PostUpdate{}, SystemSetConfigs::group(SystemSetConfigs(LightSystemSet::AddClusters()),
                                                                        SystemSetConfigs(LightSystemSet::AssignLightsToClusters()))
                                                    .chain());
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs(make_system<&add_clusters>())
                      .in_set(LightSystemSet::AddClusters())
                      .after(quorvel_render::camera::camera_system::CameraUpdateSystem{}));
  // Assignment reads light and camera transforms, the visibility flags and the camera's computed
  // projection and size. Running ahead of any of the three systems named here would use values
  // from the previous frame.
  app.add_systems(quorvel_app::PostUpdate{},
                  SystemConfigs(make_system<&assign::assign_objects_to_clusters>())
                      .in_set(LightSystemSet::AssignLightsToClusters())
                      .after(quorvel_transform::plugins::TransformPropagate{})
                      .after(quorvel_render::view::visibility::VisibilitySet::CheckVisibility())
                      .after(quorvel_render::camera::camera_system::CameraUpdateSystem{}));

  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render app, the main-world systems above stay registered and only extraction and
  // buffer preparation are left out.
  if (!render_app) return;
  render_app->add_systems(quorvel_render::ExtractSchedule{}, SystemConfigs(make_system<&extract_clusters>()));
  using quorvel_render::RenderSystemSet;
  // Runs in the render schedule, after extraction has supplied the entries it packs.
  render_app->add_systems(quorvel_render::Render{}, SystemConfigs(make_system<&buffers::prepare_clusters>())
                                                        .in_set(RenderSystemSet(RenderSystemSet::Value::PrepareResources)));
}

// Creates the shared record buffer and index map that prepare_clusters requires. The device limits
// choose between uniform and storage layout, and each view's bindings then follow that choice.
void ClusterPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& world = render_app->world();
  // An existing resource is kept, so a second call does not discard its records and object
  // indices.
  if (world.contains_resource<GlobalClusterableObjectMeta>()) return;
  const auto* device = world.get_resource<quorvel_render::renderer::RenderDevice>();
  if (!device) return;
  world.insert_resource(GlobalClusterableObjectMeta::from_limits(device->limits()));
}

}  // namespace quorvel_pbr::cluster
