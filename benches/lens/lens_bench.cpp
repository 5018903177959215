// The three lens effects' passes on lavapipe at 1280x720 (HDR): each iteration records the
// effect's node for one view, submits and waits for the GPU, so the time is the passes' own.
// Motion blur: 4 samples a side over a picture moving 12 pixels a frame; Gaussian depth of
// field: a blur of about 12 pixels; chromatic aberration: the default settings (argument 1)
// and a pass of one read per pixel (argument 0).
#include <benchmark/benchmark.h>

#include <cstring>
#include <numbers>
#include <vector>

#include "quorvel_core_pipeline/core_3d/labels.hpp"
#include "quorvel_core_pipeline/dof.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_core_pipeline/motion_blur/node.hpp"
#include "quorvel_core_pipeline/motion_blur/pipeline.hpp"
#include "quorvel_core_pipeline/post_process.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_render/globals.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_graph/graph.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/graph_runner.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_tasks/usages.hpp"
#include "shader_gpu/shader_gpu.hpp"

namespace quorvel_core_pipeline::motion_blur {
// Each benchmark builds a small render world with one view, adds the resources and components its
// effect reads, and runs that effect's prepare systems by hand. It then waits for the pipelines
// and passes the effect's node type to Bench::run, which records and submits it through a one-node
// graph. The order matters: shaders and resources go in before the prepare systems, and those run
// before the node. The GPU device is shared by the whole process, while the world, textures and
// pipeline cache are made anew for each Bench.
extern const std::string_view MOTION_BLUR_WGSL;
}
namespace quorvel_core_pipeline::dof {
extern const std::string_view DOF_WGSL;
}
namespace quorvel_core_pipeline::post_process {
extern const std::string_view POST_PROCESS_WGSL;
extern const std::string_view CHROMATIC_ABERRATION_WGSL;
}  // namespace quorvel_core_pipeline::post_process

