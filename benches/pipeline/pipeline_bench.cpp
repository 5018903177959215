// The pipeline cache's per-frame costs on lavapipe: looking up a specialised pipeline by key,
// the processing pass over 500 created pipelines with none waiting, and the first draw with a
// new pipeline with and without warming it in the processing pass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "benches/pipeline/bench_gpu.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"

namespace bench {

namespace rr = quorvel_render::render_resource;
using rr::pipeline::RenderPipelineDescriptor;
using rr::pipeline::ShaderDefVal;
using rr::pipeline::ShaderHandle;
using rr::pipeline_cache::PipelineCache;

// Picks the overload that takes a label, so this is no recursion.
Gpu& gpu_device() { return gpu_device("pipeline bench"); }

// SEED makes each variant's module distinct, so the driver has nothing cached for it.
const char* kTriangle = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var xs = array<f32, 3>(-1.0, 3.0, -1.0);
    var ys = array<f32, 3>(-1.0, -1.0, 3.0);
    return vec4<f32>(xs[i], ys[i], 0.0, 1.0);
}
@fragment
fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let s = f32(#{SEED}u) * 0.001;
    return vec4<f32>(fract(p.x * s), fract(p.y * s + s), 0.5, 1.0);
}
)";

// One fixed id that both the registration in new_cache and the weak handles in triangle must use,
// or the pipelines would not find their shader.
rr::pipeline::ShaderId shader_id() { return rr::shader::internal_shader_id(0xbe7c4000); }

// Both stages come from the same text and get the same SEED, so a new seed gives a new module for
// each. Equal seeds give equal descriptors.
RenderPipelineDescriptor triangle(std::uint32_t seed) {
  std::vector<ShaderDefVal> defs{ShaderDefVal::UInt("SEED", seed)};
  RenderPipelineDescriptor d;
  d.label = "triangle";
  d.vertex = {ShaderHandle::weak(shader_id()), defs, "vs", {}};
  d.fragment = rr::pipeline::FragmentState{
      ShaderHandle::weak(shader_id()), defs, "fs", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm}}};
  return d;
}

// The shader is registered before the cache is handed out, so callers can queue pipelines straight
// away.
PipelineCache new_cache() {
  PipelineCache cache(gpu_device().device, gpu_device().adapter, true);
  cache.set_shader(shader_id(),
                   rr::shader::Shader::from_wgsl(rr::shader::ShaderText::from_static(kTriangle), "t.wgsl"));
  return cache;
}

// A key of the kind features use: a few small fields, hashed together.
struct ViewKey {
  std::uint32_t samples;
  bool hdr;
  gpu::TextureFormat format;
  std::uint32_t flags;
  bool operator==(const ViewKey&) const = default;
  std::size_t hash() const {
    // The sum is multiplied before the XOR applies. For 4 samples with hdr on, the left side is
    // 125 * 1000003; flags of 5 add 5 << 16 on the right. Different keys may still collide, which
    // equality settles.
    return (std::size_t(samples) * 31 + hdr) * 1000003u ^ (std::size_t(format) << 8 | std::size_t(flags) << 16);
  }
};
// Only the sample count reaches the descriptor. Keys that differ in the other fields are separate
// entries for the specialiser, yet describe the same pipeline.
struct ViewPipeline {
  using Key = ViewKey;
  RenderPipelineDescriptor specialize(const ViewKey& key) const {
    RenderPipelineDescriptor d = triangle(1);
    d.multisample.count = key.samples;
    return d;
  }
};

void BM_SpecializedLookupHit(benchmark::State& state) {
  PipelineCache cache = new_cache();
  rr::pipeline_specializer::SpecializedRenderPipelines<ViewPipeline> specialized;
  ViewPipeline pipeline;
  std::vector<ViewKey> keys;
  // The flags take the value of i, so all 256 keys differ. For i = 3 the key has 4 samples and hdr
  // on.
  for (std::uint32_t i = 0; i < 256; ++i)
    keys.push_back({i % 2 ? 4u : 1u, i % 3 == 0, gpu::TextureFormat::Rgba8Unorm, i});
  // Every key is requested once beforehand, so the timed calls find it already there. The queue is
  // never processed, as only ids are needed.
  for (const ViewKey& k : keys) (void)specialized.specialize(cache, pipeline, k);
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index because 256 is a power of two: 257 becomes 1. Another number of
    // keys would need another way to wrap.
    auto id = specialized.specialize(cache, pipeline, keys[i++ & 255]);
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_SpecializedLookupHit);

