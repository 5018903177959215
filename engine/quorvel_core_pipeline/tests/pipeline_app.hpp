/*
 * Renders hand-made views through a four-node graph and hands the resulting texels back to a test
 * as floats. A test constructs PipelineApp, calls add_target for a handle, spawn_view for one or
 * more views, then frame, and last read_target. spawn_view stores the paint list on the view
 * entity and appends the entity to TestViews; DriverNode walks that list and starts TestGraph for
 * each entry, where PaintNode reads the paint list back. The handle ties both ends together, since
 * it keys the texture in targets and the texture view the camera draws to. Sizes are taken from w
 * and h at each call, so a target and the calls that use it need the same values.
 */
#pragma once
// A headless render application with assets and the view-output plugins, whose views are
// spawned straight into the render world with image targets. A test sub-graph runs for each
// listed view: MSAA writeback, a paint pass of the tests' own (scissored full-screen draws of
// palette colours into the view's main colour attachment), tonemapping, then upscaling.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_core_pipeline/core_2d/plugin.hpp"
#include "quorvel_core_pipeline/core_3d/plugin.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/msaa_writeback/msaa_writeback.hpp"
#include "quorvel_core_pipeline/tonemapping/node.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_core_pipeline/upscaling/node.hpp"
#include "quorvel_core_pipeline/upscaling/upscaling.hpp"
#include "quorvel_render/camera/camera_driver_node.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_render/tests/asset_render_app.hpp"
#include "quorvel_render/tests/render_app_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace pipeline_test {

using namespace quorvel_render;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// A row of 32 Rgba16Float texels takes 32 * 8 = 256 bytes, the row alignment WebGPU asks for when
// a texture is copied to a buffer. read_target adds no padding to its rows, so another width has
// to be a multiple of 32.
inline constexpr std::uint32_t kW = 32;
inline constexpr std::uint32_t kH = 16;

// The key that joins three places: TestGraphPlugin files the sub-graph under it, DriverNode runs
// the sub-graph by it, and spawn_view writes it into the camera's render_graph.
struct TestGraph final : render_graph::RenderSubGraphBase<TestGraph> {};
struct WritebackLabel final : render_graph::RenderLabelBase<WritebackLabel> {};
struct PaintLabel final : render_graph::RenderLabelBase<PaintLabel> {};
struct TonemapLabel final : render_graph::RenderLabelBase<TonemapLabel> {};
struct UpscaleLabel final : render_graph::RenderLabelBase<UpscaleLabel> {};

// Alpha starts at 0, so a default Rgba is transparent black and an opaque colour has to say so.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
};
// Palette entry 0 is a gradient of the pixel position: (x / 64, y / 64, 0.25, 1).
inline const std::vector<Rgba> kPalette = {{0, 0, 0, 1},
                                           {1, 0, 0, 1},
                                           {0, 1, 0, 1},
                                           {0, 0, 1, 1},
                                           {1, 1, 1, 0.5f},
                                           {0.5f, 1.0f, 4.0f, 1},
                                           {0.02f, 0.3f, 12.0f, 1},
                                           {0, 0, 0, 0},
                                           {0.18f, 0.18f, 0.18f, 1},
                                           {8, 8, 8, 1},
                                           {3000, 400, 50, 1}};
// The CPU twin of the shader's branch for entry 0, for working out an expected texel. Pixel (16,
// 8) gives (0.25, 0.125, 0.25, 1). Sixty-fourths this small are exact in half floats, so an
// Rgba16Float attachment adds no rounding of its own.
inline Rgba gradient(std::uint32_t x, std::uint32_t y) { return {float(x) / 64, float(y) / 64, 0.25f, 1}; }

