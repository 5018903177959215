/*
 * Builds a small application whose render graph produces GPU data with known contents, so that a
 * test can compare the bytes read back with values computed on the CPU. Constructing `ReadbackApp`
 * adds the nodes and an empty `ReadbackScene`, lets `setup` edit that scene, and then creates the
 * pipelines. Each `frame()` runs the nodes over the assets the scene names at that moment, and the
 * observer appends delivered bytes to the log that `results()` reads. `u32_bytes` and `fill_texel`
 * help to spell out the expected contents.
 */
#pragma once
// A headless render application with assets, for readbacks: a compute node writes
// `output[i] = input[i] * 3 + 1` between two storage buffer assets, a draw node fills every
// listed image with a pattern of its texel coordinates, and every `ReadbackComplete` is kept
// per entity in the main world's `ReadbackLog`.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/observer/runner.hpp"
#include "quorvel_render/gpu_readback.hpp"
#include "quorvel_render/pipelined_rendering.hpp"
#include "quorvel_render/render_graph/context.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/storage.hpp"
#include "quorvel_render/texture.hpp"
#include "quorvel_time/time.hpp"
#include "quorvel_render/tests/asset_render_app.hpp"
#include "render_app_util.hpp"
#include "shader/wgsl/parse.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace readback_test {

using namespace quorvel_render;
using quorvel_asset::AssetId;
using quorvel_asset::Assets;
using quorvel_asset::Handle;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_image::image::Image;
using storage::ShaderStorageBuffer;

struct ComputeLabel final : render_graph::RenderLabelBase<ComputeLabel> {};
struct FillLabel final : render_graph::RenderLabelBase<FillLabel> {};

// Render world: what the nodes work on.
struct ReadbackScene {
  std::optional<AssetId<ShaderStorageBuffer>> input;
  std::optional<AssetId<ShaderStorageBuffer>> output;
  // Number of `u32` elements to process, not bytes. It sets only the dispatch size, so a value
  // smaller than the output can leave the tail unwritten, while 0 dispatches nothing.
  std::uint32_t count = 0;
  // Each image is drawn to with the `fill` pipeline, so its texture must be an `Rgba8Unorm` render
  // attachment.
  std::vector<AssetId<Image>> images;
  gpu::BindGroupLayout layout;
  gpu::ComputePipeline compute;
  gpu::RenderPipeline fill;
};

// Main world: the bytes of every event, per target entity, in delivery order.
struct ReadbackLog {
  std::map<Entity, std::vector<std::vector<std::uint8_t>>> by_entity;
};

inline void log_readback(quorvel_ecs::observer::Trigger<ReadbackComplete> trigger,
                         quorvel_ecs::ResMut<ReadbackLog> log) {
  log->by_entity[trigger.target()].push_back(trigger.event().data);
}

// The dispatch is rounded up to whole groups of 64, so the length check drops the surplus: for 100
// elements two groups run 128 invocations, and ids 100 to 127 write nothing. The input should have
// at least as many elements as the output. The arithmetic is `u32` and wraps at 2^32.
inline const char* kComputeShader = R"(
@group(0) @binding(0) var<storage, read> input: array<u32>;
@group(0) @binding(1) var<storage, read_write> output: array<u32>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x < arrayLength(&output)) {
        output[id.x] = input[id.x] * 3u + 1u;
    }
}
)";

// The vertices (-1,-1), (3,-1) and (-1,3) make one triangle that covers the whole target without a
// vertex buffer. Fragment positions lie at pixel centres, and `u32` cuts 5.5 down to texel 5.
// Dividing by 255 makes an 8-bit unorm target store the integers unchanged.
inline const char* kFillShader = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let x = u32(p.x);
    let y = u32(p.y);
    return vec4<f32>(f32(x % 256u), f32(y % 256u), f32((x * 7u + y * 13u) % 256u), 255.0) / 255.0;
}
)";

