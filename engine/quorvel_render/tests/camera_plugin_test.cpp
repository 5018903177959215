// The camera plugin in an application with a render sub-application: what its build leaves,
// and one extract step carrying cameras, the clear colour and the main-texture usages over.
#include <gtest/gtest.h>

#include "quorvel_asset/plugin.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_reflect/reflect.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/system.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/camera/plugin.hpp"
#include "quorvel_render/camera/projection_plugin.hpp"
#include "quorvel_render/camera/sort.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"
#include "graph_test_nodes.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_render/view/window.hpp"

namespace camera_plugin_test_local {
namespace {

using namespace quorvel_render::camera;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::UVec2;
using Image = quorvel_image::image::Image;

// The frame test adds neither a window plugin nor an image plugin, so the event types and the
// image store they would supply are registered here by hand. The store starts empty, which suits
// cameras that draw to a window rather than to an image. It is called before CameraPlugin is
// added.
void add_window_events(quorvel_app::App& app) {
  app.add_event<quorvel_window::event::WindowResized>();
  app.add_event<quorvel_window::event::WindowCreated>();
  app.add_event<quorvel_window::event::WindowScaleFactorChanged>();
  app.add_event<quorvel_asset::AssetEvent<Image>>();
  app.world().insert_resource(quorvel_asset::Assets<Image>{});
}

TEST(CameraPlugin, BuildLeavesResourcesSystemsAndTheDriverNode) {
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  // The render sub-application is created before CameraPlugin is added, so the build already has a
  // render world in which to leave SortedCameras and the driver node. The `plain` application
  // further down skips this call, and the plugin still has to build there.
  quorvel_render::render_plugin::create_render_app(app);
  // Inserted ahead of the plugin to show that the build keeps a clear colour the application has
  // already chosen. Opaque red differs from the default, so an overwrite would fail the comparison
  // below.
  clear_color::ClearColor kept{quorvel_color::color::LinearRgba{1, 0, 0, 1}};
  app.world().insert_resource(kept);
  app.add_plugins(CameraPlugin{});

  EXPECT_TRUE(app.world().resource<manual_texture_view::ManualTextureViews>().views.empty());
  EXPECT_TRUE(app.world().resource<clear_color::ClearColor>().color == kept.color);
  World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
  EXPECT_TRUE(rw.resource<camera::SortedCameras>().cameras.empty());
  const auto& graph = rw.resource<quorvel_render::render_graph::RenderGraph>();
  // The node is found by its interned label, the same form used to add it in the driver node test.
  // The lookup returns a result, so success is asserted before value() is read.
  auto node = graph.get_node_state(camera_driver_node::CameraDriverLabel{}.intern());
  ASSERT_TRUE(node.is_ok());
  EXPECT_EQ(node.value()->type_name, "quorvel_render::camera::camera_driver_node::CameraDriverNode");
  // The build only adds the driver node and connects it to nothing, so both edge lists are empty
  // at this point.
  EXPECT_TRUE(node.value()->input_edges.empty());
  EXPECT_TRUE(node.value()->output_edges.empty());

  // The default clear colour is sRGB (43, 44, 47) / 255, opaque.
  quorvel_app::App plain;
  plain.add_plugins(CameraPlugin{});
  // std::get throws if the colour holds another alternative, so this also fixes the colour space
  // in which the default is stored. The expected channels are the same float quotients, for
  // example 43.0f / 255, about 0.1686, which is why exact equality is used.
  const auto& srgb = std::get<quorvel_color::color::Srgba>(plain.world().resource<clear_color::ClearColor>().color);
  EXPECT_EQ(srgb, (quorvel_color::color::Srgba{43.0f / 255, 44.0f / 255, 47.0f / 255, 1.0f}));
}

TEST(CameraPlugin, RegistersTheCameraAndProjectionTypes) {
  quorvel_app::App app;
  app.add_plugins(CameraPlugin{});
  auto registry = app.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  namespace qr = quorvel_reflect;
  // These types must be creatable from reflection alone: each needs a default as well as the
  // operations that let it be handled as a component. The path goes into each message because the
  // loop would otherwise hide which type failed.
  for (const char* path :
       {"quorvel_render::camera::camera::Camera", "quorvel_render::camera::camera::CameraMainTextureUsages",
        "quorvel_render::camera::camera::Exposure", "quorvel_render::camera::camera::TemporalJitter",
        "quorvel_render::camera::camera::MipBias", "quorvel_render::camera::projection::PerspectiveProjection",
        "quorvel_render::camera::projection::OrthographicProjection",
        "quorvel_render::camera::projection::Projection"}) {
    // An unregistered path gives a null pointer, so the assertion has to come before the two uses
    // of `t`.
    const qr::TypeRegistration* t = registry->get_with_type_path(path);
    ASSERT_NE(t, nullptr) << path;
    EXPECT_TRUE(t->contains<qr::ReflectDefault>()) << path;
    EXPECT_NE(t->data<quorvel_ecs::reflect::component::ReflectedComponentOps>(), nullptr) << path;
  }
  const qr::TypeRegistration* graph = registry->get_with_type_path("quorvel_render::camera::camera::CameraRenderGraph");
  ASSERT_NE(graph, nullptr);
  // The render graph component has no reflected default: it names a sub-graph, and the tests here
  // always build it from an explicit label.
  EXPECT_FALSE(graph->contains<qr::ReflectDefault>());
  const qr::TypeRegistration* clear = registry->get_with_type_path("quorvel_render::camera::clear_color::ClearColor");
  ASSERT_NE(clear, nullptr);
  // The clear colour is checked for resource operations, not component operations, since it lives
  // in the world as a resource.
  EXPECT_NE(clear->data<quorvel_ecs::reflect::component::ReflectedResourceOps>(), nullptr);
  // For the sub-view and the viewport only presence in the registry is checked, not a default or
  // component operations.
  EXPECT_NE(registry->get_with_type_path("quorvel_render::camera::camera::SubCameraView"), nullptr);
  EXPECT_NE(registry->get_with_type_path("quorvel_render::camera::viewport::Viewport"), nullptr);
}

// CameraPlugin adds the projection plugins itself, so an application that has already added the
// perspective one ends up adding it twice and panics. The expected message names the inner
// projection plugin, not CameraPlugin, which shows where the refusal arises.
TEST(CameraPlugin, AProjectionPluginAddedBeforeIsRefused) {
  quorvel_app::App app;
  app.add_plugins(projection::CameraProjectionPlugin<PerspectiveProjection>{});
  EXPECT_TRUE(quorvel_utils::testing::expect_panic(
      [&] { app.add_plugins(CameraPlugin{}); },
      "Error adding plugin quorvel_render::camera::projection::CameraProjectionPlugin<quorvel_render::camera::"
      "projection::PerspectiveProjection>: : plugin was already added in application"));
}

// Walks one frame by hand instead of updating the application: PostStartup computes the camera
// targets, extraction copies the cameras to the render world, the queued commands are applied, and
// the sort runs last. Each stage reads what the one before it left, so the order of these calls
// matters.
TEST(CameraPlugin, OneFrameUpdatesExtractsAndSortsTheCameras) {
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  quorvel_render::render_plugin::create_render_app(app);
  render_test::add_shader_extraction(app);
  add_window_events(app);
  // Supplies the link between a main-world entity and its render-world counterpart, which
  // render_of reads later. It is in place before any camera is spawned.
  app.add_plugins(quorvel_render::sync_world::SyncWorldPlugin{});
  app.add_plugins(CameraPlugin{});
  World& main = app.world();
  quorvel_window::window::Window window;
  window.resolution.physical_width = 640;
  window.resolution.physical_height = 480;
  // The cameras below name no target of their own. The primary-window marker is what lets their
  // default target resolve to this window, as the comparison with `win` confirms after extraction.
  Entity win = main.spawn(std::tuple{window, quorvel_window::window::PrimaryWindow{}}).id();
  CameraRenderGraph graph(render_test::Sub("cam"));
  Camera second;
  // The camera that must come last is spawned first, so spawn order is the reverse of the expected
  // order and the list cannot come out right without sorting.
  second.order = 1;
  Entity late = main.spawn(std::tuple{second, graph, PerspectiveProjection{}}).id();
  // Only this camera carries explicit texture usages. The other one leaves the component out, so
  // the two together cover a copied value and a default.
  Entity early = main.spawn(std::tuple{Camera{}, graph, PerspectiveProjection{},
                                       CameraMainTextureUsages{gpu::TextureUsages::COPY_DST}})
                     .id();

  // Fills in computed.target_info from the window, here 640 x 480. The next line dereferences it,
  // so the schedule has to run first.
  quorvel_ecs::schedule::schedule::run_schedule(main, quorvel_app::main_schedule::PostStartup{});
  EXPECT_EQ(main.get<Camera>(early)->computed.target_info->physical_size, (UVec2{640, 480}));
  // Changed after the plugin was built, so the render world can only show blue if extraction
  // copies the current value over.
  main.resource<clear_color::ClearColor>().color = quorvel_color::color::LinearRgba{0, 0, 1, 1};

  World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
  quorvel_render::render_plugin::extract(main, rw);
  // Extraction queues its spawns and inserts as commands. Until they are applied, the render world
  // has no ExtractedCamera to look up.
  quorvel_render::render_app::apply_extract_commands(rw);
  // Entity ids differ between the two worlds, so render-world lookups go through this mapping. It
  // dereferences RenderEntity, so it is usable only once the camera has been synchronised, hence
  // the calls after extraction.
  auto render_of = [&](Entity e) { return main.get<quorvel_render::sync_world::RenderEntity>(e)->id(); };
  const ExtractedCamera* extracted = rw.get<ExtractedCamera>(render_of(early));
  ASSERT_TRUE(extracted);
  EXPECT_TRUE(*extracted->target == NormalizedRenderTarget::window(win));
  EXPECT_EQ(extracted->physical_target_size, (UVec2{640, 480}));
  EXPECT_EQ(rw.get<CameraMainTextureUsages>(render_of(early))->usages, gpu::TextureUsages::COPY_DST);
  // This camera was spawned without the component in the tuple, yet its render entity has one
  // holding the default mask.
  EXPECT_EQ(std::uint32_t(rw.get<CameraMainTextureUsages>(render_of(late))->usages), 21u);
  EXPECT_TRUE(rw.resource<clear_color::ClearColor>().color ==
              quorvel_color::color::Color(quorvel_color::color::LinearRgba{0, 0, 1, 1}));
  EXPECT_TRUE(rw.contains_resource<manual_texture_view::ManualTextureViews>());

  // The sort is run as a lone system, so no rendering takes place. It must be initialised against
  // the render world before it can run there.
  auto sort = quorvel_ecs::system::make_system<&sort::sort_cameras>();
  sort->initialize(rw);
  sort->run(rw);
  const auto& sorted = rw.resource<camera::SortedCameras>().cameras;
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].entity, render_of(early));
  EXPECT_EQ(sorted[1].entity, render_of(late));
  // Both cameras draw to the same window, and the index counts from zero in sorted order: the
  // early camera takes 0 and this one takes 1.
  EXPECT_EQ(rw.get<ExtractedCamera>(render_of(late))->target_sort_index, 1u);
}

