// The render plugin's own plugins and their order, and its stop without an asset server; a
// camera drawing into an image in an app without the window plugin; the render world loading
// through the main world's asset server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asset_render_app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_asset/server.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/plugin.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_plugin.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_utils/testing.hpp"
#include "render_app_util.hpp"

namespace render_plugin_setup_test {

using namespace quorvel_render;

// Names the sub-graph that the test cameras run. A camera carries the label in its
// CameraRenderGraph, and the test has to register a graph under the interned form of the same
// label in the render world.
struct ClearGraph final : render_graph::RenderSubGraphBase<ClearGraph> {};
struct ClearNodeLabel final : render_graph::RenderLabelBase<ClearNodeLabel> {};

// Clears the view's output with its camera's own clear colour.
class ClearOutputNode final : public render_graph::RenderGraphNodeBase<ClearOutputNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext& graph, renderer::RenderContext& render_context,
                               const quorvel_ecs::World& world) override {
    // Both components are looked up on the view entity of the render world, not on the camera
    // entity that the test spawned in the main world.
    const auto* target = world.get<view::ViewTarget>(graph.view_entity());
    const auto* camera = world.get<camera::ExtractedCamera>(graph.view_entity());
    // A view with no target, no extracted camera or no custom clear colour is left as it is, and
    // the node still reports success. The null checks come first because the last test reads
    // through the camera pointer.
    if (!target || !camera || !camera->clear_color.custom_color()) return {};
    gpu::RenderPassDescriptor desc;
    desc.label = "clear_output";
    const quorvel_color::color::LinearRgba c = camera->clear_color.custom_color()->to_linear();
    desc.color_attachments.push_back(target->output_color_attachment(
        texture::texture_attachment::LinearRgba{c.red, c.green, c.blue, c.alpha}));
    // The pass holds no draws. Beginning and ending it is enough, because the clear is done by the
    // attachment's load operation.
    render_context.command_encoder().begin_render_pass(desc).end();
    return {};
  }
};

}  // namespace render_plugin_setup_test

QUORVEL_TYPE(render_plugin_setup_test::ClearGraph);
QUORVEL_TYPE(render_plugin_setup_test::ClearNodeLabel);
QUORVEL_TYPE(render_plugin_setup_test::ClearOutputNode);

namespace render_plugin_setup_test_local {
namespace {

using namespace render_plugin_setup_test;
using quorvel_ecs::World;
using Image = quorvel_image::image::Image;

// Fixture for apps that have the asset and render plugins but no window plugin. A test calls
// build(), may then change the app or its files, and runs render_test::start() before the first
// update.
class RenderPluginSetup : public render_test::RenderAppTest {
 protected:
  void TearDown() override {
    // The base fixture is torn down before the asset directories are deleted. A test that never
    // called build() leaves the list empty, and the loop then does nothing.
    RenderAppTest::TearDown();
    for (const auto& root : roots) std::filesystem::remove_all(root);
  }
  // The asset plugin and the render plugin on the shared device; no window plugin.
  void build(quorvel_app::App& app) {
    // The returned directory is kept for two uses: TearDown() deletes it, and a test can write
    // asset files below roots.back().
    roots.push_back(render_test::add_asset_render_basics(app, "render_plugin_setup"));
    // Something has to take the render instants out of their channel on every frame. An app that
    // lets them pile up stops with a panic after a few updates, so the draining system runs in
    // First.
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
  }
  static World& rw(quorvel_app::App& app) { return app.require_sub_app(RenderApp{}).world(); }

