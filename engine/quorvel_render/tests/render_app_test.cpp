// A headless application with the render plugin: a graph of test nodes clears and draws into
// a view target each frame, a screenshot of it comes back to the main world, read-backs stay
// inside their buffers, the globals follow the main world and diagnostics are delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_render/diagnostic.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/window.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "render_app_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace render_test {

using namespace quorvel_render;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using view::window::screenshot::PreparedScreenshot;

constexpr std::uint32_t kSize = 64;

struct ClearPass final : render_graph::RenderLabelBase<ClearPass> {};
struct DrawPass final : render_graph::RenderLabelBase<DrawPass> {};

// The view the nodes draw into, and the capture of it.
struct TestView {
  Entity view;
  Entity screenshot;
  render_resource::Texture target;
  render_resource::RenderPipeline pipeline;
};

// A screenshot is prepared for one frame only.
void forget_screenshot(quorvel_ecs::ResMut<view::window::screenshot::RenderScreenshotsPrepared> prepared) {
  prepared->prepared.clear();
}

// View targets live for one frame: a fresh one, with its first-use flag set, every frame.
void insert_view_target(World& world) {
  const TestView& v = world.resource<TestView>();
  view::ViewTarget target;
  target.main_textures.a = {
      {v.target, v.target.create_view()}, std::nullopt, view::view_target::LinearRgba{1, 0, 0, 1}};
  target.main_textures.b = target.main_textures.a;
  world.entity_mut(v.view).insert(std::tuple{std::move(target)});
}

class ClearNode final : public render_graph::RenderGraphNodeBase<ClearNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    const TestView& v = *world.get_resource<TestView>();
    const auto* target = world.get<view::ViewTarget>(v.view);
    gpu::RenderPassDescriptor desc{"clear", {target->get_color_attachment()}};
    auto pass = ctx.begin_tracked_render_pass(desc);
    pass.end();
    return {};
  }
};

class DrawNode final : public render_graph::RenderGraphNodeBase<DrawNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    const TestView& v = *world.get_resource<TestView>();
    const auto* target = world.get<view::ViewTarget>(v.view);
    gpu::RenderPassDescriptor desc{"draw", {target->get_color_attachment()}};
    auto pass = ctx.begin_tracked_render_pass(desc);
    diagnostic::begin_pass_span(ctx.diagnostic_recorder(), pass.pass(), "draw");
    pass.set_render_pipeline(v.pipeline);
    pass.set_render_pipeline(v.pipeline);
    pass.draw(6);
    diagnostic::end_pass_span(ctx.diagnostic_recorder(), pass.pass());
    pass.end();
    return {};
  }
};

const char* kShader = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 6>(-1.0, 0.0, 0.0, -1.0, 0.0, -1.0);
    var ys = array<f32, 6>(-1.0, -1.0, 1.0, -1.0, 1.0, 1.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return vec4<f32>(0.0, 1.0, 0.0, 1.0); }
)";

class TestViewPlugin final : public quorvel_app::PluginBase<TestViewPlugin> {
 public:
  void build(quorvel_app::App& app) override {
    app.add_systems(quorvel_app::main_schedule::First{}, quorvel_ecs::system::make_system<&drain_render_instants>());
    quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
    render.add_systems(
        Render{}, quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&insert_view_target>())
                      .in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews)));
    render.add_systems(
        Render{}, quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&forget_screenshot>())
                      .in_set(RenderSystemSet(RenderSystemSet::Value::Cleanup)));
    auto& graph = render.world().resource<render_graph::RenderGraph>();
    graph.add_node(ClearPass{}, ClearNode{});
    graph.add_node(DrawPass{}, DrawNode{});
    graph.add_node_edge(ClearPass{}.intern(), DrawPass{}.intern());
  }
  void finish(quorvel_app::App& app) override {
    World& rw = app.require_sub_app(RenderApp{}).world();
    const auto& device = rw.resource<renderer::RenderDevice>();
    shader_gpu::install_ir_translator();
    auto module = shader_gpu::create_shader_module(device.gpu(), "test", shader::wgsl::parse(kShader).unwrap());
    gpu::RenderPipelineDescriptor pd;
    pd.label = "test";
    pd.layout = device.gpu().create_pipeline_layout({"test", {}, {}});
    pd.vertex = {module, "vs", {}};
    pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
    PreparedScreenshot capture = PreparedScreenshot::create(device, kSize, kSize, gpu::TextureFormat::Rgba8Unorm);
    // The capture's redraw target.
    auto shown = device.create_texture({"shown",
                                        {kSize, kSize, 1},
                                        1,
                                        1,
                                        gpu::TextureDimension::D2,
                                        gpu::TextureFormat::Rgba8Unorm,
                                        gpu::TextureUsages::RENDER_ATTACHMENT,
                                        {}});
    Entity view = rw.spawn(std::tuple{}).id();
    Entity shot = rw.spawn(std::tuple{}).id();
    rw.insert_resource(TestView{view, shot, capture.texture, device.create_render_pipeline(pd)});
    camera::manual_texture_view::ManualTextureViews manual;
    manual.views[1] = {shown.create_view(), kSize, kSize, gpu::TextureFormat::Rgba8Unorm};
    rw.insert_resource(std::move(manual));
    view::window::screenshot::RenderScreenshotTargets targets;
    targets.targets[shot] = {camera::manual_texture_view::ManualTextureViewHandle{1}};
    rw.insert_resource(std::move(targets));
    view::window::screenshot::RenderScreenshotsPrepared prepared;
    prepared.prepared[shot] = capture;
    rw.insert_resource(std::move(prepared));
    auto [sender, receiver] = view::window::screenshot::screenshot_channel();
    rw.insert_resource(std::move(sender));
    app.world().insert_resource(std::move(receiver));
    rw.insert_resource(view::window::ExtractedWindows{});
    rw.insert_resource(
        diagnostic::DiagnosticsRecorder(device, rw.resource<renderer::RenderQueue>().gpu().get_timestamp_period()));
    rw.insert_resource(diagnostic::RenderDiagnosticsMutex{});
  }
};

}  // namespace render_test

