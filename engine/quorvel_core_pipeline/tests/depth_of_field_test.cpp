// The depth-of-field node's two passes over a view's main textures on lavapipe: Gaussian mode
// draws both and leaves the current main texture where it was; a bokeh view without its
// auxiliary texture draws nothing, flips twice and warns at most twice; a pipeline still
// compiling stops the node at that pass.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "prepass_gpu.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_utils/log.hpp"

namespace depth_of_field_test_local {
namespace {

using namespace quorvel_core_pipeline::dof;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::render_resource::pipeline_cache::PipelineCache;
using quorvel_render::render_resource::shader::Shader;
using quorvel_render::render_resource::shader::ShaderText;
using quorvel_render::view::view_target::ViewTarget;
using RP = quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;

// The textures are 4 by 4. At 8 bytes a texel a row takes 32 bytes, which is the stride red_alpha
// counts with.
constexpr std::uint32_t kSize = 4;

// Each pass adds the settings' colour to the source texel.
const char* kPass = R"(
struct View { data: array<vec4<f32>, 47> }
@group(0) @binding(0) var<uniform> view: View;
@group(0) @binding(1) var depth: texture_depth_2d;
@group(0) @binding(2) var source: texture_2d<f32>;
@group(1) @binding(0) var<uniform> settings: vec4<f32>;
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let at = vec2<i32>(p.xy);
    return textureLoad(source, at, 0) + settings + view.data[0] * 0.0 + vec4<f32>(textureLoad(depth, at, 0) * 0.0);
}
)";