// Runs the driver node through the real graph runner with a hand-made camera list. The `cam`
// sub-graph holds one logging node, so the log shows which cameras were queued and in what order.
TEST(CameraDriverNode, QueuesSortedCamerasOnDrawableTargetsAndReturnsQueueErrors) {
  using namespace render_test;
  World world;
  // The logging node keeps a pointer to this vector. Declaring it before the graphs means it is
  // destroyed after them.
  std::vector<std::string> log;
  quorvel_render::render_graph::RenderGraph graph;
  graph.add_node(camera_driver_node::CameraDriverLabel{}.intern(),
                 std::make_unique<camera_driver_node::CameraDriverNode>(world));
  quorvel_render::render_graph::RenderGraph sub;
  sub.add_node(L("draw"), std::make_unique<LogNode>("draw", &log));
  graph.add_sub_graph(S("cam"), std::move(sub));

  Entity shown = Entity::from_raw_parts(50, 0), empty = Entity::from_raw_parts(51, 0),
         missing = Entity::from_raw_parts(52, 0);
  quorvel_render::view::window::ExtractedWindows windows;
  windows.windows[shown].physical_width = 64;
  windows.windows[shown].physical_height = 64;
  // This window is known but has no width, while `missing` is never entered in the map. They are
  // two separate reasons for a window not to be drawable.
  windows.windows[empty].physical_width = 0;
  world.insert_resource(std::move(windows));
  world.insert_resource(clear_color::ClearColor{});
  // Spawns a camera as extraction would leave it, varying only the target and the sub-graph. The
  // initialiser is positional, so adding or reordering fields in ExtractedCamera means revisiting
  // this list.
  auto extracted = [&](std::optional<NormalizedRenderTarget> target, const char* sub_graph) {
    return world
        .spawn(std::tuple{ExtractedCamera{target,
                                          std::nullopt,
                                          std::nullopt,
                                          std::nullopt,
                                          S(sub_graph),
                                          0,
                                          {},
                                          true,
                                          {},
                                          0,
                                          camera::DEFAULT_LINEAR_EXPOSURE,
                                          false}})
        .id();
  };
  Entity on_image = extracted(NormalizedRenderTarget::texture_view({1}), "cam");
  Entity on_shown = extracted(NormalizedRenderTarget::window(shown), "cam");
  Entity on_empty = extracted(NormalizedRenderTarget::window(empty), "cam");
  Entity on_missing = extracted(NormalizedRenderTarget::window(missing), "cam");
  Entity absent = extracted(std::nullopt, "cam");
  // Never spawned in this world, so it stands for a sorted entry whose entity no longer exists.
  Entity gone = Entity::from_raw_parts(99, 0);
  camera::SortedCameras sorted;
  // The list is filled directly and sort_cameras does not run, so the order given here is the
  // order the driver walks. Skipped entries sit between drawable ones to show that a skip does not
  // end the walk.
  for (Entity e : {absent, on_shown, gone, on_empty, on_missing, on_image}) sorted.cameras.push_back({e, 0, {}, false});
  world.insert_resource(std::move(sorted));

  quorvel_render::renderer::RenderContext context{quorvel_render::renderer::RenderDevice{}, gpu::AdapterInfo{},
                                                  std::nullopt};
  auto ran =
      quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, std::nullopt);
  ASSERT_TRUE(ran.is_ok());
  auto at = [](Entity e) { return "draw@" + std::to_string(e.index()); };
  // Of six entries three draw. The camera without a target and the one on an image need no window,
  // and `shown` is 64 x 64. The entity that does not exist, the window of zero width and the
  // unknown window are passed over without an error.
  EXPECT_EQ(log, (std::vector<std::string>{at(absent), at(on_shown), at(on_image)}));

  // A camera whose sub-graph does not exist stops the walk with the queuing error.
  log.clear();
  // Having no target, this camera passes the window check, as `absent` did above, and so reaches
  // the point where its sub-graph is queued.
  Entity broken = extracted(std::nullopt, "nowhere");
  // The second camera drew in the first run. Placing it after the broken one makes the empty log
  // below meaningful.
  world.resource<camera::SortedCameras>().cameras = {{broken, 0, {}, false}, {on_image, 0, {}, false}};
  auto failed =
      quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, std::nullopt);
  ASSERT_TRUE(failed.is_err());
  // Only the last entry of the error chain is compared, so context added around the cause does not
  // affect the test.
  EXPECT_EQ(failed.error().chain().back(), "attempted to run sub-graph `nowhere`, but it does not exist");
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace camera_plugin_test_local