namespace {

using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_render::texture::texture_cache::CachedTexture;
namespace rr = quorvel_render::render_resource;

constexpr std::uint32_t kW = 1280, kH = 720;

struct Gpu {
  gpu::Adapter adapter;
  gpu::Device device;
  gpu::Queue queue;
};
Gpu& gpu_context() {
  // Created on first use and never deleted, so the device is not torn down during static
  // destruction while other statics may still hold handles to it.
  static Gpu* g = [] {
    shader_gpu::install_ir_translator();
    auto instance = gpu::Instance::create({}).unwrap();
    auto adapter = instance.request_adapter({}).unwrap();
    gpu::DeviceDescriptor dd;
    dd.label = "lens bench";
    // Asks for all the adapter offers, so that no effect is held back by the default features or
    // limits.
    dd.required_features = adapter.features();
    dd.required_limits = adapter.limits();
    auto [device, queue] = adapter.request_device(dd).unwrap();
    return new Gpu{adapter, device, queue};
  }();
  return *g;
}
quorvel_render::renderer::RenderDevice device() { return quorvel_render::renderer::RenderDevice(gpu_context().device); }

CachedTexture texture(gpu::TextureFormat format, gpu::TextureUsages usage) {
  gpu::TextureDescriptor td;
  td.label = "lens bench";
  td.size = {kW, kH, 1};
  td.format = format;
  td.usage = usage;
  rr::Texture t(gpu_context().device.create_texture(td));
  return {t, t.create_view()};
}
// COPY_DST is there for the queue writes in fill_halves and fill_checker; the other two let a pass
// draw to the texture and a later one sample it.
constexpr gpu::TextureUsages kUsage =
    gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING | gpu::TextureUsages::COPY_DST;

// value is the raw bit pattern of a half float, not a number to convert. Rows are tightly packed:
// with two channels, 1280 * 2 * 2 = 5120 bytes each.
void fill_halves(const gpu::Texture& t, std::uint32_t channels, std::uint16_t value) {
  std::vector<std::uint16_t> halves(std::size_t(kW) * kH * channels, value);
  gpu_context().queue.write_texture({t, 0, {0, 0, 0}}, std::as_bytes(std::span(halves)), {0, kW * channels * 2, kH},
                                    {kW, kH, 1});
}
// A checker of bright and dark 8x8 squares, so every kernel has edges to work on.
void fill_checker(const gpu::Texture& t) {
  std::vector<std::uint16_t> halves(std::size_t(kW) * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      for (int c = 0; c < 4; ++c) halves[(std::size_t(y) * kW + x) * 4 + c] = ((x / 8 + y / 8) % 2) ? 0x3c00 : 0x2e66;
  gpu_context().queue.write_texture({t, 0, {0, 0, 0}}, std::as_bytes(std::span(halves)), {0, kW * 8, kH},
                                    {kW, kH, 1});
}
// Returns a full-size depth texture holding one value everywhere. The contents come from a clear,
// not an upload, so the usage needs no COPY_DST.
CachedTexture depth_texture(float value) {
  CachedTexture out = texture(gpu::TextureFormat::Depth32Float,
                              gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::TEXTURE_BINDING);
  auto encoder = gpu_context().device.create_command_encoder("clear");
  gpu::RenderPassDescriptor desc;
  gpu::RenderPassDepthStencilAttachment depth;
  depth.view = out.default_view.gpu();
  depth.depth_load = gpu::LoadOp::Clear;
  depth.depth_clear_value = value;
  desc.depth_stencil_attachment = depth;
  // The pass draws nothing; beginning it with a Clear load operation is what writes the depth
  // value.
  encoder.begin_render_pass(desc).end();
  gpu_context().queue.submit(encoder.finish());
  return out;
}

// The pools belong to the process, not to a Bench, so this may be called by each constructor:
// get_or_init keeps a pool that already exists.
void init_pools() {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  (void)ComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)AsyncComputeTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
  (void)IoTaskPool::get_or_init([] { return TaskPoolBuilder{}.build(); });
}

// The benchmark library may call a benchmark function several times while it looks for an
// iteration count, so this setup can be repeated. It stays outside the timed loop each time.
struct Bench {
  World world;
  Entity view;

