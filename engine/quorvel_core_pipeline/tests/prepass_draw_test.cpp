// The prepass and deferred nodes drawing real pixels on lavapipe: depth and normals read back
// from the prepass textures, the depth copy, the phases' draw rules, the deferred G-buffer and
// the lighting-id copy into depth, and views of one target with different MSAA settings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "prepass_gpu.hpp"
#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/deferred/copy_lighting_id.hpp"
#include "quorvel_core_pipeline/deferred/node.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/prepass/node.hpp"
#include "quorvel_core_pipeline/prepass/textures.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"

namespace prepass_draw_test_local {
namespace {

using namespace quorvel_core_pipeline;
using namespace quorvel_core_pipeline::prepass;
using deferred::AlphaMask3dDeferred;
using deferred::Opaque3dDeferred;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::camera::ExtractedCamera;
using quorvel_render::camera::NormalizedRenderTarget;
using quorvel_render::render_graph::RenderGraph;
using quorvel_render::render_graph::ViewNodeRunner;
using quorvel_render::render_phase::BinnedBatch;
using quorvel_render::render_phase::DrawFunctions;
using quorvel_render::render_phase::DrawResult;
using quorvel_render::render_phase::TrackedRenderPass;
using quorvel_render::render_phase::ViewBinnedRenderPhases;
using quorvel_render::view::Msaa;
using quorvel_render::view::ViewDepthTexture;

// Width and height of the view depth textures and of the probe's textures. Clip x maps to column
// (x + 1) / 2 * 8, so the quad edges at -0.5 and 0.5 land exactly on columns 2 and 6 and no pixel
// is partly covered. The tests sample columns 0, 4 and 7 by number, so another size would need new
// sample columns as well.
constexpr std::uint32_t kSize = 8;

// Quad q (the drawn entity's main index) covers columns [x0, x1) at depth d with normal n:
// quad 0 columns 0-5 at 0.25 facing +x, quad 1 columns 2-7 at 0.75 facing +y. Depth is
// reversed, so where they overlap quad 1 is in front.
const char* kQuads = R"(
struct Out {
    @builtin(position) position: vec4<f32>,
    @location(0) @interpolate(flat) quad: u32,
}
@vertex
fn vs(@builtin(vertex_index) v: u32, @builtin(instance_index) q: u32) -> Out {
    var xs = array<f32, 6>(0.0, 1.0, 1.0, 0.0, 1.0, 0.0);
    var ys = array<f32, 6>(0.0, 0.0, 1.0, 0.0, 1.0, 1.0);
    var x0 = array<f32, 2>(-1.0, -0.5);
    var x1 = array<f32, 2>(0.5, 1.0);
    var d = array<f32, 2>(0.25, 0.75);
    var out: Out;
    out.position = vec4<f32>(mix(x0[q], x1[q], xs[v]), ys[v] * 2.0 - 1.0, d[q], 1.0);
    out.quad = q;
    return out;
}
@fragment
fn normal(in: Out) -> @location(0) vec4<f32> {
    var n = array<vec3<f32>, 2>(vec3<f32>(1.0, 0.0, 0.0), vec3<f32>(0.0, 1.0, 0.0));
    return vec4<f32>(n[in.quad] * 0.5 + 0.5, 1.0);
}
struct GBuffer {
    @location(2) gbuffer: vec4<u32>,
    @location(3) lighting_id: u32,
}
@fragment
fn gbuffer(in: Out) -> GBuffer {
    var ids = array<u32, 2>(7u, 200u);
    var out: GBuffer;
    out.gbuffer = vec4<u32>(in.quad + 1u, 2u, 3u, 4u);
    out.lighting_id = ids[in.quad];
    return out;
}
)";

// Copies the prepass normal and depth of every pixel out, as (normal rgb, depth).
const char* kProbe = R"(
@group(0) @binding(0) var normals: texture_2d<f32>;
@group(0) @binding(1) var depth: texture_depth_2d;
@group(0) @binding(2) var gbuffer: texture_2d<u32>;
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let at = vec2<i32>(p.xy);
    let n = textureLoad(normals, at, 0).xyz;
    let g = textureLoad(gbuffer, at, 0).x;
    return vec4<f32>(n.x + f32(g) * 10.0, n.y, n.z, textureLoad(depth, at, 0));
}
)";

