#pragma once
// Bloom's two pipeline families over the bloom shader: downsampling into the mip chain (the
// first pass reads the view's colour) and upsampling back up, the last pass into the view.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>

#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/render_resource/resource.hpp"

namespace quorvel_core_pipeline::bloom {
// The fixed asset id of the bloom shader.
inline constexpr std::uint64_t BLOOM_SHADER_HANDLE = 929599476923908ull;

inline constexpr gpu::TextureFormat BLOOM_TEXTURE_FORMAT = gpu::TextureFormat::Rg11b10Ufloat;
// The mip chain's format on an adapter: Rg11b10Ufloat, but Rgba16Float on a CPU adapter, where
// drawing into the packed format costs about twice as much and the memory saved buys nothing.
gpu::TextureFormat bloom_texture_format(gpu::DeviceType device_type);
// The same for the adapter of a render world (the packed format when it names none).
gpu::TextureFormat bloom_texture_format(const quorvel_ecs::World& render_world);
}  // namespace quorvel_core_pipeline::bloom

namespace quorvel_core_pipeline::bloom::downsampling_pipeline {

using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

struct BloomDownsamplingKey {
  bool prefilter = false;
  bool first_pass = false;
  // Taps shared within each 2x2 quad ("SHARE_QUAD"), for a pass after the first whose input is
  // exactly twice its output on both axes.
  bool share_quad = false;
  bool operator==(const BloomDownsamplingKey&) const = default;
  std::size_t hash() const {
    return std::size_t(prefilter) | std::size_t(first_pass) << 1 | std::size_t(share_quad) << 2;
  }
};

// The layout of every bloom bind group (mip, sampler, uniforms) and the one sampler of all
// bloom passes.
struct BloomDownsamplingPipeline {
  using Key = BloomDownsamplingKey;
  quorvel_render::render_resource::BindGroupLayout bind_group_layout;
  quorvel_render::render_resource::Sampler sampler;
  // Of the mip chain; see `bloom_texture_format`.
  gpu::TextureFormat texture_format = BLOOM_TEXTURE_FORMAT;

  // Stops the program when the render world has no `RenderDevice`.
  static BloomDownsamplingPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const Key& key) const;
};
using SpecializedBloomDownsamplingPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<BloomDownsamplingPipeline>;

struct BloomDownsamplingPipelineIds {
  CachedRenderPipelineId main_id;
  CachedRenderPipelineId first_id;
  // `main_id` with `share_quad`; without it every pass samples all 13 taps.
  std::optional<CachedRenderPipelineId> main_shared_id;
};

void prepare_downsampling_pipeline(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedBloomDownsamplingPipelines> pipelines,
    quorvel_ecs::Res<BloomDownsamplingPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const settings::Bloom&>> views);

}  // namespace quorvel_core_pipeline::bloom::downsampling_pipeline

namespace quorvel_core_pipeline::bloom::upsampling_pipeline {

using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

// The final tent split in its two separable halves: `Rows` filters each row of mip 0 across into
// a texture as wide as the view ("TENT_ROWS", no blending), `Columns` filters those rows down
// onto the view ("TENT_COLUMNS").
enum class TentHalf : std::uint8_t { Both, Rows, Columns };

struct BloomUpsamplingKey {
  settings::BloomCompositeMode composite_mode = settings::BloomCompositeMode::EnergyConserving;
  bool final_pass = false;
  // The tent from four taps ("TWO_TAPS_PER_AXIS"), for passes where `tent_fits_two_taps` holds.
  bool two_taps_per_axis = false;
  TentHalf half = TentHalf::Both;
  bool operator==(const BloomUpsamplingKey&) const = default;
  std::size_t hash() const {
    return std::size_t(composite_mode) | std::size_t(final_pass) << 8 | std::size_t(two_taps_per_axis) << 9 |
           std::size_t(half) << 10;
  }
};

struct BloomUpsamplingPipeline {
  using Key = BloomUpsamplingKey;
  quorvel_render::render_resource::BindGroupLayout bind_group_layout;
  gpu::TextureFormat texture_format = BLOOM_TEXTURE_FORMAT;
  // Whether a final tent that four taps cannot give is drawn in its two halves: on a CPU
  // adapter, which pays per sample, the six samples over two passes cost less than nine.
  bool split_final_tent = false;
  // Whether the halves' column pass onto a view without a viewport, or with one over its whole
  // target, is left for the tonemapping pass to add (the node defers it): a full-screen blended
  // pass fewer on a CPU adapter whose half-float stores round toward zero
  // (`capabilities::stores_half_toward_zero`).
  bool fold_final_columns = false;

  static BloomUpsamplingPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const Key& key) const;
};
using SpecializedBloomUpsamplingPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<BloomUpsamplingPipeline>;

struct UpsamplingPipelineIds {
  CachedRenderPipelineId main_id;
  CachedRenderPipelineId final_id;
  // The same two with `two_taps_per_axis`; without them the node draws every tent with nine taps.
  std::optional<CachedRenderPipelineId> main_two_taps_id;
  std::optional<CachedRenderPipelineId> final_two_taps_id;
  // The final tent's halves (`TentHalf`), only with `split_final_tent`.
  std::optional<CachedRenderPipelineId> final_rows_id;
  std::optional<CachedRenderPipelineId> final_columns_id;
};

void prepare_upsampling_pipeline(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedBloomUpsamplingPipelines> pipelines,
    quorvel_ecs::Res<BloomUpsamplingPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const settings::Bloom&>> views);

}  // namespace quorvel_core_pipeline::bloom::upsampling_pipeline

QUORVEL_TYPE(quorvel_core_pipeline::bloom::downsampling_pipeline::BloomDownsamplingPipeline);
QUORVEL_TYPE(quorvel_core_pipeline::bloom::downsampling_pipeline::BloomDownsamplingPipelineIds);
QUORVEL_TYPE_AS(quorvel_core_pipeline::bloom::downsampling_pipeline::SpecializedBloomDownsamplingPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::bloom::downsampling_pipeline::BloomDownsamplingPipeline>");
QUORVEL_TYPE(quorvel_core_pipeline::bloom::upsampling_pipeline::BloomUpsamplingPipeline);
QUORVEL_TYPE(quorvel_core_pipeline::bloom::upsampling_pipeline::UpsamplingPipelineIds);
QUORVEL_TYPE_AS(quorvel_core_pipeline::bloom::upsampling_pipeline::SpecializedBloomUpsamplingPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::bloom::upsampling_pipeline::BloomUpsamplingPipeline>");
QUORVEL_SYSTEM(quorvel_core_pipeline::bloom::downsampling_pipeline::prepare_downsampling_pipeline);
QUORVEL_SYSTEM(quorvel_core_pipeline::bloom::upsampling_pipeline::prepare_upsampling_pipeline);

namespace quorvel_core_pipeline::bloom {
using downsampling_pipeline::BloomDownsamplingKey;
using downsampling_pipeline::BloomDownsamplingPipeline;
using downsampling_pipeline::BloomDownsamplingPipelineIds;
using downsampling_pipeline::SpecializedBloomDownsamplingPipelines;
using upsampling_pipeline::BloomUpsamplingKey;
using upsampling_pipeline::BloomUpsamplingPipeline;
using upsampling_pipeline::SpecializedBloomUpsamplingPipelines;
using upsampling_pipeline::TentHalf;
using upsampling_pipeline::UpsamplingPipelineIds;
}  // namespace quorvel_core_pipeline::bloom