QUORVEL_TYPE(render_test::ClearPass);
QUORVEL_TYPE(render_test::DrawPass);
QUORVEL_TYPE(render_test::ClearNode);
QUORVEL_TYPE(render_test::DrawNode);
QUORVEL_TYPE(render_test::TestView);
QUORVEL_TYPE(render_test::TestViewPlugin);
QUORVEL_SYSTEM(render_test::insert_view_target);
QUORVEL_SYSTEM(render_test::forget_screenshot);

namespace {

using namespace render_test;
using quorvel_render::view::window::screenshot::ScreenshotReceiver;

std::array<std::uint8_t, 4> pixel(const std::vector<std::byte>& data, std::uint32_t x, std::uint32_t y) {
  std::size_t at = (std::size_t(y) * kSize + x) * 4;
  return {std::uint8_t(data[at]), std::uint8_t(data[at + 1]), std::uint8_t(data[at + 2]), std::uint8_t(data[at + 3])};
}

class RenderApp : public RenderAppTest {};

TEST_F(RenderApp, FramesClearAndDrawAndTheScreenshotComesBack) {
  quorvel_app::App app;
  app.add_plugins(provided_render_plugin());
  app.add_plugins(quorvel_core::FrameCountPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.add_plugins(TestViewPlugin{});
  start(app);
  std::vector<quorvel_render::view::window::screenshot::CapturedImage> images;
  for (int frame = 0; frame < 4; ++frame) {
    app.update();
    while (auto got = app.world().resource<ScreenshotReceiver>().try_recv()) images.push_back(std::move(got->second));
  }
  World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
  for (int wait = 0; wait < 500 && images.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (auto got = app.world().resource<ScreenshotReceiver>().try_recv()) images.push_back(std::move(got->second));
  }
  ASSERT_EQ(images.size(), 1u);
  const auto& image = images.back();
  ASSERT_EQ(image.data.size(), std::size_t(kSize) * kSize * 4);
  using P = std::array<std::uint8_t, 4>;
  for (std::uint32_t y : {0u, kSize / 2, kSize - 1}) {
    EXPECT_EQ(pixel(image.data, 2, y), (P{0, 255, 0, 255})) << y;          // drawn
    EXPECT_EQ(pixel(image.data, kSize - 3, y), (P{255, 0, 0, 255})) << y;  // cleared only
  }

  // Globals: the value of the last extracted frame, one GPU buffer for the whole run.
  const auto& globals = rw.resource<quorvel_render::globals::GlobalsBuffer>();
  EXPECT_EQ(globals.value.frame_count, app.world().resource<quorvel_core::FrameCount>().count);
  ASSERT_TRUE(globals.buffer);
  EXPECT_EQ(globals.buffer->size(), 12u);
  EXPECT_EQ(globals.scratch.size(), 12u);

  // Diagnostics of an earlier frame reach the slot once its read-back is mapped.
  std::optional<quorvel_render::diagnostic::FrameDiagnostics> values;
  for (int frame = 0; frame < 100 && !values; ++frame) {
    app.update();
    values = rw.resource<quorvel_render::diagnostic::RenderDiagnosticsMutex>().take();
    if (!values) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(values);
  std::vector<std::string> paths;
  for (const auto& v : *values) paths.push_back(v.path.path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "render/draw/elapsed_cpu"), paths.end());
  gpu::Features f = gpu_context().resources.device.features();
  if (gpu::any(f & gpu::Features::TIMESTAMP_QUERY_INSIDE_PASSES) &&
      gpu::any(f & gpu::Features::TIMESTAMP_QUERY_INSIDE_ENCODERS)) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), "render/draw/elapsed_gpu"), paths.end());
  }
  // View targets do not outlive the frame.
  EXPECT_EQ(rw.get<quorvel_render::view::ViewTarget>(rw.resource<TestView>().view), nullptr);
}

}  // namespace