// Accepts records of all levels but keeps the text of those from the depth-of-field target, so
// messages from other modules cannot upset an exact comparison of lines.
class CaptureSink final : public quorvel_utils::log::Sink {
 public:
  bool enabled(const quorvel_utils::log::Metadata&) const override { return true; }
  void log(const quorvel_utils::log::Record& r) override {
    if (r.target() != "quorvel_core_pipeline::dof") return;
    // The same mutex guards the test's read of lines, so a record logged from another thread
    // cannot race with it.
    std::lock_guard lock(mutex);
    lines.emplace_back(r.message);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Runs the real node with a stand-alone shader whose result can be worked out by hand. SetUp
// leaves one compiled pipeline and one that stays pending; view() builds a view, render() runs the
// node on it, and red_alpha() and index() read back what was drawn and which main texture is
// current.
class DepthOfField : public prepass_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    equip(world);
    const gpu::Device& d = prepass_test::gpu_context().device;
    const quorvel_render::renderer::RenderDevice device(d);
    using E = gpu::BindGroupLayoutEntry;
    // Has to agree with group 0 of kPass. The source may be unfilterable because the shader reads
    // it with textureLoad and no sampler.
    single = device.create_bind_group_layout(
        {"dof single",
         {E::uniform(0, gpu::ShaderStages::FRAGMENT, true),
          E::texture_entry(1, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Depth),
          E::texture_entry(2, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::UnfilterableFloat)}});
    global_layout = device.create_bind_group_layout({"dof global", {E::uniform(0, gpu::ShaderStages::FRAGMENT, true)}});

    PipelineCache cache(device, true);
    const auto shader_id = quorvel_render::render_resource::shader::internal_shader_id(0x0d0f7e57);
    // The shader multiplies the view data and the depth by zero. Both bindings are thereby in use
    // and must be bound correctly, yet the output is just source plus settings.
    cache.set_shader(shader_id, Shader::from_wgsl(ShaderText::from_static(kPass), "dof_test.wgsl"));
    auto pass = [&](const char* label) {
      RP p;
      p.label = label;
      // Position in this list is the group number: single is group 0 and global_layout is group 1.
      p.layout = {single, global_layout};
      p.vertex = {quorvel_render::render_resource::pipeline::ShaderHandle::weak(shader_id), {}, "vs", {}};
      // The format must equal that of the main textures made in view(). With no blend state the
      // sum replaces what the target held.
      p.fragment = quorvel_render::render_resource::pipeline::FragmentState{
          quorvel_render::render_resource::pipeline::ShaderHandle::weak(shader_id),
          {},
          "fs",
          {gpu::ColorTargetState{gpu::TextureFormat::Rgba16Float, std::nullopt, gpu::ColorWrites::ALL}}};
      return p;
    };
    ready = cache.queue_render_pipeline(pass("dof ready"));
    // Waits for compilation, so a test using this id cannot be stopped by a pipeline that is
    // merely late.
    cache.block_on_render_pipeline(ready);
    // A shader that never arrives keeps its pipeline compiling.
    RP waiting_desc = pass("dof waiting");
    // No shader is registered under this id. The vertex stage keeps the valid one, so the fragment
    // shader alone holds the pipeline back.
    waiting_desc.fragment->shader = quorvel_render::render_resource::pipeline::ShaderHandle::weak(
        quorvel_render::render_resource::shader::internal_shader_id(0x0d0f0000));
    waiting = cache.queue_render_pipeline(std::move(waiting_desc));
    cache.process_queue();
    // These two results are the premise of the tests. A fatal failure in SetUp keeps the test body
    // from running on a false one.
    ASSERT_NE(cache.get_render_pipeline(ready), nullptr);
    ASSERT_EQ(cache.get_render_pipeline(waiting), nullptr);
    // The cache is moved into the world, so the local variable must not be used after this.
    world.insert_resource(std::move(cache));

    quorvel_render::view::uniforms::ViewUniforms uniforms;
    // kPass declares 47 vec4 values, which is 752 bytes, so 1024 is enough for the binding.
    uniforms.uniforms.buffer =
        device.create_buffer({"view uniforms", 1024, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
    world.insert_resource(std::move(uniforms));
    settings =
        device.create_buffer({"dof settings", 256, gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST, false});
    // Red 0.25 and alpha 0.5 are exact in half floats, as are their doubles, so the sums carry no
    // rounding.
    const float add[4] = {0.25f, 0.0f, 0.0f, 0.5f};
    prepass_test::gpu_context().queue.write_buffer(settings.gpu(), 0, std::as_bytes(std::span<const float>(add, 4)));
    DepthOfFieldGlobalBindGroup global;
    // Binds 16 bytes of the 256-byte buffer, the one vec4 that kPass reads as its settings.
    global.bind_group =
        device.create_bind_group({"dof global", global_layout.gpu(), {{0, gpu::BufferBinding{settings.gpu(), 0, 16}}}});
    world.insert_resource(std::move(global));
  }

  quorvel_render::texture::texture_cache::CachedTexture texture(gpu::TextureFormat format, gpu::TextureUsages usage) {
    gpu::TextureDescriptor td;
    td.label = "dof test";
    td.size = {kSize, kSize, 1};
    td.format = format;
    td.usage = usage;
    quorvel_render::render_resource::Texture t(prepass_test::gpu_context().device.create_texture(td));
    return {t, t.create_view()};
  }

  Entity view(DepthOfFieldPipelines pipelines) {
    // Each main texture is the source of one pass and the target of the other, and COPY_SRC lets
    // the test read it back.
    const auto usage =
        gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_SRC;
    ViewTarget target;
    target.main_textures.a.texture = texture(gpu::TextureFormat::Rgba16Float, usage);
    target.main_textures.b.texture = texture(gpu::TextureFormat::Rgba16Float, usage);
    // Both members refer to one index, so a flip made through the target is what index() later
    // reads.
    target.main_texture_index = target.main_textures.main_texture_index;
    target.main_texture_format = gpu::TextureFormat::Rgba16Float;
    // The handles are kept because the test looks at a particular texture, whichever one is
    // current after the flips.
    main_a = target.main_textures.a.texture.texture.gpu();
    main_b = target.main_textures.b.texture.texture.gpu();
    // The contents are never written: kPass cancels the depth, so the texture just has to be
    // bindable.
    auto depth = texture(gpu::TextureFormat::Depth32Float, usage);
    // The view gets no AuxiliaryDepthOfFieldTexture and no dual-input layout. Gaussian passes can
    // do without them; the bokeh test relies on their absence.
    return world
        .spawn(std::tuple{quorvel_render::view::uniforms::ViewUniformOffset{}, target,
                          quorvel_render::view::ViewDepthTexture(depth.texture, depth.default_view, 0.0f), pipelines,
                          ViewDepthOfFieldBindGroupLayouts{single, std::nullopt},
                          quorvel_render::render_resource::DynamicUniformIndex<DepthOfFieldUniform>{0}})
        .id();
  }

  // Builds a new graph and node on each call, so nothing kept in the node itself lasts from one
  // frame to the next.
  void render(Entity v) {
    quorvel_render::render_graph::RenderGraph graph;
    graph.add_node(
        quorvel_core_pipeline::core_3d::Core3dNodeLabel(quorvel_core_pipeline::core_3d::Node3d::DepthOfField),
        quorvel_render::render_graph::ViewNodeRunner<DepthOfFieldNode>(world));
    graph.update(world);
    const auto& g = prepass_test::gpu_context();
    quorvel_render::renderer::RenderContext context(quorvel_render::renderer::RenderDevice(g.device),
                                                    g.adapter.get_info(), std::nullopt);
    // The graph holds a single node, so an error here comes from the depth-of-field node or from
    // running it.
    ASSERT_TRUE(
        quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, v).is_ok());
    prepass_test::submit(std::move(context).finish().command_buffers);
  }

  // Red and alpha of texel (1, 1) of a main texture (half floats).
  static std::pair<float, float> red_alpha(const gpu::Texture& t) {
    auto bytes = prepass_test::read_texture(t, 8);
    // Texel (1, 1) starts at (1 * 4 + 1) * 8 = 40 bytes.
    const std::size_t at = (1 * kSize + 1) * 8;
    auto half = [&](std::size_t o) {
      const std::uint16_t h = std::uint16_t(bytes[o] | (bytes[o + 1] << 8));
      // For 0.25 the bits are 0x3400: exponent 13, mantissa 0, and 1.0 * 2^(13 - 15) gives 0.25.
      // The sign bit is dropped, which is harmless as the values read here are not negative.
      const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
      // Exponent 0 means zero or a subnormal, which has no implied leading 1 and a fixed scale of
      // 2^-14. The untouched textures of the tests take this path and give 0.
      if (exponent == 0) return float(mantissa) / 1024.0f / 16384.0f;
      return std::ldexp(1.0f + float(mantissa) / 1024.0f, exponent - 15);
    };
    // Alpha is the fourth half float of the texel, 3 * 2 = 6 bytes in.
    return {half(at), half(at + 6)};
  }
  std::uint32_t index(Entity v) { return world.get<ViewTarget>(v)->main_texture_index->load(); }

  World world;
  quorvel_render::render_resource::BindGroupLayout single, global_layout;
  quorvel_render::render_resource::Buffer settings;
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId ready, waiting;
  gpu::Texture main_a, main_b;
};

TEST_F(DepthOfField, GaussianDrawsBothPassesAndEndsOnTheSameMainTexture) {
  Entity v = view(DepthOfFieldPipelines::gaussian(ready, ready));
  render(v);
  // Two flips take the index from 0 to 1 and back to 0.
  EXPECT_EQ(index(v), 0u);
  // a -> b adds once, b -> a adds again.
  auto [red_b, alpha_b] = red_alpha(main_b);
  // New textures read as zero, so red goes 0 to 0.25 in b and then 0.25 to 0.5 in a, while alpha
  // goes 0 to 0.5 to 1.0. A pass reading the wrong source would miss these sums.
  auto [red_a, alpha_a] = red_alpha(main_a);
  EXPECT_FLOAT_EQ(red_b, 0.25f);
  EXPECT_FLOAT_EQ(alpha_b, 0.5f);
  EXPECT_FLOAT_EQ(red_a, 0.5f);
  EXPECT_FLOAT_EQ(alpha_a, 1.0f);
}

TEST_F(DepthOfField, ASecondPassStillCompilingLeavesTheFirstDrawnAndFlipped) {
  Entity v = view(DepthOfFieldPipelines::gaussian(ready, waiting));
  render(v);
  // The first pass flipped to b. The second stopped before its own flip, so b, which holds the
  // finished half of the work, stays current.
  EXPECT_EQ(index(v), 1u);
  EXPECT_FLOAT_EQ(red_alpha(main_b).first, 0.25f);
  // Texture a was the second pass's target and still has its initial zero.
  EXPECT_FLOAT_EQ(red_alpha(main_a).first, 0.0f);
}

TEST_F(DepthOfField, BokehWithoutItsAuxiliaryTextureDrawsNothingAndWarnsAtMostTwice) {
  auto sink = std::make_shared<CaptureSink>();
  // The sink is global to the process, so the previous one is kept and put back at the end.
  auto previous = quorvel_utils::log::set_sink(sink);
  // Both pipelines are compiled, which leaves the missing auxiliary texture as the reason nothing
  // is drawn.
  Entity v = view(DepthOfFieldPipelines::bokeh(ready, ready));
  for (int frame = 0; frame < 3; ++frame) {
    render(v);
    // Each pass flips before it finds its texture missing, so a frame still makes two flips and
    // ends where it began.
    EXPECT_EQ(index(v), 0u);
  }
  EXPECT_FLOAT_EQ(red_alpha(main_a).first, 0.0f);
  EXPECT_FLOAT_EQ(red_alpha(main_b).first, 0.0f);
  {
    std::lock_guard lock(sink->mutex);
    const std::string w = "Should have created the auxiliary depth of field texture by now";
    // Three frames of two passes give six chances to warn, and two lines are expected. As render()
    // builds a new node each frame, the limit cannot be kept inside the node.
    EXPECT_EQ(sink->lines, (std::vector<std::string>{w, w}));
  }
  quorvel_utils::log::set_sink(previous);
}

// The pass table is a pure function of the pipelines component, so this test needs neither fixture
// nor device.
TEST(DepthOfFieldPasses, LabelsAndInputsFollowTheMode) {
  using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
  // Two different ids, so that swapped first and second pipelines show.
  const CachedRenderPipelineId one{1}, two{2};
  auto g = depth_of_field_passes(DepthOfFieldPipelines::gaussian(one, two));
  EXPECT_STREQ(g[0].pass_label, "depth of field pass (horizontal Gaussian)");
  EXPECT_STREQ(g[1].view_bind_group_label, "depth of field view bind group (vertical Gaussian)");
  EXPECT_EQ(g[0].pipeline, one);
  EXPECT_EQ(g[1].pipeline, two);
  EXPECT_FALSE(g[0].dual_input || g[0].dual_output || g[1].dual_input || g[1].dual_output);
  auto b = depth_of_field_passes(DepthOfFieldPipelines::bokeh(one, two));
  EXPECT_STREQ(b[0].pass_label, "depth of field pass (bokeh pass 0)");
  EXPECT_STREQ(b[1].view_bind_group_label, "depth of field view bind group (bokeh pass 1)");
  // The first bokeh pass writes two pictures and the second reads both, so the flags must be
  // mirror images of each other.
  EXPECT_TRUE(b[0].dual_output && !b[0].dual_input);
  EXPECT_TRUE(b[1].dual_input && !b[1].dual_output);
}

}  // namespace
}  // namespace depth_of_field_test_local