// `entry` picks the fragment function in kQuads and also serves as the label. The position of each
// entry in `targets` is its shader location, and a nullopt keeps a slot empty without shifting the
// ones after it. There are no vertex buffers or bind groups, because the vertex shader builds
// positions from the vertex and instance indices.
gpu::RenderPipeline quad_pipeline(const char* entry, std::vector<std::optional<gpu::ColorTargetState>> targets) {
  const gpu::Device& d = prepass_test::gpu_context().device;
  auto module = prepass_test::shader_module("prepass quads", kQuads);
  gpu::RenderPipelineDescriptor pd;
  pd.label = entry;
  pd.layout = d.create_pipeline_layout({"prepass quads", {}, {}});
  pd.vertex = {module, "vs", {}};
  pd.fragment = gpu::FragmentState{module, entry, std::move(targets)};
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  depth.depth_write_enabled = true;
  // Reversed depth: larger values are nearer. Over the overlap, quad 1 at 0.75 passes against quad
  // 0's 0.25 and replaces it; drawn in the other order, 0.25 would fail against 0.75, so quad 1
  // shows either way.
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  pd.depth_stencil = depth;
  return d.create_render_pipeline(pd);
}

// Draws the item's quad; the quad is the main entity's index.
template <class P>
class QuadDraw final : public quorvel_render::render_phase::Draw<P> {
 public:
  explicit QuadDraw(gpu::RenderPipeline pipeline, std::vector<std::uint32_t>* drawn)
      : pipeline_(std::move(pipeline)), drawn_(drawn) {}
  // The method is const, so the record of what was drawn goes out through the `drawn_` pointer.
  // The phase's batch range and dynamic offsets are not read; the item's main entity alone decides
  // the quad.
  DrawResult draw(const World&, TrackedRenderPass& pass, Entity, const P& item) const override {
    pass.set_render_pipeline(quorvel_render::render_resource::RenderPipeline(pipeline_));
    const std::uint32_t quad = item.entity.main_entity.entity.index();
    // One instance, starting at instance `quad`, so the shader's instance_index equals the quad
    // number. Quad 1 gives x0[1] = -0.5 and x1[1] = 1.0. The shader arrays have two elements, so 0
    // and 1 are the valid numbers.
    pass.draw(6, 1, 0, quad);
    // Passes draw through one function at once.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    drawn_->push_back(quad);
    return {};
  }

 private:
  gpu::RenderPipeline pipeline_;
  // Borrowed, not owned: it points at the fixture's `drawn`, which all four phases' draw functions
  // share, so the list spans every phase drawn in a render.
  std::vector<std::uint32_t>* drawn_;
};

// The render entity and the main entity get different indices, so the two cannot be mixed up
// unnoticed: quad 1 is render entity 101 and main entity 1, and QuadDraw uses the 1.
quorvel_render::render_phase::EntityPair quad_entity(std::uint32_t quad) {
  return {Entity::from_raw_parts(100 + quad, 1),
          quorvel_render::sync_world::MainEntity{Entity::from_raw_parts(quad, 1)}};
}

// Index 0 refers to the single draw function that add_draw registers for each phase type. Every
// quad shares this one key, so all batched quads of a phase land in the same bin.
MaterialMeshBinKey bin_key() {
  MaterialMeshBinKey k;
  k.draw_function.index = 0;
  return k;
}

// A phase content: quads in one batched bin, or as entries without a mesh.
struct Content {
  // Quads in this list go through the bin and its batches, in list order.
  std::vector<std::uint32_t> batched;
  // Quads in this list skip the bins and go straight to the phase's non-mesh entries, which the
  // opaque and alpha-mask prepass phases treat differently in the tests below.
  std::vector<std::uint32_t> non_mesh;
};

template <class P>
void fill(World& world, Entity view, const Content& c) {
  // Indexing creates the view's phase when it is missing, so calling this with an empty Content
  // still matters: the view then has an empty phase, which the nodes tell apart from having none.
  // On an existing phase the content is appended.
  auto& phase = world.resource<ViewBinnedRenderPhases<P>>().phases[view];
  const MaterialMeshBinKey key = bin_key();
  for (std::uint32_t q : c.batched) {
    phase.add(key, quad_entity(q), quorvel_render::render_phase::BinnedEntityKind::Batchable);
    // No batching system runs in these tests, so the batches are written by hand. All quads share
    // one key and thus one bin, hence a single outer element that is added once. Quad 1 gets the
    // instance range 1 to 2.
    if (phase.bin_batches.empty()) phase.bin_batches.emplace_back();
    phase.bin_batches[0].push_back(BinnedBatch{quad_entity(q), {q, q + 1}, {}});
  }
  for (std::uint32_t q : c.non_mesh) phase.non_mesh_entries.emplace_back(key, quad_entity(q));
}

