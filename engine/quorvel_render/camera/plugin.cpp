/*
 * Wires cameras into an app in two stages. The main world comes first: types are registered for
 * reflection, event queues and default resources are put in place, and the projection and
 * extraction plugins are added. Then, if the app has a render sub-app, its world gets the sorted
 * camera list, the extraction and sorting systems and the graph node that drives the cameras. The
 * projection overloads here are called back by the projection plugins that the build adds.
 */
#include "quorvel_render/camera/plugin.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_asset/event.hpp"
#include "quorvel_ecs/reflect/registrars.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/camera/extract.hpp"
#include "quorvel_render/camera/projection_plugin.hpp"
#include "quorvel_render/camera/sort.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/extract_resource.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_window/event.hpp"

namespace quorvel_render::camera {

namespace {
using quorvel_ecs::reflect::component::register_component_ops;
// Attaches the operations that let reflection work on these types inside a world. The clear colour
// is a resource, so it takes resource operations where the others take component ones.
void camera_type_data(quorvel_reflect::TypeRegistry& registry) {
  register_component_ops<camera::Camera>(registry);
  registry.register_type_data<clear_color::ClearColor>(
      quorvel_ecs::reflect::component::resource_ops<clear_color::ClearColor>());
  register_component_ops<camera::CameraRenderGraph>(registry);
  register_component_ops<camera::CameraMainTextureUsages>(registry);
  register_component_ops<camera::Exposure>(registry);
  register_component_ops<camera::TemporalJitter>(registry);
  register_component_ops<camera::MipBias>(registry);
  register_component_ops<manual_texture_view::ManualTextureViewHandle>(registry);
}
}  // namespace

namespace projection {
// The unnamed pointer is a tag that selects the overload; it is not read.
void register_projection(quorvel_app::App& app, const PerspectiveProjection*) {
  app.register_type<PerspectiveProjection>().register_type_with(&register_component_ops<PerspectiveProjection>);
}
void register_projection(quorvel_app::App& app, const OrthographicProjection*) {
  app.register_type<OrthographicProjection>()
      .register_type_with(&register_component_ops<OrthographicProjection>)
      .register_type_with([](quorvel_reflect::TypeRegistry& registry) {
        // Built from a world, this projection starts as for_3d(), with near 0 and far 1000; the
        // world passed in is not consulted.
        registry.register_type_data<OrthographicProjection>(quorvel_ecs::reflect::ReflectFromWorld{
            [](quorvel_ecs::World&) { return quorvel_reflect::reflect_box(OrthographicProjection::for_3d()); }});
      });
}
// Registers both held types too, so the enum can be reflected even if its plugin is used alone.
// Their component operations come from their own overloads.
void register_projection(quorvel_app::App& app, const Projection*) {
  app.register_type<Projection>()
      .register_type<PerspectiveProjection>()
      .register_type<OrthographicProjection>()
      .register_type_with(&register_component_ops<Projection>);
}
}  // namespace projection

void CameraPlugin::build(quorvel_app::App& app) {
  app.register_type<camera::Camera>()
      .register_type<clear_color::ClearColor>()
      .register_type<camera::CameraRenderGraph>()
      .register_type<camera::CameraMainTextureUsages>()
      .register_type<camera::Exposure>()
      .register_type<camera::TemporalJitter>()
      .register_type<camera::MipBias>()
      .register_type<manual_texture_view::ManualTextureViewHandle>()
      .register_type_with(&camera_type_data);
  // The camera systems read these queues; an app without windows or images has nobody to add
  // them, and nothing is ever sent on them there.
  app.add_event<quorvel_window::event::WindowResized>()
      .add_event<quorvel_window::event::WindowCreated>()
      .add_event<quorvel_window::event::WindowScaleFactorChanged>()
      .add_event<quorvel_asset::AssetEvent<quorvel_image::image::Image>>();
  quorvel_ecs::World& world = app.world();
  // Inserted only when absent, so views or a clear colour that the app set before adding this
  // plugin are kept.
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
  // Without a render sub-app the main-world set-up above still stands, and cameras keep their
  // projections up to date.
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  // sort_cameras takes this list as a required resource, so it has to exist before the first
  // render run.
  if (!rw.contains_resource<camera::SortedCameras>()) rw.insert_resource(camera::SortedCameras{});
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  render_app->add_systems(ExtractSchedule{}, SystemConfigs(make_system<&extract::extract_cameras>()));
  render_app->add_systems(
      Render{},
      SystemConfigs(make_system<&sort::sort_cameras>()).in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews)));
  // The node is built before the graph pointer is taken, so nothing its constructor does to the
  // world can leave that pointer stale.
  camera_driver_node::CameraDriverNode node(rw);
  auto* graph = rw.get_resource_mut<render_graph::RenderGraph>();
  // The render graph must already be in the render world when this plugin is built; there is
  // nowhere to put the node otherwise.
  if (!graph) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<render_graph::RenderGraph>());
  graph->add_node(camera_driver_node::CameraDriverLabel{}, std::move(node));
}

}  // namespace quorvel_render::camera
