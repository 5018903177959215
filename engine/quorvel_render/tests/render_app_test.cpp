// A headless application with the render plugin: a graph of test nodes clears and draws into
// a view target each frame, a screenshot of it comes back to the main world and is drawn back,
// the globals follow the main world and diagnostics are delivered.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "quorvel_asset/plugin.hpp"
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
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_render/view/window/screenshot.hpp"
#include "render_app_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace render_test {

using namespace quorvel_render;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// One row is 64 * 4 = 256 bytes, which meets the 256-byte row alignment that WebGPU requires for
// texture-to-buffer copies. The row copy in the test has 256 written out, so a new size means
// changing it there too.
constexpr std::uint32_t kSize = 64;

struct ClearPass final : render_graph::RenderLabelBase<ClearPass> {};
struct DrawPass final : render_graph::RenderLabelBase<DrawPass> {};

// The view the nodes draw into, and the texture its output shows on.
struct TestView {
  Entity view;
  render_resource::Texture main;
  render_resource::Texture shown;
  render_resource::RenderPipeline pipeline;
};

// The images delivered to the main world.
struct Delivered {
  std::vector<quorvel_image::image::Image> images;
};
void collect_delivered(quorvel_ecs::Trigger<view::window::screenshot::ScreenshotCaptured> trigger,
                       quorvel_ecs::ResMut<Delivered> delivered) {
  delivered->images.push_back(trigger.event().image);
}

// View targets live for one frame: a fresh one, with its first-use flags set, every frame;
// its output is the texture view target's attachment (a capture texture while one is taken).
void insert_view_target(World& world) {
  const TestView& v = world.resource<TestView>();
  const auto& attachments = world.resource<view::ViewTargetAttachments>().attachments;
  // Handle 1 is the key shared by this lookup, the `Screenshot` request and the entry in
  // `ManualTextureViews`; all three must agree for the frame to end up in the capture.
  auto output = attachments.find(camera::NormalizedRenderTarget::texture_view({1}));
  view::ViewTarget target;
  target.main_textures.a = {{v.main, v.main.create_view()}, std::nullopt, view::view_target::LinearRgba{1, 0, 0, 1}};
  target.main_textures.b = target.main_textures.a;
  target.output = output != attachments.end()
                      ? output->second
                      : view::TargetOutputAttachment::make(v.shown.create_view(), gpu::TextureFormat::Rgba8UnormSrgb);
  world.entity_mut(v.view).insert(std::tuple{std::move(target)});
}

class ClearNode final : public render_graph::RenderGraphNodeBase<ClearNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    const TestView& v = *world.get_resource<TestView>();
    const auto* target = world.get<view::ViewTarget>(v.view);
    // The target is used without a null check, so `insert_view_target` has to have run earlier in
    // the frame. No draw is needed, as beginning the pass already clears the attachment to red.
    gpu::RenderPassDescriptor desc{"clear",
                                   {target->output_color_attachment(view::view_target::LinearRgba{1, 0, 0, 1})}};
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
    // Without a clear colour the attachment keeps what `ClearNode` left, so the half this pass
    // does not cover stays red.
    gpu::RenderPassDescriptor desc{"draw", {target->output_color_attachment(std::nullopt)}};
    auto pass = ctx.begin_tracked_render_pass(desc);
    // The span name becomes part of the path `render/draw/elapsed_cpu` that the test looks for.
    // Begin and end both take the pass, so they sit before `pass.end()`.
    diagnostic::begin_pass_span(ctx.diagnostic_recorder(), pass.pass(), "draw");
    pass.set_render_pipeline(v.pipeline);
    pass.set_render_pipeline(v.pipeline);
    pass.draw(6);
    diagnostic::end_pass_span(ctx.diagnostic_recorder(), pass.pass());
    pass.end();
    return {};
  }
};

