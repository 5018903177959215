/*
 * Describes the GPU state of bloom's downsampling and upsampling passes and gives each view with
 * `Bloom` the ids of its pipeline variants. The two `from_world` functions come first: they need
 * the render world's device and read its adapter to settle the formats and how the final tent is
 * drawn. The prepare systems then build keys from each view's settings, and `specialize` turns a
 * key into shader defs, an entry point and a colour target. Both families share one shader, one
 * shape of bind group layout and the full-screen vertex stage, so they differ only in the fragment
 * state and the labels.
 */
#include "quorvel_core_pipeline/bloom/pipelines.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/fullscreen_vertex_shader/fullscreen_vertex_shader.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_device.hpp"

namespace quorvel_core_pipeline::bloom {

// Both pipeline resources take their format from here, and a pipeline can only draw into a texture
// of its own target format, so the mip chain has to be created with the same answer.
gpu::TextureFormat bloom_texture_format(gpu::DeviceType device_type) {
  return device_type == gpu::DeviceType::Cpu ? gpu::TextureFormat::Rgba16Float : BLOOM_TEXTURE_FORMAT;
}

gpu::TextureFormat bloom_texture_format(const quorvel_ecs::World& render_world) {
  const auto* adapter = render_world.get_resource<quorvel_render::renderer::RenderAdapterInfo>();
  return adapter ? bloom_texture_format(adapter->info.device_type) : BLOOM_TEXTURE_FORMAT;
}

}  // namespace quorvel_core_pipeline::bloom

namespace quorvel_core_pipeline::bloom {
namespace {

using quorvel_render::render_resource::pipeline::FragmentState;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::renderer::RenderDevice;

// The reference points into the world's own resource, so it is for use during set-up and not for
// keeping. The dereference relies on the panic call not returning.
const RenderDevice& device_of(quorvel_ecs::World& world) {
  const RenderDevice* device = world.get_resource<RenderDevice>();
  if (!device) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<RenderDevice>());
  return *device;
}

quorvel_render::render_resource::BindGroupLayout bloom_layout(const RenderDevice& device, const char* label) {
  const auto fragment = gpu::ShaderStages::FRAGMENT;
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = label;
  // The binding numbers are a contract with the shader and with the bind groups, which must fill
  // the same three slots. The uniform takes a dynamic offset, so one buffer can hold the uniforms
  // of several views and each pass picks its view's entry.
  desc.entries = {
      gpu::BindGroupLayoutEntry::texture_entry(0, fragment, gpu::TextureSampleType::Float),
      gpu::BindGroupLayoutEntry::sampler_entry(1, fragment, gpu::SamplerBindingType::Filtering),
      gpu::BindGroupLayoutEntry::uniform(2, fragment, true, BloomUniforms::UNIFORM_SIZE),
  };
  return device.create_bind_group_layout(desc);
}

RenderPipelineDescriptor bloom_descriptor(std::string label, const quorvel_render::render_resource::BindGroupLayout& layout,
                                          std::vector<ShaderDefVal> defs, std::string entry,
                                          gpu::ColorTargetState target) {
  RenderPipelineDescriptor d;
  d.label = std::move(label);
  d.layout = {layout};
  d.vertex = fullscreen_vertex_shader::fullscreen_vertex_stage();
  // The shader is named by its fixed id through a weak handle, so this descriptor does not own it;
  // the plugin has to embed the shader under that same id.
  d.fragment = FragmentState{ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(BLOOM_SHADER_HANDLE)),
                             std::move(defs), std::move(entry), {target}};
  return d;
}

}  // namespace

namespace downsampling_pipeline {

BloomDownsamplingPipeline BloomDownsamplingPipeline::from_world(quorvel_ecs::World& render_world) {
  const RenderDevice& device = device_of(render_world);
  BloomDownsamplingPipeline p;
  p.bind_group_layout = bloom_layout(device, "bloom_downsampling_bind_group_layout_with_settings");
  gpu::SamplerDescriptor sampler;
  // Linear filtering lets one tap weigh up to four neighbouring texels, which is what allows the
  // tent's four-tap form to stand in for nine taps.
  sampler.mag_filter = gpu::FilterMode::Linear;
  sampler.min_filter = gpu::FilterMode::Linear;
  // Every view this samples has one level, so a fixed level of detail changes no result; it
  // lets a CPU driver drop the per-pixel level-of-detail work of every tap (lavapipe samples
  // views that do not start at level 0 several times slower without it).
  sampler.lod_min_clamp = 0.0f;
  sampler.lod_max_clamp = 0.0f;
  p.sampler = device.create_sampler(sampler);
  p.texture_format = bloom_texture_format(render_world);
  return p;
}

// The first pass has its own entry point because it reads the view's colour instead of a mip. The
// target has no blend state, so each downsampling pass replaces what its mip held.
RenderPipelineDescriptor BloomDownsamplingPipeline::specialize(const Key& key) const {
  std::vector<ShaderDefVal> defs;
  if (key.first_pass) defs.emplace_back("FIRST_DOWNSAMPLE");
  if (key.prefilter) defs.emplace_back("USE_THRESHOLD");
  // Sharing is dropped for a first pass, so a key with both flags set describes the same pipeline
  // as one with `first_pass` alone.
  if (key.share_quad && !key.first_pass) defs.emplace_back("SHARE_QUAD");
  return bloom_descriptor(key.first_pass ? "bloom_downsampling_pipeline_first" : "bloom_downsampling_pipeline",
                          bind_group_layout, std::move(defs), key.first_pass ? "downsample_first" : "downsample",
                          gpu::ColorTargetState{texture_format, std::nullopt, gpu::ColorWrites::ALL});
}

// Works from the settings alone and knows no mip sizes, so it asks for the shared-tap variant for
// each view and leaves the choice per pass to the node. The ids are inserted anew on each run: a
// threshold going from 0 to 0.5 switches the view to the prefiltering variants.
void prepare_downsampling_pipeline(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedBloomDownsamplingPipelines> pipelines,
    quorvel_ecs::Res<BloomDownsamplingPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const settings::Bloom&>> views) {
  for (auto [entity, bloom] : views) {
    // `>` so that a NaN threshold counts as off.
    const bool prefilter = bloom.prefilter.threshold > 0.0f;
    BloomDownsamplingPipelineIds ids;
    // The key's fields are positional: prefilter, first pass, shared quad.
    ids.main_id = pipelines->specialize(*cache, *pipeline, {prefilter, false});
    ids.first_id = pipelines->specialize(*cache, *pipeline, {prefilter, true});
    ids.main_shared_id = pipelines->specialize(*cache, *pipeline, {prefilter, false, true});
    commands.entity(entity).insert(std::tuple{ids});
  }
}

}  // namespace downsampling_pipeline