  std::vector<std::filesystem::path> roots;
};

TEST_F(RenderPluginSetup, AddsItsPluginsInOrderAndRunsWithoutWindows) {
  // The expected order, written as names taken from the plugins themselves, so that a renamed
  // plugin does not break the comparison.
  const std::vector<std::string> listed = {
      quorvel_hierarchy::valid_parent_check_plugin::ValidParentCheckPlugin<view::visibility::InheritedVisibility>{}
          .name(),
      view::window::WindowRenderPlugin{}.name(),
      camera::CameraPlugin{}.name(),
      view::ViewPlugin{}.name(),
      mesh::MeshPlugin{}.name(),
      globals::GlobalsPlugin{}.name(),
      mesh::MorphPlugin{}.name(),
      batching::gpu_preprocessing::BatchingPlugin{}.name(),
      sync_world::SyncWorldPlugin{}.name(),
      storage::StoragePlugin{}.name(),
      gpu_readback::GpuReadbackPlugin{}.name()};
  quorvel_app::App app;
  build(app);
  std::vector<std::string> added;
  // Walks the registry in the order of addition and keeps the listed names alone; other plugins
  // may stand between them. Comparing whole vectors then catches a plugin that is absent, out of
  // place or added twice.
  for (const auto& plugin : app.main().plugin_registry()) {
    std::string name = plugin->name();
    if (std::find(listed.begin(), listed.end(), name) != listed.end()) added.push_back(name);
  }
  EXPECT_EQ(added, listed);
  EXPECT_TRUE(app.world().contains_resource<quorvel_asset::Assets<render_resource::shader::Shader>>());
  EXPECT_TRUE(rw(app).contains_resource<quorvel_asset::AssetServer>());
  // The render sub-application brings the shader extraction itself, before any finish step.
  const std::string extract_shaders =
      quorvel_ecs::system::make_system<&render_resource::pipeline_cache::extract_shaders>()->name();
  // Counts the shader extraction systems in the render world's extract schedule by name. If there
  // is no such schedule the pointer is null, the loop ends at once and the count is 0.
  auto extracting_shaders = [&] {
    auto* schedule = rw(app).resource<quorvel_ecs::schedule::schedule::Schedules>().get(ExtractSchedule{});
    std::size_t n = 0;
    for (std::size_t i = 0; schedule && i < schedule->graph().system_count(); ++i)
      if (schedule->graph().system_at(i)->name() == extract_shaders) ++n;
    return n;
  };
  EXPECT_EQ(extracting_shaders(), 1u);
  render_test::start(app);
  // Still one after the finish step: a second registration there would make this 2 and extract the
  // shaders twice per frame.
  EXPECT_EQ(extracting_shaders(), 1u);
  quorvel_ecs::Entity cam = app.world()
                                .spawn(std::tuple{camera::Camera{}, camera::CameraRenderGraph(ClearGraph{}),
                                                  camera::projection::Projection{}})
                                .id();
  // The camera names this label, so a graph is put behind it. An empty one will do, as this test
  // looks at no pixels.
  rw(app).resource<render_graph::RenderGraph>().add_sub_graph(ClearGraph{}.intern(), render_graph::RenderGraph{});
  // The bounds system comes with the view plugin, before the mesh plugin makes the mesh store.
  auto mesh = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>().add(
      quorvel_mesh::primitives::ico_sphere_mesh(1).unwrap());
  const quorvel_ecs::Entity meshed = app.world().spawn(std::tuple{mesh::Mesh3d{mesh}}).id();
  app.update();
  app.update();
  // The camera keeps its default target, and with no window plugin nothing gives that target a
  // size, so its target info stays empty. The image test below sets a target and expects the
  // opposite.
  EXPECT_FALSE(app.world().get<camera::Camera>(cam)->computed.target_info.has_value());
  EXPECT_NE(app.world().get<primitives::Aabb>(meshed), nullptr);
}

// Shaders, meshes and the render world's loads all go through the asset server: without one
// the program stops where it is first needed, whether a renderer exists or not.
TEST_F(RenderPluginSetup, StopsWithoutAnAssetServer) {
  const std::string missing =
      "Requested resource quorvel_asset::server::AssetServer does not exist in the `World`.\n"
      "                Did you forget to add it using `app.insert_resource` / `app.init_resource`?\n"
      "                Resources are also implicitly added via `app.add_event`,\n"
      "                and can be added by plugins.";
  // The steps are plain function pointers, which the lambdas below convert to because they capture
  // nothing; the app is handed in as an argument.
  struct Case {
    const char* what;
    void (*run)(quorvel_app::App&);
  };
  const Case cases[] = {
      {"a provided renderer", [](quorvel_app::App& app) { app.add_plugins(render_test::provided_render_plugin()); }},
      {"settings without back ends", [](quorvel_app::App& app) { app.add_plugins(RenderPlugin{}); }},
      {"the render sub-application alone", [](quorvel_app::App& app) { render_plugin::create_render_app(app); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh app for each case, since the panic leaves the previous one half set up.
    quorvel_app::App app;
    EXPECT_PANIC(c.run(app), missing);
    // The stop comes before the render sub-application is attached, so the main app is left
    // without one.
    EXPECT_EQ(app.sub_app_by_label(RenderApp{}), nullptr);
  }
}

TEST_F(RenderPluginSetup, ACameraClearsItsImageWithoutTheWindowPlugin) {
  quorvel_app::App app;
  build(app);
  render_test::start(app);
  // The lambda is called on the spot, so the graph already holds its node when it is registered
  // under the camera's label.
  rw(app).resource<render_graph::RenderGraph>().add_sub_graph(ClearGraph{}.intern(), [] {
    render_graph::RenderGraph graph;
    graph.add_node(ClearNodeLabel{}, ClearOutputNode{});
    return graph;
  }());
  // The image starts out grey, so green texels at the end can come from the camera's clear and not
  // from the initial contents.
  const std::uint8_t grey[4] = {128, 128, 128, 255};
  Image image = Image::new_fill({8, 4, 1}, gpu::TextureDimension::D2, grey, gpu::TextureFormat::Rgba8UnormSrgb,
                                quorvel_image::image::RenderAssetUsages::all());
  // RENDER_ATTACHMENT is what allows a render pass to write to the image, and COPY_SRC is what
  // allows a copy out of it for the check at the end.
  image.texture_descriptor.usage =
      gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::TEXTURE_BINDING |
      gpu::TextureUsages::COPY_DST;
  quorvel_asset::Handle<Image> target = app.world().resource<quorvel_asset::Assets<Image>>().add(std::move(image));
  camera::Camera c;
  c.target = camera::RenderTarget::image(target);
  // Pure green is chosen because 0 and 1 are fixed points of the sRGB curve. They are stored as
  // exactly 0 and 255, so the texels can be compared without a tolerance.
  c.clear_color = camera::clear_color::ClearColorConfig::custom(quorvel_color::color::LinearRgba{0, 1, 0, 1});
  quorvel_ecs::Entity cam = app.world()
                                .spawn(std::tuple{c, camera::CameraRenderGraph(ClearGraph{}),
                                                  camera::projection::Projection{}, view::Msaa::Off})
                                .id();
  for (int frame = 0; frame < 3; ++frame) app.update();

  ASSERT_TRUE(app.world().get<camera::Camera>(cam)->computed.target_info.has_value());
  EXPECT_EQ(rw(app).resource<camera::SortedCameras>().cameras.size(), 1u);
  const auto* gpu_image = rw(app).resource<render_asset::RenderAssets<texture::gpu_image::GpuImage>>().get(target.id());
  ASSERT_NE(gpu_image, nullptr);
  std::vector<std::uint8_t> pixels = render_test::read_texture_rgba8(gpu_image->texture.gpu(), 8, 4);
  // 8 by 4 texels at four bytes each make 128 bytes. The size is asserted first because the loop
  // reads four bytes at a time without a check of its own.
  ASSERT_EQ(pixels.size(), 8u * 4u * 4u);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ((std::vector<int>{pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]}),
              (std::vector<int>{0, 255, 0, 255}))
        << "texel " << i / 4;
  }
}

TEST_F(RenderPluginSetup, TheRenderWorldLoadsThroughTheMainWorldsServer) {
  quorvel_app::App app;
  build(app);
  // An output file stream does not create directories, so the folder has to exist before the file
  // is opened.
  std::filesystem::create_directories(roots.back() / "shaders");
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the text
  // is on disk before anything loads it.
  std::ofstream(roots.back() / "shaders" / "shared.wgsl") << "@fragment fn main() {}\n";
  render_test::start(app);
  const auto& main_server = app.world().resource<quorvel_asset::AssetServer>();
  const auto* render_server = rw(app).get_resource<quorvel_asset::AssetServer>();
  ASSERT_NE(render_server, nullptr);
  // Comparing addresses shows that the two server objects share one state, which equal contents
  // alone would not prove.
  EXPECT_EQ(&render_server->data(), &main_server.data());

  const auto path = quorvel_asset::AssetPath::parse("shaders/shared.wgsl");
  const auto type = quorvel_ecs::component::type_id_of<render_resource::shader::Shader>();
  // The load is started from the render world, and the main world's server is then asked for the
  // same path and type. Finding the same id there shows that both use one table of handles.
  auto from_render = render_server->load<render_resource::shader::Shader>("shaders/shared.wgsl");
  auto seen_by_main = main_server.get_handle_untyped(path, type);
  ASSERT_TRUE(seen_by_main.has_value());
  EXPECT_TRUE(seen_by_main->id() == from_render.id().untyped());
  // Loading goes on in the background, so frames are run until the shader turns up in the main
  // world's assets. The limit of 100 turns a load that never ends into a failed check instead of a
  // hang.
  for (int frame = 0; frame < 100 && !app.world()
                                          .resource<quorvel_asset::Assets<render_resource::shader::Shader>>()
                                          .contains(from_render.id());
       ++frame)
    app.update();
  EXPECT_TRUE(app.world().resource<quorvel_asset::Assets<render_resource::shader::Shader>>().contains(from_render.id()));
}

}  // namespace
}  // namespace render_plugin_setup_test_local
