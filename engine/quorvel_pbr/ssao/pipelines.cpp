/*
 * Builds the compute pipelines, bind group layouts, samplers and noise table that
 * ambient-occlusion views share, then gives each view the occlusion pipeline its settings call
 * for. `from_world` runs first: it uploads the Hilbert table, creates the layouts and queues the
 * depth and denoise pipelines. `prepare_ssao_pipelines` then goes over the views, obtains an
 * occlusion pipeline through `specialize` and stores its id on the view entity. The quad-swap
 * choice made in `from_world` is kept in the struct, so pipelines specialised later agree with the
 * two queued at start.
 */
#include "quorvel_pbr/ssao/pipelines.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_app/world_ops.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_pbr/ssao/resources.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/view/uniforms.hpp"

namespace quorvel_pbr::ssao {

namespace {
using gpu::BindGroupLayoutEntry;
using gpu::ShaderStages;
using gpu::StorageTextureAccess;
using gpu::TextureFormat;
using gpu::TextureSampleType;
using quorvel_render::render_resource::pipeline::ComputePipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::ShaderDefVal;
constexpr ShaderStages kSsaoCompute = ShaderStages::COMPUTE;
// Time, frame delta and frame count.
constexpr std::uint64_t SSAO_GLOBALS_MIN_SIZE = 12;

// Turns a missing resource into a stop that names its type, so callers can use the result without
// a null check. The reference points at the world's own resource, not at a copy.
template <class R>
const R& ssao_pipelines_require(const quorvel_ecs::World& world) {
  const R* r = world.get_resource<R>();
  if (!r) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<R>());
  return *r;
}

// Storage outputs are declared write-only, so a shader using these bindings cannot read back what
// it wrote. A later pass reads the texture through a sampled binding instead.
BindGroupLayoutEntry ssao_write_only(std::uint32_t binding, TextureFormat format) {
  return BindGroupLayoutEntry::storage_texture_entry(binding, kSsaoCompute, StorageTextureAccess::WriteOnly, format);
}
BindGroupLayoutEntry ssao_texture(std::uint32_t binding, TextureSampleType type) {
  return BindGroupLayoutEntry::texture_entry(binding, kSsaoCompute, type);
}

ShaderHandle ssao_shader(std::uint64_t id) {
  return ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(id));
}

// The layout order fixes the group numbers: the pass's own layout is group 0 and the common one is
// group 1. `SsaoNode::run` binds its groups by those same numbers, so swapping them here means
// swapping them there.
ComputePipelineDescriptor ssao_descriptor(std::string label,
                                          const quorvel_render::render_resource::BindGroupLayout& own,
                                          const quorvel_render::render_resource::BindGroupLayout& common,
                                          std::uint64_t shader_id, std::string entry_point) {
  ComputePipelineDescriptor d;
  d.label = std::move(label);
  d.layout = {own, common};
  d.shader = ssao_shader(shader_id);
  d.entry_point = std::move(entry_point);
  // Workgroup variables start with undefined contents, so the shaders must write them before
  // reading them.
  d.zero_initialize_workgroup_memory = false;
  return d;
}
}  // namespace

// Walks from the largest quadrant size (32) down to 1, adding the number of points in the
// quadrants the curve has already passed. Only the low six bits of x and y take part, and the
// result lies in 0 to 4095, so it fits 16 bits. For example, (63, 0) adds 3 * level * level at
// each of the six levels: 3072 + 768 + 192 + 48 + 12 + 3 = 4095, the end of the curve.
std::uint16_t hilbert_index(std::uint16_t x, std::uint16_t y) {
  std::uint32_t index = 0;
  for (std::uint32_t level = HILBERT_WIDTH / 2; level > 0; level /= 2) {
    const std::uint32_t rx = (x & level) != 0 ? 1 : 0;
    const std::uint32_t ry = (y & level) != 0 ? 1 : 0;
    // The expression ranks the quadrants in curve order: (rx, ry) of (0, 0), (0, 1), (1, 1) and
    // (1, 0) give 0, 1, 2 and 3. Neighbouring ranks share an edge, which keeps the curve unbroken.
    index += level * level * ((3 * rx) ^ ry);
    // In the first and last quadrants the curve runs turned, so the point is moved into that
    // quadrant's frame before the next, finer level. The mirroring has to come before the swap. It
    // also changes bits of levels already handled, which does no harm because they are not read
    // again.
    if (ry == 0) {
      if (rx == 1) {
        x = std::uint16_t(HILBERT_WIDTH - 1 - x);
        y = std::uint16_t(HILBERT_WIDTH - 1 - y);
      }
      std::swap(x, y);
    }
  }
  return std::uint16_t(index);
}