// One pixel as the probe reports it, and also the form of the expected values: a normal decoded to
// -1..1 and a raw depth.
struct Texel {
  float nx, ny, nz, depth;
};

// Tests follow one order: view() spawns a camera, fill() gives it phases, prepare() attaches the
// prepass textures, render() runs the nodes and submits their work, and probe() reads the result.
// Each test gets its own world, while the pipelines are shared by the whole suite.
class PrepassDraw : public prepass_test::GpuTest {
 protected:
  // Runs once before the first test. SetUp dereferences both pointers for every test, so they must
  // be set here.
  static void SetUpTestSuite() {
    // The normal goes to slot 0; the three empty slots keep the pipeline's layout in step with the
    // pass's four color attachments, which have to match the pipeline slot by slot.
    normal_pipeline = new gpu::RenderPipeline(quad_pipeline(
        "normal", {gpu::ColorTargetState{gpu::TextureFormat::Rgb10a2Unorm, std::nullopt, gpu::ColorWrites::ALL},
                   std::nullopt, std::nullopt, std::nullopt}));
    // The G-buffer and lighting id sit at slots 2 and 3, matching @location(2) and @location(3) in
    // the shader. Both are integer formats, which cannot be blended, so no blend state is given.
    gbuffer_pipeline = new gpu::RenderPipeline(quad_pipeline(
        "gbuffer", {std::nullopt, std::nullopt,
                    gpu::ColorTargetState{gpu::TextureFormat::Rgba32Uint, std::nullopt, gpu::ColorWrites::ALL},
                    gpu::ColorTargetState{gpu::TextureFormat::R8Uint, std::nullopt, gpu::ColorWrites::ALL}}));
  }
  static inline gpu::RenderPipeline* normal_pipeline = nullptr;
  static inline gpu::RenderPipeline* gbuffer_pipeline = nullptr;

  // The base SetUp comes first. All four phase resources and all four draw function resources are
  // inserted even though a given test uses some of them, because fill() and the nodes look them up
  // in the world.
  void SetUp() override {
    GpuTest::SetUp();
    equip(world);
    world.insert_resource(ViewBinnedRenderPhases<Opaque3dPrepass>{});
    world.insert_resource(ViewBinnedRenderPhases<AlphaMask3dPrepass>{});
    world.insert_resource(ViewBinnedRenderPhases<Opaque3dDeferred>{});
    world.insert_resource(ViewBinnedRenderPhases<AlphaMask3dDeferred>{});
    add_draw<Opaque3dPrepass>(*normal_pipeline);
    add_draw<AlphaMask3dPrepass>(*normal_pipeline);
    add_draw<Opaque3dDeferred>(*gbuffer_pipeline);
    add_draw<AlphaMask3dDeferred>(*gbuffer_pipeline);
  }
  template <class P>
  void add_draw(const gpu::RenderPipeline& pipeline) {
    DrawFunctions<P> functions;
    // The first and only function for this phase type, which is what bin_key()'s index 0 relies
    // on.
    functions.internal().add(std::make_unique<QuadDraw<P>>(pipeline, &drawn));
    world.insert_resource(std::move(functions));
  }