// Generates the WGSL from kPalette, both the values and the array length, so an entry added to the
// palette reaches the shader without a change here. Entry 0 is emitted too, which keeps the
// indices aligned, but the shader branches away before reading it.
inline std::string paint_shader() {
  std::string palette;
  for (const Rgba& c : kPalette) {
    // std::to_string prints six decimals, so 3000 becomes 3000.000000: the decimal point keeps the
    // literal a float in WGSL.
    palette += "vec4<f32>(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
               std::to_string(c.a) + "),";
  }
  // Vertices 0, 1 and 2 get uv (0, 0), (0, 2) and (2, 0), hence clip positions (-1, 1), (-1, -3)
  // and (3, 1): one triangle that covers the whole viewport, needing no vertex buffer. The
  // fragment position lies at pixel centres, such as 5.5, so floor brings it back to the index 5
  // that gradient() takes.
  return R"(
struct Out {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) entry: u32,
};
@vertex
fn vs(@builtin(vertex_index) i: u32, @builtin(instance_index) entry: u32) -> Out {
    let uv = vec2<f32>(f32(i >> 1u), f32(i & 1u)) * 2.0;
    return Out(vec4<f32>(uv * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0), 0.0, 1.0), entry);
}
@fragment
fn fs(in: Out) -> @location(0) vec4<f32> {
    var palette = array<vec4<f32>, )" +
         std::to_string(kPalette.size()) + ">(" + palette + R"();
    if (in.entry == 0u) {
        return vec4<f32>(floor(in.position.x) / 64.0, floor(in.position.y) / 64.0, 0.25, 1.0);
    }
    return palette[in.entry];
}
)";
}

// One scissored full-screen draw of a palette entry.
struct PaintOp {
  // The default rectangle is the constant kW x kH, not PipelineApp's current w and h, so a test
  // that changes the size has to give the rectangle itself. A scissor rectangle must lie inside
  // the attachment.
  std::uint32_t x = 0, y = 0, w = kW, h = kH;
  std::uint32_t entry = 0;
};
// A component on the view entity. The operations are drawn in list order, so where rectangles
// overlap the later one lands on top.
struct PaintOps {
  std::vector<PaintOp> ops;
};

// Render world: the views the driver runs the test graph for, in order.
struct TestViews {
  std::vector<Entity> views;
};

// Runs TestGraph once per listed view, passing the entity on as the sub-graph's view. A sub-graph
// that returns an error is recorded as a test failure without stopping the loop, so the remaining
// views still run.
class DriverNode final : public render_graph::RenderGraphNodeBase<DriverNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext& graph, renderer::RenderContext&,
                               const World& world) override {
    // The resource is dereferenced unchecked: TestGraphPlugin::build inserts it before this node
    // is added.
    for (Entity e : world.get_resource<TestViews>()->views) {
      auto r = graph.run_sub_graph(TestGraph{}.intern(), {}, e);
      if (r.is_err()) ADD_FAILURE() << "sub-graph not run";
    }
    return {};
  }
};

class PaintNode final : public render_graph::RenderGraphNodeBase<PaintNode> {
 public:
  PaintNode() = default;
  // A std::mutex cannot be moved, so the move that puts the node into the graph starts with a
  // fresh mutex and an empty pipeline map. Nothing is lost, because pipelines are built only once
  // the node runs. Declaring this constructor also suppresses the implicit default one, hence the
  // line above.
  PaintNode(PaintNode&&) noexcept {}
  render_graph::NodeResult run(render_graph::RenderGraphContext& graph, renderer::RenderContext& ctx,
                               const World& world) override {
    const Entity view = graph.view_entity();
    const auto* target = world.get<view::ViewTarget>(view);
    const auto* ops = world.get<PaintOps>(view);
    // A view with an empty paint list gets no render pass from this node at all, not even an empty
    // one.
    if (!target || !ops || ops->ops.empty()) return {};
    // Msaa is read without a null check; spawn_view puts it on the entity together with PaintOps.
    const std::uint32_t samples = world.get<view::Msaa>(view)->samples();
    const gpu::RenderPipeline& pipeline = pipeline_for(ctx.render_device().gpu(), target->main_texture_format, samples);
    gpu::RenderPassDescriptor desc;
    desc.label = "paint";
    desc.color_attachments.push_back(target->get_color_attachment());
    auto pass = ctx.command_encoder().begin_render_pass(desc);
    pass.set_pipeline(pipeline);
    for (const PaintOp& op : ops->ops) {
      pass.set_scissor_rect(op.x, op.y, op.w, op.h);
      // The palette entry travels as the first instance: with one instance starting at op.entry,
      // the shader's instance_index equals the entry, so no uniform or bind group is needed.
      pass.draw(3, 1, 0, op.entry);
    }
    pass.end();
    return {};
  }