std::array<std::uint16_t, HILBERT_WIDTH * HILBERT_WIDTH> generate_hilbert_index_lut() {
  std::array<std::uint16_t, HILBERT_WIDTH * HILBERT_WIDTH> t{};
  for (std::uint16_t r = 0; r < HILBERT_WIDTH; ++r)
    for (std::uint16_t c = 0; c < HILBERT_WIDTH; ++c) t[r * HILBERT_WIDTH + c] = hilbert_index(r, c);
  return t;
}

SsaoPipelines SsaoPipelines::from_world(quorvel_ecs::World& render_world) {
  const auto& device = ssao_pipelines_require<quorvel_render::renderer::RenderDevice>(render_world);
  const auto& queue = ssao_pipelines_require<quorvel_render::renderer::RenderQueue>(render_world);
  const auto& cache =
      ssao_pipelines_require<quorvel_render::render_resource::pipeline_cache::PipelineCache>(render_world);
  SsaoPipelines p;

  const auto table = generate_hilbert_index_lut();
  // Two bytes per entry, low byte first whatever the host's byte order: 4095 becomes 0xff, 0x0f.
  // The rows follow each other without padding, 128 bytes apiece.
  std::vector<std::byte> bytes(table.size() * 2);
  for (std::size_t i = 0; i < table.size(); ++i) {
    bytes[2 * i] = std::byte(table[i] & 0xff);
    bytes[2 * i + 1] = std::byte(table[i] >> 8);
  }
  gpu::TextureDescriptor lut;
  lut.label = "ssao_hilbert_index_lut";
  lut.size = {HILBERT_WIDTH, HILBERT_WIDTH, 1};
  lut.format = TextureFormat::R16Uint;
  lut.usage = gpu::TextureUsages::TEXTURE_BINDING;
  p.hilbert_index_lut = device.create_texture_with_data(queue, lut, bytes).create_view();

  // Left at the descriptor's defaults. It is bound in a non-filtering slot, so it must not be
  // given linear filters.
  gpu::SamplerDescriptor point;
  p.point_clamp_sampler = device.create_sampler(point);
  gpu::SamplerDescriptor linear;
  linear.mag_filter = gpu::FilterMode::Linear;
  linear.min_filter = gpu::FilterMode::Linear;
  p.linear_clamp_sampler = device.create_sampler(linear);

  // The view uniform has a dynamic offset (the `true` argument), so one bind group can serve
  // whichever view's data the offset selects. Setting this group therefore takes exactly one
  // offset.
  p.common_bind_group_layout = device.create_bind_group_layout(
      {"ssao_common_bind_group_layout",
       {BindGroupLayoutEntry::sampler_entry(0, kSsaoCompute, gpu::SamplerBindingType::NonFiltering),
        BindGroupLayoutEntry::sampler_entry(1, kSsaoCompute, gpu::SamplerBindingType::Filtering),
        BindGroupLayoutEntry::uniform(2, kSsaoCompute, true, quorvel_render::view::uniforms::VIEW_UNIFORM_SIZE)}});
  // Five storage outputs, one per depth mip level. The layout is the same for every viewport size,
  // so a view with a shorter mip chain must still supply a texture for the remaining bindings.
  p.preprocess_depth_bind_group_layout = device.create_bind_group_layout(
      {"ssao_preprocess_depth_bind_group_layout",
       {ssao_texture(0, TextureSampleType::Depth), ssao_write_only(1, TextureFormat::R16Float),
        ssao_write_only(2, TextureFormat::R16Float), ssao_write_only(3, TextureFormat::R16Float),
        ssao_write_only(4, TextureFormat::R16Float), ssao_write_only(5, TextureFormat::R16Float)}});
  // Inputs are the depth chain, the normals and the Hilbert table; outputs are the noisy occlusion
  // and the packed depth differences, which the denoise layout takes at bindings 0 and 1. The last
  // uniform is a single 4-byte float, the object thickness. The binding numbers and formats must
  // match the entries made in `prepare_ssao_bind_groups`.
  p.ssao_bind_group_layout = device.create_bind_group_layout(
      {"ssao_ssao_bind_group_layout",
       {ssao_texture(0, TextureSampleType::Float), ssao_texture(1, TextureSampleType::UnfilterableFloat),
        ssao_texture(2, TextureSampleType::Uint), ssao_write_only(3, TextureFormat::R16Float),
        ssao_write_only(4, TextureFormat::R32Uint),
        BindGroupLayoutEntry::uniform(5, kSsaoCompute, false, SSAO_GLOBALS_MIN_SIZE),
        BindGroupLayoutEntry::uniform(6, kSsaoCompute, false, 4)}});
  p.spatial_denoise_bind_group_layout = device.create_bind_group_layout(
      {"ssao_spatial_denoise_bind_group_layout",
       {ssao_texture(0, TextureSampleType::UnfilterableFloat), ssao_texture(1, TextureSampleType::Uint),
        ssao_write_only(2, TextureFormat::R16Float)}});

  ComputePipelineDescriptor depth =
      ssao_descriptor("ssao_preprocess_depth_pipeline", p.preprocess_depth_bind_group_layout,
                      p.common_bind_group_layout, PREPROCESS_DEPTH_SHADER, "preprocess_depth");
  ComputePipelineDescriptor denoise =
      ssao_descriptor("ssao_spatial_denoise_pipeline", p.spatial_denoise_bind_group_layout, p.common_bind_group_layout,
                      SPATIAL_DENOISE_SHADER, "spatial_denoise");
  // Quads share their gathers, and the depth pass its mip 1 texels, where the device can swap
  // values within them.
  p.quad_swaps = quorvel_core_pipeline::capabilities::offers_quad_swaps(cache);
  // The definitions have to be added before the descriptors are moved into the cache below. The
  // occlusion pipeline gets the same definition in `specialize`.
  if (p.quad_swaps) {
    depth.shader_defs.push_back(ShaderDefVal::Bool("QUAD_SWAP", true));
    denoise.shader_defs.push_back(ShaderDefVal::Bool("QUAD_SWAP", true));
  }
  // Queuing yields ids, not finished pipelines, so users look them up later and must handle a null
  // result.
  p.preprocess_depth_pipeline = cache.queue_compute_pipeline(std::move(depth));
  p.spatial_denoise_pipeline = cache.queue_compute_pipeline(std::move(denoise));
  return p;
}