// The texel the fill shader writes at (x, y).
inline std::array<std::uint8_t, 4> fill_texel(std::uint32_t x, std::uint32_t y) {
  // Has to stay in step with the formula in `kFillShader`. Texel (300, 2) gives 300 % 256 = 44,
  // then 2, then (2100 + 26) % 256 = 78, and alpha 255.
  return {std::uint8_t(x % 256), std::uint8_t(y % 256), std::uint8_t((x * 7 + y * 13) % 256), 255};
}

class ComputeNode final : public render_graph::RenderGraphNodeBase<ComputeNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    const ReadbackScene& scene = *world.get_resource<ReadbackScene>();
    if (!scene.input || !scene.output) return {};
    const auto& buffers = *world.get_resource<RenderAssets<GpuShaderStorageBuffer>>();
    const GpuShaderStorageBuffer* in = buffers.get(*scene.input);
    const GpuShaderStorageBuffer* out = buffers.get(*scene.output);
    // An id can be set before its buffer has a GPU counterpart; the node then skips this frame and
    // looks again on the next.
    if (!in || !out) return {};
    const auto& device = world.get_resource<renderer::RenderDevice>()->gpu();
    auto group = device.create_bind_group(
        {"readback test",
         scene.layout,
         {{0, gpu::BufferBinding{in->buffer.gpu()}}, {1, gpu::BufferBinding{out->buffer.gpu()}}}});
    auto pass = ctx.command_encoder().begin_compute_pass({.label = "readback test"});
    pass.set_pipeline(scene.compute);
    pass.set_bind_group(0, group);
    // Rounds up to whole workgroups: 64 elements need (64 + 63) / 64 = 1 group, 65 need 2. Plain
    // division would leave the last partial group unprocessed.
    pass.dispatch_workgroups((scene.count + 63) / 64);
    pass.end();
    return {};
  }
};

class FillNode final : public render_graph::RenderGraphNodeBase<FillNode> {
 public:
  render_graph::NodeResult run(render_graph::RenderGraphContext&, renderer::RenderContext& ctx,
                               const World& world) override {
    const ReadbackScene& scene = *world.get_resource<ReadbackScene>();
    const auto& images = *world.get_resource<RenderAssets<texture::GpuImage>>();
    for (const AssetId<Image>& id : scene.images) {
      const texture::GpuImage* image = images.get(id);
      if (!image) continue;
      gpu::RenderPassDescriptor desc;
      desc.label = "fill";
      // The list holds optional attachments. `std::in_place` creates an engaged one, which the
      // next line needs in order to dereference it.
      desc.color_attachments.emplace_back(std::in_place);
      desc.color_attachments.back()->view = image->texture_view.gpu();
      auto pass = ctx.command_encoder().begin_render_pass(desc);
      pass.set_pipeline(scene.fill);
      pass.draw(3);
      pass.end();
    }
    return {};
  }
};