  Bench() {
    init_pools();
    world.insert_resource(device());
    world.insert_resource(quorvel_render::renderer::RenderQueue(gpu_context().queue));
    world.insert_resource(quorvel_render::texture::texture_cache::TextureCache{});
    rr::pipeline_cache::PipelineCache cache(device(), true);
    namespace fs = quorvel_core_pipeline::fullscreen_vertex_shader;
    shader(cache, fs::FULLSCREEN_SHADER_HANDLE, fs::fullscreen_vertex_shader::FULLSCREEN_WGSL, "fullscreen.wgsl");
    shader(cache, 0x1e45000001ull, quorvel_render::view::VIEW_WGSL, "view.wgsl");
    shader(cache, 0x1e45000002ull, quorvel_render::globals::GLOBALS_WGSL, "globals.wgsl");
    // The cache moves into the world here. From this point it must be reached through cache(), as
    // the effects do when they add their own shaders.
    world.insert_resource(std::move(cache));
    quorvel_render::view::view_target::ViewTarget target;
    target.main_textures.a.texture = texture(gpu::TextureFormat::Rgba16Float, kUsage);
    target.main_textures.b.texture = texture(gpu::TextureFormat::Rgba16Float, kUsage);
    // The view's index handle is the one belonging to its pair of textures; run() reads it to see
    // whether a pass has switched between them.
    target.main_texture_index = target.main_textures.main_texture_index;
    target.main_texture_format = gpu::TextureFormat::Rgba16Float;
    // Uploaded once per Bench and not per iteration, so the copy stays out of the measured time.
    fill_checker(target.main_textures.a.texture.texture.gpu());
    quorvel_render::view::extracted_view::ExtractedView extracted;
    extracted.hdr = true;
    view = world.spawn(std::tuple{target, extracted, quorvel_render::view::Msaa::Off}).id();
  }
  // Static and given the cache explicitly, so that the constructor can use it before the cache
  // belongs to the world.
  static void shader(rr::pipeline_cache::PipelineCache& cache, std::uint64_t id, std::string_view text,
                     const char* name) {
    cache.set_shader(rr::shader::internal_shader_id(id),
                     rr::shader::Shader::from_wgsl(rr::shader::ShaderText::from_static(text), name));
  }
  rr::pipeline_cache::PipelineCache& cache() { return world.resource<rr::pipeline_cache::PipelineCache>(); }
  // Runs one system once, outside any schedule. The last step applies its deferred commands;
  // without it, components a system adds through commands would not be on the view when the next
  // system or the benchmark looks for them.
  template <auto F>
  void run_system() {
    quorvel_ecs::system::FunctionSystem<F> system;
    system.initialize(world);
    system.run(world);
    system.apply_deferred_work(world);
  }
  // One run of the node, submitted and finished.
  template <class N>
  bool frame(quorvel_render::render_graph::RenderGraph& graph) {
    // A fresh context for each frame, because finishing it to get the command buffers consumes it.
    quorvel_render::renderer::RenderContext context(device(), gpu_context().adapter.get_info(), std::nullopt);
    // On failure nothing from this frame has been submitted.
    if (!quorvel_render::renderer::RenderGraphRunner::run_graph(graph, std::nullopt, context, world, {}, view).is_ok())
      return false;
    for (auto& b : std::move(context).finish().command_buffers) gpu_context().queue.submit(std::move(b));
    // Blocks until the GPU is done, so an iteration covers the execution of the passes and not
    // just their recording.
    gpu_context().device.poll_wait();
    return true;
  }
  // Times the node N. One frame runs before the loop, both to absorb first-use work and to check
  // that the effect really drew.
  template <class N>
  void run(benchmark::State& state) {
    quorvel_render::render_graph::RenderGraph graph;
    // The label merely names the graph's single node; there are no edges, so any label would do
    // for all three effects.
    graph.add_node(quorvel_core_pipeline::core_3d::Core3dNodeLabel(quorvel_core_pipeline::core_3d::Node3d::Bloom),
                   quorvel_render::render_graph::ViewNodeRunner<N>(world));
    graph.update(world);
    const std::uint32_t before = world.get<quorvel_render::view::view_target::ViewTarget>(view)->main_texture_index->load();
    if (!frame<N>(graph)) return state.SkipWithError("the graph failed");
    // A graph can succeed although its node drew nothing, for example when a pipeline is not
    // ready. A pass that writes the main texture switches the index between the pair, so an
    // unchanged index means it did not run. Depth of field is exempt because its two passes would
    // switch it twice, 0 to 1 to 0, and leave it as it was.
    if (world.get<quorvel_render::view::view_target::ViewTarget>(view)->main_texture_index->load() == before &&
        !std::is_same_v<N, quorvel_core_pipeline::dof::DepthOfFieldNode>)
      return state.SkipWithError("the pass did not run");
    for (auto _ : state) frame<N>(graph);
  }
};

void BM_MotionBlur1280x720(benchmark::State& state) {
  namespace mb = quorvel_core_pipeline::motion_blur;
  Bench b;
  Bench::shader(b.cache(), mb::MOTION_BLUR_SHADER_HANDLE, mb::MOTION_BLUR_WGSL, "motion_blur.wgsl");
  b.world.insert_resource(mb::MotionBlurPipeline::from_world(b.world));
  b.world.insert_resource(mb::SpecializedMotionBlurPipelines{});
  b.world.insert_resource(rr::ComponentUniforms<mb::MotionBlur>{});
  quorvel_render::globals::GlobalsBuffer globals;
  const std::uint32_t record[4] = {0, 0, 1, 0};
  globals.buffer = device().create_buffer_with_data("globals", std::as_bytes(std::span(record)),
                                                    gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
  b.world.insert_resource(std::move(globals));
  auto motion = texture(gpu::TextureFormat::Rg16Float, kUsage);
  fill_halves(motion.texture.gpu(), 2, 0x2266);  // about 0.0094 of the width: 12 pixels
  quorvel_core_pipeline::prepass::ViewPrepassTextures textures;
  textures.motion_vectors =
      quorvel_render::texture::texture_attachment::ColorAttachment::make(motion, std::nullopt, std::nullopt);
  // One depth for the whole picture, so there are no depth edges between foreground and
  // background.
  textures.depth =
      quorvel_render::texture::texture_attachment::ColorAttachment::make(depth_texture(0.5f), std::nullopt, std::nullopt);
  textures.size = {kW, kH, 1};
  // The components must be on the view before the prepare systems run, since those work from what
  // the view carries.
  b.world.entity_mut(b.view).insert(std::tuple{textures, mb::MotionBlur{0.5f, 4}});
  b.run_system<&mb::prepare_motion_blur_pipelines>();
  b.run_system<&rr::component_uniforms::prepare_uniform_components<mb::MotionBlur>>();
  // Pipelines may be compiled in the background. Waiting here keeps compilation out of the timing
  // and keeps the check frame in run() from finding the pipeline missing.
  b.cache().block_on_render_pipeline(b.world.get<mb::MotionBlurPipelineId>(b.view)->id);
  b.run<mb::MotionBlurNode>(state);
}
// Wall-clock time is needed because lavapipe shades on its own worker threads, whose work the
// calling thread's CPU time would miss.
BENCHMARK(BM_MotionBlur1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GaussianDepthOfField1280x720(benchmark::State& state) {
  namespace dof = quorvel_core_pipeline::dof;
  Bench b;
  Bench::shader(b.cache(), dof::DOF_SHADER_HANDLE, dof::DOF_WGSL, "dof.wgsl");
  b.world.insert_resource(dof::DepthOfFieldGlobalBindGroupLayout::from_world(b.world));
  b.world.insert_resource(dof::SpecializedDepthOfFieldPipelines{});
  b.world.insert_resource(dof::DepthOfFieldGlobalBindGroup{});
  b.world.insert_resource(dof::DepthOfFieldUniforms{});
  // Everything at 2 m, focused at 10 m.
  std::vector<float> record(quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE / 4, 0.0f);
  // Read as a column-major 4x4 matrix, the 16 floats at byte 384 have just their last column set.
  // Any point with w = 1 thus comes out with z = -2 and w = 1, whatever its depth, which puts the
  // whole picture 2 m in front of the camera.
  record[384 / 4 + 14] = -2.0f;
  record[384 / 4 + 15] = 1.0f;
  quorvel_render::view::uniforms::ViewUniforms uniforms;
  uniforms.uniforms.buffer = device().create_buffer_with_data(
      "view uniforms", std::as_bytes(std::span(record)), gpu::BufferUsages::UNIFORM | gpu::BufferUsages::COPY_DST);
  b.world.insert_resource(std::move(uniforms));
  dof::DepthOfField settings;
  settings.mode = dof::DepthOfFieldMode::Gaussian;
  // A low f-number is a wide aperture, which enlarges the blur.
  settings.aperture_f_stops = 0.7f;
  auto depth = depth_texture(0.5f);
  // The uniform is computed here for a field of view of pi / 4, or 45 degrees. The coc_px counter
  // below repeats the call with the same arguments, so the two must change together.
  b.world.entity_mut(b.view).insert(
      std::tuple{quorvel_render::view::uniforms::ViewUniformOffset{},
                 quorvel_render::view::ViewDepthTexture(depth.texture, depth.default_view, 0.0f), settings,
                 dof::depth_of_field_uniform(settings, std::numbers::pi_v<float> / 4.0f)});
  // The order of these four matters: pipelines are built from the layouts, and the bind group
  // comes last because it can refer only to uniform buffers that exist by then.
  b.run_system<&dof::prepare_depth_of_field_view_bind_group_layouts>();
  b.run_system<&dof::prepare_depth_of_field_pipelines>();
  b.run_system<&rr::component_uniforms::prepare_uniform_components<dof::DepthOfFieldUniform>>();
  b.run_system<&dof::prepare_depth_of_field_global_bind_group>();
  const auto* ids = b.world.get<dof::DepthOfFieldPipelines>(b.view);
  // The blur uses a pair of pipelines, and both must be ready before the first frame.
  b.cache().block_on_render_pipeline(ids->first);
  b.cache().block_on_render_pipeline(ids->second);
  const auto u = dof::depth_of_field_uniform(settings, std::numbers::pi_v<float> / 4.0f);
  // Circle of confusion in pixels for an object at 2 m: scale * |2 - focus| / (2 * (focus - focal
  // length)), a fraction of the image height, times 720. With the focus at 10 m the middle part is
  // about 8 / 20 = 0.4. Both 2.0f values are the object distance and must match the -2 written
  // into the view record.
  state.counters["coc_px"] =
      u.coc_scale_factor * std::fabs(2.0f - u.focal_distance) / (2.0f * (u.focal_distance - u.focal_length)) * kH;
  b.run<dof::DepthOfFieldNode>(state);
}
BENCHMARK(BM_GaussianDepthOfField1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_ChromaticAberration1280x720(benchmark::State& state) {
  namespace pp = quorvel_core_pipeline::post_process;
  Bench b;
  Bench::shader(b.cache(), pp::POST_PROCESS_SHADER_UUID, pp::POST_PROCESS_WGSL, "post_process.wgsl");
  Bench::shader(b.cache(), pp::ABERRATION_SHADER_UUID, pp::CHROMATIC_ABERRATION_WGSL, "chromatic_aberration.wgsl");
  b.world.insert_resource(pp::PostProcessingPipeline::from_world(b.world));
  b.world.insert_resource(pp::SpecializedPostProcessingPipelines{});
  b.world.insert_resource(pp::PostProcessingUniformBuffers{});
  quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage> images;
  const auto lut = pp::default_aberration_lut();
  // The image is assembled by hand, with its texture, view and sampler, because no asset system
  // runs in this world.
  quorvel_render::texture::gpu_image::GpuImage image;
  image.texture = rr::Texture(gpu_context().device.create_texture(lut.texture_descriptor));
  image.texture_view = image.texture.create_view();
  image.sampler = device().create_sampler({});
  // The table is one row of three texels at four bytes each, hence 12 bytes per row and an extent
  // of 3 by 1.
  gpu_context().queue.write_texture({image.texture.gpu(), 0, {0, 0, 0}}, std::as_bytes(std::span(lut.data)),
                                    {0, 12, 1}, {3, 1, 1});
  // Stored under the default table's id, as the settings below name no table of their own.
  images.insert(pp::default_aberration_lut_id(), std::move(image));
  b.world.insert_resource(std::move(images));
  pp::ChromaticAberration settings;
  // Argument 0: streaks under a texel, so every pixel is one plain read: the floor of a
  // full-screen pass on this machine at this moment.
  if (state.range(0) == 0) settings.intensity = 1e-4f;
  // Inserted after the intensity is chosen, so the uniforms prepared below carry the value for
  // this argument.
  b.world.entity_mut(b.view).insert(std::tuple{settings});
  b.run_system<&pp::prepare_post_processing_pipelines>();
  b.run_system<&pp::prepare_post_processing_uniforms>();
  b.cache().block_on_render_pipeline(b.world.get<pp::PostProcessingPipelineId>(b.view)->id);
  b.run<pp::PostProcessingNode>(state);
}
// The two arguments run the same pass on the same picture, so the gap between their times is the
// cost of the extra reads along the streaks.
BENCHMARK(BM_ChromaticAberration1280x720)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