// The sample counts become shader constants, so a different quality level needs a different
// pipeline. The boolean definitions are added only when true; otherwise the name stays undefined
// rather than being set to false.
ComputePipelineDescriptor SsaoPipelines::specialize(SsaoSpecializationKey key) const {
  ComputePipelineDescriptor d =
      ssao_descriptor("ssao_ssao_pipeline", ssao_bind_group_layout, common_bind_group_layout, SSAO_SHADER, "ssao");
  d.shader_defs.push_back(ShaderDefVal::UInt("SLICE_COUNT", key.quality_level.slice_count()));
  d.shader_defs.push_back(ShaderDefVal::UInt("SAMPLES_PER_SLICE_SIDE", key.quality_level.samples_per_slice_side()));
  if (key.temporal_jitter) d.shader_defs.push_back(ShaderDefVal::Bool("TEMPORAL_JITTER", true));
  if (quad_swaps) d.shader_defs.push_back(ShaderDefVal::Bool("QUAD_SWAP", true));
  return d;
}

// A null lookup for one of the three ids gives false. `SsaoNode::run` applies the same condition
// before it records anything.
bool SsaoPipelines::ready(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache,
                          CachedComputePipelineId occlusion) const {
  return cache.get_compute_pipeline(preprocess_depth_pipeline) &&
         cache.get_compute_pipeline(spatial_denoise_pipeline) && cache.get_compute_pipeline(occlusion);
}

// Looks up the pipeline again for each view on every run, so a change of quality or jitter reaches
// the view through a new id. `SsaoPipelineId` also marks the views that have been set up: the
// stale query finds them by it once the settings component is gone.
void prepare_ssao_pipelines(quorvel_ecs::Commands commands,
                            quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                            quorvel_ecs::ResMut<SpecializedSsaoPipelines> specialized,
                            quorvel_ecs::Res<SsaoPipelines> pipelines, SsaoPipelineViews views, SsaoStaleViews stale) {
  for (auto [entity, settings, temporal_jitter] : views) {
    const SsaoSpecializationKey key{settings.quality_level, temporal_jitter};
    const CachedComputePipelineId id = specialized->specialize(*cache, *pipelines, key);
    commands.entity(entity).insert(std::tuple{SsaoPipelineId{id}});
  }
  for (quorvel_ecs::Entity entity : stale) {
    // The id, textures and bind groups go together. Without the id and groups the view no longer
    // matches the node's query, and without the textures no new groups are built for it.
    commands.entity(entity).remove<std::tuple<SsaoPipelineId, ScreenSpaceAmbientOcclusionResources, SsaoBindGroups>>();
  }
}

}  // namespace quorvel_pbr::ssao