// Six vertices form two triangles that span x from -1 to 0 and y from -1 to 1. On a 64-pixel
// target this fills columns 0 to 31 with green and leaves 32 to 63 to the clear colour. The
// positions come from the vertex index, so the pipeline needs no buffers.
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
    // Ordered after `prepare_screenshots` so that the lookup sees the attachment map with the
    // capture texture in it. Run earlier, it could pick the plain output, and the nodes would draw
    // past the capture.
    render.add_systems(
        Render{},
        quorvel_ecs::schedule::config::SystemConfigs(quorvel_ecs::system::make_system<&insert_view_target>())
            .in_set(RenderSystemSet(RenderSystemSet::Value::ManageViews))
            .after(quorvel_ecs::schedule::function_sets::system_set<&view::window::screenshot::prepare_screenshots>()));
    app.init_resource<Delivered>();
    app.world().spawn(std::tuple{quorvel_ecs::Observer::make<&collect_delivered>()});
    // A single request, which is why the test expects exactly one image however many frames run.
    app.world().spawn(std::tuple{view::window::screenshot::Screenshot::texture_view({1})});
    auto& graph = render.world().resource<render_graph::RenderGraph>();
    graph.add_node(ClearPass{}, ClearNode{});
    graph.add_node(DrawPass{}, DrawNode{});
    // Without this edge nothing fixes the order of the two nodes, and the draw could come before
    // the clear.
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
    // The colour format has to equal that of the attachment drawn to, so it matches the textures
    // and the manual view below.
    pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
    auto texture = [&](const char* label, gpu::TextureUsages usages) {
      return device.create_texture(
          {label, {kSize, kSize, 1}, 1, 1, gpu::TextureDimension::D2, gpu::TextureFormat::Rgba8Unorm, usages, {}});
    };
    // The screenshot's target, and where it is drawn back.
    auto shown = texture("shown", gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC);
    auto main = texture("main", gpu::TextureUsages::RENDER_ATTACHMENT);
    Entity view = rw.spawn(std::tuple{}).id();
    rw.insert_resource(TestView{view, main, shown, device.create_render_pipeline(pd)});
    // The main world's views, which extraction copies into the render world.
    auto& manual = app.world().resource<camera::manual_texture_view::ManualTextureViews>();
    manual.views[1] = {shown.create_view(), kSize, kSize, gpu::TextureFormat::Rgba8Unorm};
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
QUORVEL_TYPE(render_test::Delivered);
QUORVEL_SYSTEM(render_test::collect_delivered);