  // A view of `target` with its own depth texture, readable and sampled.
  Entity view(std::uint32_t target, Msaa msaa, std::initializer_list<int> markers,
              std::optional<quorvel_render::camera::Viewport> viewport = std::nullopt) {
    // The target is just a window entity made from a number, with no real window behind it. Views
    // given the same number share a target, which the MSAA test depends on.
    ExtractedCamera camera = prepass_test::extracted_camera(
        NormalizedRenderTarget::window(Entity::from_raw_parts(target, 1)), quorvel_math::UVec2{kSize, kSize});
    camera.viewport = viewport;
    gpu::TextureDescriptor td;
    td.label = "view depth";
    td.size = {kSize, kSize, 1};
    td.sample_count = msaa.samples();
    td.format = gpu::TextureFormat::Depth32Float;
    // COPY_SRC serves both the copy into the prepass depth and the tests' own readback. The
    // sampled usage is added for single-sample textures only.
    td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC |
               (msaa.samples() == 1 ? gpu::TextureUsages::TEXTURE_BINDING : gpu::TextureUsages{});
    quorvel_render::render_resource::Texture depth(prepass_test::gpu_context().device.create_texture(td));
    Entity e = world
                   .spawn(std::tuple{camera, msaa, ViewDepthTexture(depth, depth.create_view(), 0.0f),
                                     quorvel_render::view::uniforms::ViewUniformOffset{},
                                     quorvel_render::view::view_target::ViewTarget{}})
                   .id();
    auto em = world.entity_mut(e);
    // Marker numbers: 0 asks for depth, 1 for normals, 3 for the deferred prepass. Any other
    // number is ignored without an error.
    for (int m : markers) {
      if (m == 0) em.insert(DepthPrepass{});
      if (m == 1) em.insert(NormalPrepass{});
      if (m == 3) em.insert(DeferredPrepass{});
    }
    return e;
  }
  // Runs the texture system by hand. The last step applies the system's deferred world changes;
  // until then the views do not have their ViewPrepassTextures. The tests fill at least one phase
  // of a view before calling this.
  void prepare() {
    quorvel_ecs::system::FunctionSystem<&prepare_prepass_textures> system;
    system.initialize(world);
    system.run(world);
    system.apply_deferred_work(world);
  }
  // Runs the graph for each view in turn, as the sub-graph runs once per view.
  // Returns how many command buffers the nodes made.
  std::size_t render(RenderGraph& graph, std::initializer_list<Entity> views) {
    // Repeated on every render, since the same graph can be run again after the world has changed,
    // as the last test does three times.
    graph.update(world);
    const auto& g = prepass_test::gpu_context();
    quorvel_render::renderer::RenderContext context(quorvel_render::renderer::RenderDevice(g.device),
                                                    g.adapter.get_info(), std::nullopt);
    // The tests compare `drawn` as an ordered list, so the nodes must record in a repeatable
    // order.
    context.set_force_serial(true);
    for (Entity v : views) {
      // All views record into one context, so their command buffers are submitted together
      // afterwards. A failed run marks the test as failed but the remaining views still run.
      auto r = quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, v);
      EXPECT_TRUE(r.is_ok());
    }
    auto buffers = std::move(context).finish().command_buffers;
    // Taken before the buffers are moved into submit, after which the vector can no longer be
    // counted.
    const std::size_t count = buffers.size();
    prepass_test::submit(std::move(buffers));
    return count;
  }

  // Every pixel's prepass normal (decoded to -1..1, or 0 where nothing was drawn), G-buffer
  // first channel and prepass depth.
  std::vector<Texel> probe(const ViewPrepassTextures& t) {
    // Draws one full-screen triangle that loads the three prepass inputs per pixel and writes them
    // to a float texture the CPU can read. The shader declares plain 2D textures, so only
    // single-sample views can be probed. G-buffer values are appended to `gbuffers`, not replaced,
    // so a caller that probes again must clear it first.
    const gpu::Device& d = prepass_test::gpu_context().device;
    auto module = prepass_test::shader_module("prepass probe", kProbe);
    gpu::BindGroupLayoutDescriptor ld;
    ld.label = "probe";
    ld.entries = {
        gpu::BindGroupLayoutEntry::texture_entry(0, gpu::ShaderStages::FRAGMENT,
                                                 gpu::TextureSampleType::UnfilterableFloat),
        gpu::BindGroupLayoutEntry::texture_entry(1, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Depth),
        gpu::BindGroupLayoutEntry::texture_entry(2, gpu::ShaderStages::FRAGMENT, gpu::TextureSampleType::Uint)};
    auto layout = d.create_bind_group_layout(ld);
    gpu::RenderPipelineDescriptor pd;
    pd.label = "probe";
    pd.layout = d.create_pipeline_layout({"probe", {layout}, {}});
    pd.vertex = {module, "vs", {}};
    pd.fragment = gpu::FragmentState{
        module, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba32Float, std::nullopt, gpu::ColorWrites::ALL}}};
    auto pipeline = d.create_render_pipeline(pd);
    // Absent inputs read from blank stand-ins.
    auto blank = [&](gpu::TextureFormat format) {
      // Nothing writes to this texture, and WebGPU textures start out as zeros. A missing G-buffer
      // therefore adds 0 to the red channel, and a missing normal texture reads as an empty
      // normal.
      gpu::TextureDescriptor td;
      td.label = "blank";
      td.size = {kSize, kSize, 1};
      td.format = format;
      td.usage = gpu::TextureUsages::TEXTURE_BINDING;
      return d.create_texture(td);
    };
    auto view_of = [&](const std::optional<ColorAttachment>& a, gpu::TextureFormat format) {
      return a ? a->texture.default_view.gpu() : blank(format).create_view();
    };
    auto group = d.create_bind_group({"probe",
                                      layout,
                                      {{0, view_of(t.normal, gpu::TextureFormat::Rgb10a2Unorm)},
                                       {1, view_of(t.depth, gpu::TextureFormat::Depth32Float)},
                                       {2, view_of(t.deferred, gpu::TextureFormat::Rgba32Uint)}}});
    gpu::TextureDescriptor td;
    td.label = "probe target";
    td.size = {kSize, kSize, 1};
    // Full floats leave room for the packed red channel, which goes beyond 1, and keep the depth
    // exact. Four of them make the 16 bytes per texel passed to read_texture.
    td.format = gpu::TextureFormat::Rgba32Float;
    td.usage = gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC;
    gpu::Texture target = d.create_texture(td);
    auto enc = d.create_command_encoder("probe");
    {
      gpu::RenderPassColorAttachment a{target.create_view()};
      a.load = gpu::LoadOp::Clear;
      auto pass = enc.begin_render_pass({"probe", {a}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, group, {});
      pass.draw(3, 1, 0, 0);
      pass.end();
    }
    prepass_test::gpu_context().queue.submit(enc.finish());
    auto floats = prepass_test::as_floats(prepass_test::read_texture(target, 16));
    std::vector<Texel> out;
    // Four floats per pixel, row by row: 8 x 8 pixels give 256 floats and 64 texels, with pixel
    // (x, y) at y * kSize + x.
    for (std::size_t i = 0; i + 3 < floats.size(); i += 4) {
      // Undoes the shader's packing of red as normal x + 10 * G-buffer. The encoded x stays within
      // 0..1, so the two never overlap: 20.0 splits into G-buffer 2 and red 0, while 1.0 splits
      // into G-buffer 0 and red 1.
      const float gbuffer = std::floor(floats[i] / 10.0f);
      const float red = floats[i] - gbuffer * 10.0f;
      // A cleared normal texel (0, 0, 0) would decode to (-1, -1, -1): report it as 0.
      const bool blank_normal = red == 0 && floats[i + 1] == 0 && floats[i + 2] == 0;
      // Inverse of the shader's n * 0.5 + 0.5. Quad 0's (1, 0.5, 0.5) becomes (1, 0, 0).
      auto decode = [&](float v) { return blank_normal ? 0.0f : v * 2.0f - 1.0f; };
      out.push_back({decode(red), decode(floats[i + 1]), decode(floats[i + 2]), floats[i + 3]});
      gbuffers.push_back(gbuffer);
    }
    return out;
  }

  World world;
  // Quads in the order they were drawn, across all phases, until a test clears it.
  std::vector<std::uint32_t> drawn;
  // One G-buffer first channel per probed pixel, in the same order as probe()'s result.
  std::vector<float> gbuffers;
};