class ReadbackScenePlugin final : public quorvel_app::PluginBase<ReadbackScenePlugin> {
 public:
  void build(quorvel_app::App& app) override {
    app.init_resource<ReadbackLog>();
    app.world().spawn(std::tuple{quorvel_ecs::observer::runner::Observer::make<&log_readback>()});
    app.add_systems(quorvel_app::main_schedule::First{},
                    quorvel_ecs::system::make_system<&render_test::drain_render_instants>());
    quorvel_app::SubApp& render = app.require_sub_app(RenderApp{});
    auto& graph = render.world().resource<render_graph::RenderGraph>();
    graph.add_node(ComputeLabel{}, ComputeNode{});
    graph.add_node(FillLabel{}, FillNode{});
    graph.add_node_edge(ComputeLabel{}.intern(), FillLabel{}.intern());
    // Inserted empty in `build` so that `setup` has a scene to edit. `finish` assigns only the
    // layout and the two pipelines, and thereby keeps the ids, count and images written in
    // between.
    render.world().insert_resource(ReadbackScene{});
  }
  void finish(quorvel_app::App& app) override {
    World& rw = app.require_sub_app(RenderApp{}).world();
    const gpu::Device& device = rw.resource<renderer::RenderDevice>().gpu();
    shader_gpu::install_ir_translator();
    ReadbackScene& scene = rw.resource<ReadbackScene>();
    scene.layout =
        device.create_bind_group_layout({"readback test",
                                         {gpu::BindGroupLayoutEntry::storage(0, gpu::ShaderStages::COMPUTE, true),
                                          gpu::BindGroupLayoutEntry::storage(1, gpu::ShaderStages::COMPUTE, false)}});
    auto compute = shader_gpu::create_shader_module(device, "compute", shader::wgsl::parse(kComputeShader).unwrap());
    scene.compute = device.create_compute_pipeline(
        {"readback test", device.create_pipeline_layout({"readback test", {scene.layout}}), {compute, "main"}});
    auto fill = shader_gpu::create_shader_module(device, "fill", shader::wgsl::parse(kFillShader).unwrap());
    gpu::RenderPipelineDescriptor pd;
    pd.label = "fill";
    pd.layout = device.create_pipeline_layout({"fill", {}, {}});
    pd.vertex = {fill, "vs", {}};
    pd.fragment = gpu::FragmentState{fill, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
    scene.fill = device.create_render_pipeline(pd);
  }
};

// An application with assets (read from an empty folder), the render plugin and the scene;
// `setup` runs before the plugins finish, while the render world is still at hand.
struct ReadbackApp {
  std::filesystem::path root;
  // Held by pointer so that the destructor can end the application before its asset folder is
  // removed.
  std::unique_ptr<quorvel_app::App> app = std::make_unique<quorvel_app::App>();

  // The basics come first because the scene plugin looks up the render sub-app. With `pipelined`
  // set, make changes to the render world in `setup`, since `render()` and `scene()` need this
  // application to hold the sub-app.
  explicit ReadbackApp(bool pipelined = false, const std::function<void(ReadbackApp&)>& setup = {}) {
    root = render_test::add_asset_render_basics(*app, "quorvel_readback");
    app->add_plugins(ReadbackScenePlugin{});
    if (pipelined) app->add_plugins(pipelined_rendering::PipelinedRenderingPlugin{});
    if (setup) setup(*this);
    render_test::start(*app);
  }
  ~ReadbackApp() {
    app.reset();
    std::filesystem::remove_all(root);
  }
  World& main() { return app->world(); }
  World& render() { return app->require_sub_app(RenderApp{}).world(); }
  ReadbackScene& scene() { return render().resource<ReadbackScene>(); }
  // One frame, then the GPU's work and its mapping callbacks: the frame's readbacks are
  // delivered by the next frame's extract step.
  void frame() {
    app->update();
    render_test::gpu_context().resources.device.gpu().poll_wait();
  }
  const std::vector<std::vector<std::uint8_t>>& results(Entity e) {
    // Indexing creates an empty list for an entity without events, so a test can check for no
    // deliveries. The reference stays valid as other entities are added, and its contents grow
    // with later frames.
    return main().resource<ReadbackLog>().by_entity[e];
  }
};

// Writes the lowest byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01, the
// layout of a `u32` in a WGSL storage buffer. An empty input gives an empty result.
inline std::vector<std::uint8_t> u32_bytes(const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> out(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i)
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = std::uint8_t(values[i] >> (8 * b));
  return out;
}

}  // namespace readback_test

QUORVEL_TYPE(readback_test::ComputeLabel);
QUORVEL_TYPE(readback_test::FillLabel);
QUORVEL_TYPE(readback_test::ReadbackScene);
QUORVEL_TYPE(readback_test::ReadbackLog);
QUORVEL_TYPE(readback_test::ComputeNode);
QUORVEL_TYPE(readback_test::FillNode);
QUORVEL_TYPE(readback_test::ReadbackScenePlugin);
QUORVEL_SYSTEM(readback_test::log_readback);