// The key is ignored and only the vertex layout changes the descriptor, so pairs with the same
// layout describe the same pipeline. The result type allows for a missing attribute, but this
// version always succeeds.
struct MeshPipeline {
  using Key = std::uint32_t;
  quorvel_utils::Result<RenderPipelineDescriptor, quorvel_mesh::vertex::MissingVertexAttributeError> specialize(
      Key, const quorvel_mesh::vertex::MeshVertexBufferLayoutRef& layout) const {
    RenderPipelineDescriptor d = triangle(1);
    d.vertex.buffers.push_back(layout->layout);
    return d;
  }
};
}  // namespace bench
QUORVEL_TYPE(bench::MeshPipeline);
namespace bench {

void BM_SpecializedMeshLookupHit(benchmark::State& state) {
  PipelineCache cache = new_cache();
  rr::pipeline_specializer::SpecializedMeshPipelines<MeshPipeline> specialized;
  std::vector<quorvel_mesh::vertex::MeshVertexBufferLayoutRef> layouts;
  for (std::uint32_t i = 0; i < 16; ++i) {
    quorvel_mesh::vertex::MeshVertexBufferLayout l;
    // Strides run from 12 to 72 bytes, which makes 16 different layouts. The smallest still holds
    // the one attribute, three 4-byte floats.
    l.layout.array_stride = 12 + 4 * i;
    l.layout.attributes.push_back({gpu::VertexFormat::Float32x3, 0, 0});
    layouts.push_back(std::make_shared<const quorvel_mesh::vertex::MeshVertexBufferLayout>(std::move(l)));
  }
  MeshPipeline pipeline;
  // Fills all 256 pairs of key and layout before timing.
  for (std::uint32_t k = 0; k < 16; ++k) {
    for (const auto& l : layouts) (void)specialized.specialize(cache, pipeline, k, l);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    // The low four bits choose the key and the next four the layout, so 256 iterations visit each
    // pair once. For i = 35 that is key 3 with layout 2.
    auto id = specialized.specialize(cache, pipeline, std::uint32_t(i & 15), layouts[(i >> 4) & 15]);
    benchmark::DoNotOptimize(id);
    ++i;
  }
}
BENCHMARK(BM_SpecializedMeshLookupHit);

void BM_ProcessingPassWith500CreatedPipelines(benchmark::State& state) {
  PipelineCache cache = new_cache();
  for (int i = 0; i < 500; ++i) (void)cache.queue_render_pipeline(triangle(1));
  // Both passes run before the timed loop, so creating the pipelines is not part of the result.
  cache.process_queue();
  cache.process_queue();
  // The check takes the ids to be 0 to 499 in queueing order, which relies on the cache being new.
  // SkipWithError does not leave the function, hence the return.
  for (std::size_t id = 0; id < 500; ++id) {
    if (!cache.get_render_pipeline({id})) {
      state.SkipWithError("a pipeline was not created");
      return;
    }
  }
  for (auto _ : state) cache.process_queue();
}
BENCHMARK(BM_ProcessingPassWith500CreatedPipelines);

// One draw into a small target, submitted and waited for.
void draw_once(const rr::RenderPipeline& pipeline) {
  // Creating the target, recording, submitting and waiting all happen in this function, so all of
  // them count towards the first draw's time.
  const gpu::Device& d = gpu_device().device.gpu();
  gpu::TextureDescriptor td;
  td.label = "target";
  td.size = {64, 64, 1};
  td.format = gpu::TextureFormat::Rgba8Unorm;
  td.usage = gpu::TextureUsages::RENDER_ATTACHMENT;
  gpu::Texture target = d.create_texture(td);
  auto enc = d.create_command_encoder("draw");
  {
    auto pass = enc.begin_render_pass({"draw", {gpu::RenderPassColorAttachment{target.create_view()}}});
    pass.set_pipeline(pipeline.gpu());
    // Three vertices without a buffer: the shader makes one oversized triangle that covers the
    // whole target, so each of the 64 x 64 pixels is shaded.
    pass.draw(3);
    pass.end();
  }
  // Waiting for this submission puts the execution of the draw, not just its recording, inside the
  // caller's time.
  gpu::SubmissionIndex at = gpu_device().queue.gpu().submit(enc.finish());
  d.poll_wait(at);
}

// Per iteration, a pipeline the driver has never seen: the processing pass that creates it
// (with the warm-up draw when warming, waited for as a previous frame would have), then the
// frame's first draw with it. The reported time is that first draw; "pass_ms" the pass.
void first_draw(benchmark::State& state, bool warm) {
  PipelineCache cache = new_cache();
  // Must be set before the first processing pass, or the pipelines made there would not be warmed.
  if (warm) cache.warm_with(gpu_device().queue);
  // Static, so the cold and warmed runs share one count and never reuse a seed within the process.
  // The first pipeline gets 1001.
  static std::uint32_t seed = 1000;
  double pass_ms = 0;
  for (auto _ : state) {
    auto id = cache.queue_render_pipeline(triangle(++seed));
    auto t0 = std::chrono::steady_clock::now();
    cache.process_queue();
    // Any warm-up work is finished here, so it falls into the pass time and cannot delay the draw
    // measured next.
    gpu_device().device.gpu().poll_wait();
    auto t1 = std::chrono::steady_clock::now();
    const rr::RenderPipeline* p = cache.get_render_pipeline(id);
    if (!p) {
      state.SkipWithError("the pipeline was not created");
      return;
    }
    draw_once(*p);
    auto t2 = std::chrono::steady_clock::now();
    pass_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    // Manual time is given in seconds, while the pass total above is kept in milliseconds.
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["pass_ms"] = benchmark::Counter(pass_ms / double(state.iterations()));
}
void BM_FirstDrawWithNewPipeline_Cold(benchmark::State& state) { first_draw(state, false); }
void BM_FirstDrawWithNewPipeline_Warmed(benchmark::State& state) { first_draw(state, true); }
// The iteration count is fixed because only the draw is reported: a count chosen from that short
// time could mean creating far more pipelines, each of them slow to build and kept in the cache.
BENCHMARK(BM_FirstDrawWithNewPipeline_Cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);
BENCHMARK(BM_FirstDrawWithNewPipeline_Warmed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace bench