 private:
  // Builds a pipeline on the first request for a format and sample count and returns the stored
  // one afterwards. Both belong in the key because a pipeline has to match its attachments in
  // each. The returned reference outlives the lock: std::map does not move its elements when
  // others are inserted, and nothing here erases them.
  const gpu::RenderPipeline& pipeline_for(const gpu::Device& device, gpu::TextureFormat format, std::uint32_t samples) {
    std::lock_guard lock(mutex_);
    auto key = std::pair{int(format), samples};
    auto it = pipelines_.find(key);
    if (it != pipelines_.end()) return it->second;
    shader_gpu::install_ir_translator();
    auto module = shader_gpu::create_shader_module(device, "paint", shader::wgsl::parse(paint_shader()).unwrap());
    gpu::RenderPipelineDescriptor pd;
    pd.label = "paint";
    pd.layout = device.create_pipeline_layout({"paint", {}, {}});
    pd.vertex = {module, "vs", {}};
    pd.fragment = gpu::FragmentState{module, "fs", {gpu::ColorTargetState{format}}};
    pd.multisample.count = samples;
    return pipelines_.emplace(key, device.create_render_pipeline(pd)).first->second;
  }
  std::mutex mutex_;
  std::map<std::pair<int, std::uint32_t>, gpu::RenderPipeline> pipelines_;
};

class TestGraphPlugin final : public quorvel_app::PluginBase<TestGraphPlugin> {
 public:
  // Needs the render sub-app and its RenderGraph to exist already, which is why PipelineApp adds
  // the render basics before this plugin.
  void build(quorvel_app::App& app) override {
    quorvel_core_pipeline::fullscreen_vertex_shader::load_fullscreen_shader(app);
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
    render.world().insert_resource(TestViews{});
    auto& graph = render.world().resource<render_graph::RenderGraph>();
    // The views are the test's own, run in the order they were made: its driver stands in for
    // the camera driver.
    graph.add_node(camera::camera_driver_node::CameraDriverLabel{}, DriverNode{});
    render_graph::RenderGraph sub;
    sub.add_node(WritebackLabel{}, quorvel_core_pipeline::msaa_writeback::MsaaWritebackNode{});
    sub.add_node(PaintLabel{}, PaintNode{});
    sub.add_node(TonemapLabel{}, quorvel_core_pipeline::tonemapping::TonemappingNode{});
    sub.add_node(UpscaleLabel{}, quorvel_core_pipeline::upscaling::UpscalingNode{});
    // The edges form one chain, so tonemapping reads what was painted and upscaling reads what was
    // tonemapped. Writeback comes before painting, so the paint lands on top of what it restores.
    sub.add_node_edges(
        {WritebackLabel{}.intern(), PaintLabel{}.intern(), TonemapLabel{}.intern(), UpscaleLabel{}.intern()});
    graph.add_sub_graph(TestGraph{}.intern(), std::move(sub));
  }
};

// The application and its image targets (32 x 16, read back after a frame).
struct PipelineApp {
  std::filesystem::path root;
  std::unique_ptr<quorvel_app::App> app = std::make_unique<quorvel_app::App>();
  // Keyed by the same handle as ManualTextureViews, so the test can reach the texture behind a
  // view again for filling and reading.
  std::map<std::uint32_t, render_resource::Texture> targets;
  // The size of targets and views made from now on.
  std::uint32_t w = kW, h = kH;

  // `core_graphs` adds the 2D and 3D plugins first, as the core pipeline plugin does.
  explicit PipelineApp(const std::function<void(quorvel_app::App&)>& extra = {}, bool core_graphs = false) {
    root = render_test::add_asset_render_basics(*app, "quorvel_pipeline");
    app->add_plugins(TestGraphPlugin{});
    if (core_graphs) {
      app->add_plugins(quorvel_core_pipeline::core_2d::Core2dPlugin{});
      app->add_plugins(quorvel_core_pipeline::core_3d::Core3dPlugin{});
    }
    app->add_plugins(quorvel_core_pipeline::blit::BlitPlugin{});
    app->add_plugins(quorvel_core_pipeline::tonemapping::TonemappingPlugin{});
    app->add_plugins(quorvel_core_pipeline::upscaling::UpscalingPlugin{});
    app->add_plugins(quorvel_core_pipeline::msaa_writeback::MsaaWritebackPlugin{});
    // The hook runs after the plugins above and before the start, the last point at which a test
    // can add plugins of its own.
    if (extra) extra(*app);
    render_test::start(*app);
  }
  ~PipelineApp() {
    // The app is destroyed by hand because members are destroyed only after this body; otherwise
    // the directory would be removed while the app still existed.
    app.reset();
    std::filesystem::remove_all(root);
  }
  World& rw() { return app->require_sub_app(RenderApp{}).world(); }