// Expected pixels for no quad, quad 0 and quad 1. Depth 0 is the cleared value, the farthest one
// in reversed depth.
constexpr Texel kEmpty{0, 0, 0, 0}, kQuad0{1, 0, 0, 0.25f}, kQuad1{0, 1, 0, 0.75f};

// Column 0 is covered by quad 0 alone, column 4 by both and column 7 by quad 1 alone, so three
// columns tell every combination apart. The first and last rows are both checked; column 4 of row
// 7 is texel 60.
void expect_columns(const std::vector<Texel>& texels, const std::array<Texel, 3>& at_0_4_7) {
  const std::uint32_t columns[] = {0, 4, 7};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::uint32_t row : {0u, 7u}) {
      const Texel& got = texels[row * kSize + columns[c]];
      const Texel& want = at_0_4_7[c];
      SCOPED_TRACE("column " + std::to_string(columns[c]) + " row " + std::to_string(row));
      // A tolerance is needed because 0.5 has no exact 10-bit value: 512 / 1023 decodes to about
      // 0.001 instead of 0. The depths 0.25 and 0.75 are exact floats, so they are compared much
      // more tightly.
      EXPECT_NEAR(got.nx, want.nx, 0.01f);
      EXPECT_NEAR(got.ny, want.ny, 0.01f);
      EXPECT_NEAR(got.nz, want.nz, 0.01f);
      EXPECT_FLOAT_EQ(got.depth, want.depth);
    }
  }
}