namespace upsampling_pipeline {

BloomUpsamplingPipeline BloomUpsamplingPipeline::from_world(quorvel_ecs::World& render_world) {
  BloomUpsamplingPipeline p;
  p.bind_group_layout = bloom_layout(device_of(render_world), "bloom_upsampling_bind_group_layout");
  p.texture_format = bloom_texture_format(render_world);
  const auto* adapter = render_world.get_resource<quorvel_render::renderer::RenderAdapterInfo>();
  // Without adapter info both flags stay false. This one is true only when `adapter` is non-null,
  // so the `&&` below reaches `adapter->info` only then; the column half can be folded only if the
  // tent is split at all.
  p.split_final_tent = adapter && adapter->info.device_type == gpu::DeviceType::Cpu;
  // The tonemapping pass rounds the blend as a texture that stores half floats toward zero does.
  p.fold_final_columns = p.split_final_tent && capabilities::stores_half_toward_zero(adapter->info);
  return p;
}

RenderPipelineDescriptor BloomUpsamplingPipeline::specialize(const Key& key) const {
  gpu::BlendState blend;
  // The constant is set per pass from `upsample_blend_factor`, so a change of intensity needs no
  // new pipeline. With a constant of 0.25, a source of 2 and a destination of 1, additive gives
  // 0.5 + 1 = 1.5 and energy-conserving gives 0.5 + 0.75 = 1.25.
  blend.color = {gpu::BlendFactor::Constant,
                 key.composite_mode == settings::BloomCompositeMode::Additive ? gpu::BlendFactor::One
                                                                               : gpu::BlendFactor::OneMinusConstant,
                 gpu::BlendOperation::Add};
  // The destination alpha stays.
  blend.alpha = {gpu::BlendFactor::Zero, gpu::BlendFactor::One, gpu::BlendOperation::Add};
  // The final pass and its column half draw onto the view's half-float colour, while the rows go
  // to a texture of their own in the chain's format. The halves are requested only on a CPU
  // adapter, where the two formats are the same.
  const gpu::TextureFormat format =
      key.final_pass && key.half != TentHalf::Rows ? gpu::TextureFormat::Rgba16Float : texture_format;
  std::vector<ShaderDefVal> defs;
  if (key.two_taps_per_axis) defs.emplace_back("TWO_TAPS_PER_AXIS");
  if (key.half == TentHalf::Rows) defs.emplace_back("TENT_ROWS");
  if (key.half == TentHalf::Columns) defs.emplace_back("TENT_COLUMNS");
  // The rows are written whole; only the pass onto the view blends.
  const std::optional<gpu::BlendState> target_blend =
      key.half == TentHalf::Rows ? std::nullopt : std::optional<gpu::BlendState>(blend);
  return bloom_descriptor("bloom_upsampling_pipeline", bind_group_layout, std::move(defs), "upsample",
                          gpu::ColorTargetState{format, target_blend, gpu::ColorWrites::ALL});
}

void prepare_upsampling_pipeline(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedBloomUpsamplingPipelines> pipelines,
    quorvel_ecs::Res<BloomUpsamplingPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const settings::Bloom&>> views) {
  for (auto [entity, bloom] : views) {
    UpsamplingPipelineIds ids;
    // Key fields are positional here too: composite mode, final pass, two taps per axis, half.
    // Both tap counts are requested because whether four taps suffice depends on the sizes of each
    // pass, which this system does not have.
    ids.main_id = pipelines->specialize(*cache, *pipeline, {bloom.composite_mode, false});
    ids.final_id = pipelines->specialize(*cache, *pipeline, {bloom.composite_mode, true});
    ids.main_two_taps_id = pipelines->specialize(*cache, *pipeline, {bloom.composite_mode, false, true});
    ids.final_two_taps_id = pipelines->specialize(*cache, *pipeline, {bloom.composite_mode, true, true});
    // Otherwise both ids stay empty, and their absence tells the node that there are no halves to
    // draw.
    if (pipeline->split_final_tent) {
      ids.final_rows_id = pipelines->specialize(*cache, *pipeline, {bloom.composite_mode, true, false, TentHalf::Rows});
      ids.final_columns_id =
          pipelines->specialize(*cache, *pipeline, {bloom.composite_mode, true, false, TentHalf::Columns});
    }
    commands.entity(entity).insert(std::tuple{ids});
  }
}

}  // namespace upsampling_pipeline

}  // namespace quorvel_core_pipeline::bloom