  // Makes a texture of the current w x h and registers its view in the main world. COPY_SRC serves
  // read_target and COPY_DST serves fill_target; both assume 8 bytes a texel in half floats, so a
  // target in another format can be drawn to but not used with them. A handle used twice replaces
  // the earlier entry.
  void add_target(std::uint32_t handle, gpu::TextureFormat format = gpu::TextureFormat::Rgba16Float) {
    auto texture = rw().resource<renderer::RenderDevice>().create_texture(
        {"target",
         {w, h, 1},
         1,
         1,
         gpu::TextureDimension::D2,
         format,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC | gpu::TextureUsages::COPY_DST,
         {}});
    // The main world's views, which extraction copies into the render world.
    app->world().resource<camera::manual_texture_view::ManualTextureViews>().views[handle] = {texture.create_view(), w, h,
                                                                                      format};
    targets[handle] = texture;
  }

  struct ViewSpec {
    std::uint32_t target = 1;
    bool hdr = true;
    view::Msaa msaa = view::Msaa::Off;
    // Also used as the camera's order. It does not reorder the runs: those follow the order of the
    // spawn_view calls.
    std::uint64_t target_sort_index = 0;
    bool msaa_writeback = true;
    std::optional<camera::Viewport> viewport = std::nullopt;
    camera::CameraOutputMode output_mode{};
    camera::clear_color::ClearColorConfig clear =
        camera::clear_color::ClearColorConfig::custom(quorvel_color::color::LinearRgba{0, 0, 0, 1});
    std::vector<PaintOp> paint = {};
  };
  // g++ 12 at -O2 takes the extracted camera's empty target for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  Entity spawn_view(const ViewSpec& s) {
    camera::ExtractedCamera c{.target = camera::NormalizedRenderTarget::texture_view({s.target}),
                              .viewport = s.viewport,
                              .physical_viewport_size = std::nullopt,
                              .physical_target_size = quorvel_math::UVec2{w, h},
                              .render_graph = TestGraph{}.intern(),
                              .order = std::int64_t(s.target_sort_index),
                              .output_mode = s.output_mode,
                              .msaa_writeback = s.msaa_writeback,
                              .clear_color = s.clear,
                              .target_sort_index = s.target_sort_index,
                              .exposure = camera::camera::DEFAULT_LINEAR_EXPOSURE,
                              .hdr = s.hdr};
    view::ExtractedView v;
    v.hdr = s.hdr;
    // The extracted view covers the full target even when the spec has a viewport; the viewport
    // itself is carried by the camera alone.
    v.viewport = {0, 0, w, h};
    Entity e = rw().spawn(std::tuple{c, v, camera::CameraMainTextureUsages{}, s.msaa, PaintOps{s.paint}}).id();
    rw().resource<TestViews>().views.push_back(e);
    return e;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // Waits for the GPU after the update, so the frame's work has finished when the test goes on to
  // read a target.
  void frame() {
    app->update();
    render_test::gpu_context().resources.device.gpu().poll_wait();
  }

  // Fills a target with one colour before the frame (for outputs that are loaded, not cleared).
  void fill_target(std::uint32_t handle, Rgba c) {
    std::vector<std::byte> bytes(w * h * 8);
    for (std::uint32_t i = 0; i < w * h; ++i) {
      // This array hides the member h inside the loop body only; the loop condition and the write
      // below still use the height.
      const std::uint16_t h[4] = {to_half(c.r), to_half(c.g), to_half(c.b), to_half(c.a)};
      std::memcpy(bytes.data() + i * 8, h, 8);
    }
    rw().resource<renderer::RenderQueue>().gpu().write_texture({targets[handle].gpu(), 0, {0, 0, 0}}, bytes,
                                                               {0, w * 8, h}, {w, h, 1});
  }