namespace render_app_test_local {
namespace {

using namespace render_test;

// Expects tightly packed rows of four bytes per texel: (2, 1) starts at (1 * 64 + 2) * 4 = 264.
// Coordinates are not checked, so the caller verifies the data size first.
std::array<std::uint8_t, 4> pixel(const std::vector<std::uint8_t>& data, std::uint32_t x, std::uint32_t y) {
  std::size_t at = (std::size_t(y) * kSize + x) * 4;
  return {std::uint8_t(data[at]), std::uint8_t(data[at + 1]), std::uint8_t(data[at + 2]), std::uint8_t(data[at + 3])};
}

// This fixture hides `quorvel_render::RenderApp` in this namespace, so the test writes the
// sub-app's label with its full name.
class RenderApp : public RenderAppTest {};

TEST_F(RenderApp, FramesClearAndDrawAndTheScreenshotComesBack) {
  quorvel_app::App app;
  app.add_plugins(quorvel_asset::AssetPlugin{});
  app.add_plugins(provided_render_plugin());
  app.add_plugins(quorvel_core::FrameCountPlugin{});
  app.init_resource<quorvel_time::Time<>>();
  app.add_plugins(TestViewPlugin{});
  start(app);
  const auto& images = app.world().resource<render_test::Delivered>().images;
  for (int frame = 0; frame < 4; ++frame) app.update();
  World& rw = app.require_sub_app(quorvel_render::RenderApp{}).world();
  // The read-back completes at its own pace, so frames go on until the image arrives. The sleeps
  // add up to at most 500 * 5 ms = 2.5 s, after which the assertion below fails the test.
  for (int wait = 0; wait < 500 && images.empty(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app.update();
  }
  ASSERT_EQ(images.size(), 1u);
  const auto& image = images.back();
  ASSERT_EQ(image.data.size(), std::size_t(kSize) * kSize * 4);
  EXPECT_EQ(image.width(), kSize);
  EXPECT_EQ(image.texture_descriptor.format, gpu::TextureFormat::Rgba8Unorm);
  using P = std::array<std::uint8_t, 4>;
  // Rows 0, 32 and 63 are sampled at column 2, inside the drawn half, and at column 61, inside the
  // cleared half. Both keep clear of the boundary at column 32.
  for (std::uint32_t y : {0u, kSize / 2, kSize - 1}) {
    EXPECT_EQ(pixel(image.data, 2, y), (P{0, 255, 0, 255})) << y;          // drawn
    EXPECT_EQ(pixel(image.data, kSize - 3, y), (P{255, 0, 0, 255})) << y;  // cleared only
  }

  // The capture was drawn back onto its target: its first row, copied out after the frames.
  {
    const auto& device = rw.resource<quorvel_render::renderer::RenderDevice>().gpu();
    const auto& shown = rw.resource<render_test::TestView>().shown;
    gpu::Buffer out =
        device.create_buffer({"shown row", 256, gpu::BufferUsages::COPY_DST | gpu::BufferUsages::MAP_READ, false});
    auto enc = device.create_command_encoder("copy shown");
    enc.copy_texture_to_buffer({shown.gpu(), 0, {0, 0, 0}}, {out, {0, 256, 1}}, {kSize, 1, 1});
    rw.resource<quorvel_render::renderer::RenderQueue>().gpu().submit(enc.finish());
    bool mapped = false;
    // An error leaves `mapped` false, so a failed mapping and one that does not complete both end
    // at the assertion, after at most 200 * 5 ms = 1 s of sleeping. The callback writes to a
    // local, which must outlive it.
    out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> e) { mapped = !e; });
    device.poll_wait();
    for (int wait = 0; wait < 200 && !mapped; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(mapped);
    std::span<std::byte> row = out.get_mapped_range();
    // Half of this row is green and half red, so a blank or uniformly filled texture would not
    // match.
    EXPECT_TRUE(std::equal(row.begin(), row.begin() + kSize * 4, reinterpret_cast<const std::byte*>(image.data.data())))
        << "the capture was drawn back onto its target";
    // `row` must not be used after this, as unmapping ends access to the range.
    out.unmap();
  }

  // Globals: the value of the last extracted frame, one GPU buffer for the whole run.
  const auto& globals = rw.resource<quorvel_render::globals::GlobalsBuffer>();
  // No update runs between the last frame and this comparison, so both worlds still refer to the
  // same frame.
  EXPECT_EQ(globals.value.frame_count, app.world().resource<quorvel_core::FrameCount>().count);
  ASSERT_TRUE(globals.buffer);
  EXPECT_EQ(globals.buffer->size(), 12u);
  EXPECT_EQ(globals.scratch.size(), 12u);

  // Diagnostics of an earlier frame reach the slot once its read-back is mapped.
  std::optional<quorvel_render::diagnostic::FrameDiagnostics> values;
  // Stops at the first diagnostics found and allows up to 100 further frames, because each update
  // gives pending read-backs another chance to be delivered.
  for (int frame = 0; frame < 100 && !values; ++frame) {
    app.update();
    values = rw.resource<quorvel_render::diagnostic::RenderDiagnosticsMutex>().take();
    if (!values) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(values);
  std::vector<std::string> paths;
  for (const auto& v : *values) paths.push_back(v.path.path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "render/draw/elapsed_cpu"), paths.end());
  // GPU timings inside a pass depend on optional device features, so that path is required just
  // where both are present; the CPU timing is expected on every device.
  gpu::Features f = gpu_context().resources.device.features();
  if (gpu::any(f & gpu::Features::TIMESTAMP_QUERY_INSIDE_PASSES) &&
      gpu::any(f & gpu::Features::TIMESTAMP_QUERY_INSIDE_ENCODERS)) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), "render/draw/elapsed_gpu"), paths.end());
  }
  // View targets do not outlive the frame.
  EXPECT_EQ(rw.get<quorvel_render::view::ViewTarget>(rw.resource<TestView>().view), nullptr);
}

}  // namespace
}  // namespace render_app_test_local
