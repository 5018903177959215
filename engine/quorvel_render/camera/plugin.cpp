#include "quorvel_render/camera/plugin.hpp"

#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/camera/extract.hpp"
#include "quorvel_render/camera/projection_plugin.hpp"
#include "quorvel_render/camera/sort.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_render/render_graph/graph.hpp"

namespace quorvel_render::camera {

void CameraPlugin::build(quorvel_app::App& app) {
  quorvel_ecs::World& world = app.world();
  if (!world.contains_resource<manual_texture_view::ManualTextureViews>()) {
    world.insert_resource(manual_texture_view::ManualTextureViews{});
  }
  if (!world.contains_resource<clear_color::ClearColor>()) world.insert_resource(clear_color::ClearColor{});
  app.add_plugins(projection::CameraProjectionPlugin<projection::Projection>{});
  app.add_plugins(projection::CameraProjectionPlugin<projection::OrthographicProjection>{});
  app.add_plugins(projection::CameraProjectionPlugin<projection::PerspectiveProjection>{});
  app.add_plugins(ExtractResourcePlugin<manual_texture_view::ManualTextureViews>{});
  app.add_plugins(ExtractResourcePlugin<clear_color::ClearColor>{});
  app.add_plugins(ExtractComponentPlugin<camera::CameraMainTextureUsages>{});

  quorvel_app::SubApp* render_app = app.sub_app_by_label(RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  if (!rw.contains_resource<camera::SortedCameras>()) rw.insert_resource(camera::SortedCameras{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&camera::extract_cameras>()));
  render_app->add_systems(
      Render{},
      SystemConfigs(make_system<&camera::sort_cameras>()).in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews)));
  camera_driver_node::CameraDriverNode node(rw);
  auto* graph = rw.get_resource_mut<render_graph::RenderGraph>();
  if (!graph) {
    quorvel_utils::panic("Requested resource " + quorvel_utils::type_path<render_graph::RenderGraph>() +
                         " does not exist in the `World`.");
  }
  graph->add_node(camera_driver_node::CameraDriverLabel{}, std::move(node));
}

}  // namespace quorvel_render::camera