  // The Rgba16Float texels of a target, row by row.
  std::vector<Rgba> read_target(std::uint32_t handle) {
    const gpu::Device& device = rw().resource<renderer::RenderDevice>().gpu();
    // The texture is not readable from the CPU, so its texels go through a mappable buffer: w * 8
    // bytes a row, 256 * 16 = 4096 for the default size.
    gpu::Buffer out = device.create_buffer(
        {"readback", w * 8 * h, gpu::BufferUsages::COPY_DST | gpu::BufferUsages::MAP_READ, false});
    gpu::CommandEncoder enc = device.create_command_encoder("readback");
    enc.copy_texture_to_buffer({targets[handle].gpu(), 0, {0, 0, 0}}, {out, {0, w * 8, h}}, {w, h, 1});
    rw().resource<renderer::RenderQueue>().gpu().submit(enc.finish());
    std::promise<std::optional<std::string>> done;
    auto mapped = done.get_future();
    // The callback reports through the promise, with nullopt meaning success. It holds done by
    // reference, so it has to fire while this function is still running, and the poll below is
    // what drives it.
    out.map_async(gpu::MapModes::READ, 0, std::nullopt, [&](std::optional<std::string> err) { done.set_value(err); });
    device.poll_wait();
    EXPECT_EQ(mapped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(mapped.get(), std::nullopt);
    auto range = out.get_mapped_range();
    std::vector<Rgba> texels(w * h);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      std::uint16_t h[4];
      std::memcpy(h, &range[i * 8], 8);
      texels[i] = {from_half(h[0]), from_half(h[1]), from_half(h[2]), from_half(h[3])};
    }
    return texels;
  }

  // Decodes by scaling an integer mantissa. Exponent 0 means zero or a subnormal, mant * 2^-24;
  // otherwise the hidden bit 1024 is added and the scale is 2^(exp - 25). For 0x3A00, exp is 14
  // and mant is 512, so 1536 * 2^-11 = 0.75.
  static float from_half(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 31, mant = h & 1023;
    float v;
    if (exp == 0) {
      v = std::ldexp(float(mant), -24);
    } else if (exp == 31) {
      v = mant ? NAN : INFINITY;
    } else {
      v = std::ldexp(float(mant | 1024), int(exp) - 25);
    }
    return sign ? -v : v;
  }
  static std::uint16_t to_half(float f) {
    // Zero has to leave early: frexp gives it m = 0 and e = 0, which the lines below would encode
    // as exponent 14 with an empty mantissa, that is 0.5.
    if (f == 0) return 0;
    int e;
    float m = std::frexp(std::fabs(f), &e);  // f = m * 2^e, m in [0.5, 1)
    // m * 2^e equals (2m) * 2^(e - 1) with 2m in [1, 2), and adding the half-float bias of 15 to e
    // - 1 gives e + 14. For 0.75, m is 0.75 and e is 0, so exp is 14, mant is 512 and the result
    // is 0x3A00.
    const int exp = e + 14;
    const std::uint32_t mant = std::uint32_t(std::lround((m * 2 - 1) * 1024)) & 1023;
    return std::uint16_t((f < 0 ? 0x8000 : 0) | (exp << 10) | mant);
  }
};

// The tolerance is absolute, inclusive and applied to each channel on its own. A NaN in either
// colour makes the result false, and so do two equal infinities, whose difference is NaN.
inline bool near(const Rgba& a, const Rgba& b, float tol) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol &&
         std::fabs(a.a - b.a) <= tol;
}
inline std::string text(const Rgba& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

}  // namespace pipeline_test

// The graph, label, component, resource, node and plugin types above each have a line here,
// outside the namespace and fully qualified; plain values such as PaintOp and Rgba do not.
QUORVEL_TYPE(pipeline_test::TestGraph);
QUORVEL_TYPE(pipeline_test::WritebackLabel);
QUORVEL_TYPE(pipeline_test::PaintLabel);
QUORVEL_TYPE(pipeline_test::TonemapLabel);
QUORVEL_TYPE(pipeline_test::UpscaleLabel);
QUORVEL_TYPE(pipeline_test::PaintOps);
QUORVEL_TYPE(pipeline_test::TestViews);
QUORVEL_TYPE(pipeline_test::DriverNode);
QUORVEL_TYPE(pipeline_test::PaintNode);
QUORVEL_TYPE(pipeline_test::TestGraphPlugin);