// Each case renders one fresh view through the prepass node alone, then checks three things: which
// quads were drawn, what the prepass textures hold, and what the view's own depth texture holds.
TEST_F(PrepassDraw, WritesDepthAndNormalsAndCopiesTheDepth) {
  struct Case {
    const char* name;
    Content opaque;
    Content alpha_mask;
    bool deferred_marker;
    // Compared in order, so {0, 1} also states that the opaque phase draws before the alpha-mask
    // phase.
    std::vector<std::uint32_t> drawn;
    std::array<Texel, 3> normals;  // at columns 0, 4, 7
    // Only the depths of these texels are used; the normals come from `normals`.
    std::array<Texel, 3> view_depth;
    // Whether the prepass depth is expected to match the view depth; when false it is expected to
    // be still 0.
    bool depth_copied;
    std::optional<quorvel_render::camera::Viewport> viewport = std::nullopt;
  };
  // At column 4 the first case has both quads, and quad 1 wins at 0.75. The second case draws
  // nothing yet still expects a copy, which then carries the cleared 0.
  const Case cases[] = {
      {"both phases, the nearer quad wins",
       {{0}, {}},
       {{1}, {}},
       false,
       {0, 1},
       {kQuad0, kQuad1, kQuad1},
       {kQuad0, kQuad1, kQuad1},
       true},
      {"opaque entries without a mesh are not drawn",
       {{}, {0}},
       {},
       false,
       {},
       {kEmpty, kEmpty, kEmpty},
       {kEmpty, kEmpty, kEmpty},
       true},
      {"alpha-mask entries without a mesh are drawn",
       {},
       {{}, {1}},
       false,
       {1},
       {kEmpty, kQuad1, kQuad1},
       {kEmpty, kQuad1, kQuad1},
       true},
      {"a deferred view leaves the copy to the deferred pass",
       {{0}, {}},
       {},
       true,
       {0},
       {kQuad0, kQuad0, kEmpty},
       {kQuad0, kQuad0, kEmpty},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drawn.clear();
    gbuffers.clear();
    // Marker 3 adds DeferredPrepass. No deferred node is in this graph, so in that case nothing
    // performs the depth copy.
    Entity v =
        view(1, Msaa::Off, c.deferred_marker ? std::initializer_list<int>{0, 1, 3} : std::initializer_list<int>{0, 1},
             c.viewport);
    fill<Opaque3dPrepass>(world, v, c.opaque);
    fill<AlphaMask3dPrepass>(world, v, c.alpha_mask);
    prepare();
    RenderGraph graph;
    graph.add_node(core_3d::Core3dNodeLabel(core_3d::Node3d::Prepass), ViewNodeRunner<PrepassNode>(world));
    render(graph, {v});
    EXPECT_EQ(drawn, c.drawn);
    const auto& textures = *world.get<ViewPrepassTextures>(v);
    auto texels = probe(textures);
    // Normals from the prepass normal texture; the depth of the probe is the prepass depth.
    std::array<Texel, 3> expected_probe = c.normals;
    // In the deferred case column 0 expects quad 0's normal but depth 0 rather than 0.25, because
    // the view depth has not been copied into the prepass texture.
    for (std::size_t i = 0; i < 3; ++i) expected_probe[i].depth = c.depth_copied ? c.view_depth[i].depth : 0.0f;
    expect_columns(texels, expected_probe);
    // The view depth texture holds the drawn depth whether or not it was copied.
    auto view_depth = prepass_test::as_floats(
        prepass_test::read_texture(world.get<ViewDepthTexture>(v)->texture.gpu(), 4, gpu::TextureAspect::DepthOnly));
    // These index the flat readback directly, so they address row 0.
    const std::uint32_t columns[] = {0, 4, 7};
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(view_depth[columns[i]], c.view_depth[i].depth) << i;
    // fill() appends to phases that already exist, so the view and its phases are dropped to let
    // the next case start empty.
    world.despawn(v);
    for (auto& [e, p] : world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases) p.clear();
    world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases.clear();
    world.resource<ViewBinnedRenderPhases<AlphaMask3dPrepass>>().phases.clear();
  }
}

TEST_F(PrepassDraw, DeferredPassFillsTheGBufferAndTheLightingIdBecomesDepth) {
  // The copy's pipeline through the pipeline cache, with the shaders it composes.
  using quorvel_render::render_resource::pipeline_cache::PipelineCache;
  using quorvel_render::render_resource::shader::internal_shader_id;
  using quorvel_render::render_resource::shader::Shader;
  using quorvel_render::render_resource::shader::ShaderText;
  // Both shaders are registered before the cache moves into the world, and the cache must be there
  // before the copy pipeline is built, since `cached_pipeline` is an id looked up in that cache.
  PipelineCache cache(quorvel_render::renderer::RenderDevice(prepass_test::gpu_context().device), true);
  cache.set_shader(
      internal_shader_id(fullscreen_vertex_shader::FULLSCREEN_SHADER_HANDLE),
      Shader::from_wgsl(ShaderText::from_static(fullscreen_vertex_shader::fullscreen_vertex_shader::FULLSCREEN_WGSL),
                        "fullscreen.wgsl"));
  cache.set_shader(
      quorvel_asset::id::AssetId<Shader>(deferred::copy_lighting_id::COPY_DEFERRED_LIGHTING_ID_SHADER_UUID),
      Shader::from_wgsl(ShaderText::from_static(deferred::copy_lighting_id::copy_deferred_lighting_id_wgsl()),
                        "copy_deferred_lighting_id.wgsl"));
  world.insert_resource(std::move(cache));
  world.insert_resource(deferred::copy_lighting_id::CopyDeferredLightingIdPipeline::from_world(world));
  auto& queued = world.resource<PipelineCache>();
  // Waits for the queued pipeline to be built; the check after it stops the test if no pipeline
  // came out, as the copy node could not draw.
  queued.block_on_render_pipeline(
      world.resource<deferred::copy_lighting_id::CopyDeferredLightingIdPipeline>().cached_pipeline);
  ASSERT_NE(queued.get_render_pipeline(
                world.resource<deferred::copy_lighting_id::CopyDeferredLightingIdPipeline>().cached_pipeline),
            nullptr);

  // No normal prepass is requested, so the probe reads normals from a blank texture and its red
  // channel carries the G-buffer value alone.
  Entity v = view(1, Msaa::Off, {0, 3});
  fill<Opaque3dDeferred>(world, v, {{0}, {}});
  // Quad 1 goes in as an entry without a mesh, so this also checks that the deferred alpha-mask
  // phase draws such entries.
  fill<AlphaMask3dDeferred>(world, v, {{}, {1}});
  prepare();
  // The lighting-id textures come from a system of their own, run in the same three steps as in
  // prepare() and before the graph that writes to them.
  quorvel_ecs::system::FunctionSystem<&deferred::copy_lighting_id::prepare_deferred_lighting_id_textures> lighting;
  lighting.initialize(world);
  lighting.run(world);
  lighting.apply_deferred_work(world);

  RenderGraph graph;
  const auto deferred_label = core_3d::node_3d(core_3d::Node3d::DeferredPrepass);
  const auto copy_label = core_3d::node_3d(core_3d::Node3d::CopyDeferredLightingId);
  graph.add_node(core_3d::Core3dNodeLabel(core_3d::Node3d::DeferredPrepass),
                 ViewNodeRunner<deferred::DeferredGBufferPrepassNode>(world));
  graph.add_node(core_3d::Core3dNodeLabel(core_3d::Node3d::CopyDeferredLightingId),
                 ViewNodeRunner<deferred::copy_lighting_id::CopyDeferredLightingIdNode>(world));
  // The copy reads the lighting ids that the deferred pass writes, so it has to run second;
  // without the edge the graph would not fix their order.
  graph.add_node_edge(deferred_label, copy_label);
  render(graph, {v});
  EXPECT_EQ(drawn, (std::vector<std::uint32_t>{0, 1}));

  // The G-buffer's first channel is quad + 1; the prepass depth is the deferred pass's copy.
  const auto& textures = *world.get<ViewPrepassTextures>(v);
  auto texels = probe(textures);
  // Row 0 at the three sample columns. `gbuffers` is filled by the probe call above, so it cannot
  // be read before that.
  const float g_at[] = {gbuffers[0], gbuffers[4], gbuffers[7]};
  EXPECT_EQ(g_at[0], 1.0f);
  EXPECT_EQ(g_at[1], 2.0f);
  EXPECT_EQ(g_at[2], 2.0f);
  EXPECT_FLOAT_EQ(texels[0].depth, 0.25f);
  EXPECT_FLOAT_EQ(texels[4].depth, 0.75f);

  // Ids 7 (quad 0) and 200 (quad 1, in front) as id / 255 in 16-bit depth.
  const auto* id_depth = world.get<deferred::copy_lighting_id::DeferredLightingIdDepthTexture>(v);
  ASSERT_NE(id_depth, nullptr);
  auto bytes = prepass_test::read_texture(id_depth->depth_texture.texture.gpu(), 2, gpu::TextureAspect::DepthOnly);
  // Joins two little-endian bytes into a 16-bit depth value for column x of row 0.
  auto at = [&](std::uint32_t x) { return bytes[x * 2] | (bytes[x * 2 + 1] << 8); };
  // 65535 / 255 is 257, so id 7 becomes 1799 and id 200 becomes 51400. The checks allow a
  // difference of 1 for rounding.
  auto unorm16 = [](double v) { return int(std::lround(v * 65535.0)); };
  EXPECT_NEAR(at(0), unorm16(7.0 / 255.0), 1);
  EXPECT_NEAR(at(4), unorm16(200.0 / 255.0), 1);
  EXPECT_NEAR(at(7), unorm16(200.0 / 255.0), 1);
}

// Two views of one target, one multisampled and one not, each draw their prepass into
// textures of their own sample count; a shared texture of the other count would fail
// validation when the pass pairs it with the view's depth texture.
TEST_F(PrepassDraw, ViewsOfOneTargetWithDifferentMsaaGetCompatibleTextures) {
  // Both views use target 1, and a single prepare() call below sees them together, which is when
  // textures could be shared by target.
  Entity single = view(1, Msaa::Off, {0, 1});
  Entity multi = view(1, Msaa::Sample4, {0, 1});
  // The phases are left empty on purpose: the quad pipelines do not set a sample count for the
  // 4-sample view. They must still exist, because a view without phases records no pass and
  // nothing would be paired.
  fill<Opaque3dPrepass>(world, single, {});
  fill<AlphaMask3dPrepass>(world, single, {});
  fill<Opaque3dPrepass>(world, multi, {});
  fill<AlphaMask3dPrepass>(world, multi, {});
  prepare();
  const auto& ts = *world.get<ViewPrepassTextures>(single);
  const auto& tm = *world.get<ViewPrepassTextures>(multi);
  EXPECT_EQ(ts.normal->texture.texture.gpu().sample_count(), 1u);
  EXPECT_EQ(tm.normal->texture.texture.gpu().sample_count(), 4u);
  EXPECT_EQ(tm.depth->texture.texture.gpu().sample_count(), 4u);
  RenderGraph graph;
  graph.add_node(core_3d::Core3dNodeLabel(core_3d::Node3d::Prepass), ViewNodeRunner<PrepassNode>(world));
  // Both views run in one context, so each pass is begun with its own prepass textures and its own
  // depth texture of the same sample count.
  render(graph, {single, multi});
  // Nothing is read back in this test, so it waits here for the submitted work to finish.
  prepass_test::gpu_context().device.poll_wait();
}

// One graph with both nodes is rendered at three stages of setup, and the number of command
// buffers shows whether the nodes recorded anything.
TEST_F(PrepassDraw, ViewsWithoutTheirInputsOrPhasesRecordNothing) {
  RenderGraph graph;
  graph.add_node(core_3d::Core3dNodeLabel(core_3d::Node3d::Prepass), ViewNodeRunner<PrepassNode>(world));
  graph.add_node(core_3d::Core3dNodeLabel(core_3d::Node3d::DeferredPrepass),
                 ViewNodeRunner<deferred::DeferredGBufferPrepassNode>(world));
  // No prepass textures: the view does not match either node's query.
  Entity bare = view(1, Msaa::Off, {0, 1, 3});
  // prepare() has not run yet, so the view has its markers but no ViewPrepassTextures.
  EXPECT_EQ(render(graph, {bare}), 0u);
  // Textures but no phases of its own: both nodes queue nothing.
  Entity v = view(2, Msaa::Off, {0, 1, 3});
  // The phase is present while the textures are prepared and removed again before rendering, which
  // leaves a view with textures but no phases.
  fill<Opaque3dPrepass>(world, v, {});
  prepare();
  ASSERT_NE(world.get<ViewPrepassTextures>(v), nullptr);
  world.resource<ViewBinnedRenderPhases<Opaque3dPrepass>>().phases.clear();
  EXPECT_EQ(render(graph, {v}), 0u);
  // With its phases, empty ones included, each node records its pass.
  fill<Opaque3dPrepass>(world, v, {});
  fill<AlphaMask3dPrepass>(world, v, {});
  fill<Opaque3dDeferred>(world, v, {});
  fill<AlphaMask3dDeferred>(world, v, {});
  // One command buffer from the prepass node and one from the deferred node. Their passes are
  // recorded even though no quad is drawn.
  EXPECT_EQ(render(graph, {v}), 2u);
  EXPECT_TRUE(drawn.empty());
}

}  // namespace
}  // namespace prepass_draw_test_local
