#pragma once
// The GPU objects every ambient-occlusion view shares (samplers, layouts, the noise table and
// the two pipelines that do not depend on settings) and the per-view occlusion pipeline,
// specialised by quality level and temporal jitter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/ssao/settings.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::ssao {

using quorvel_render::render_resource::pipeline::CachedComputePipelineId;

// The built-in shaders' fixed ids (low halves; the high halves are zero).
inline constexpr std::uint64_t PREPROCESS_DEPTH_SHADER = 0x102258915420479bull;
inline constexpr std::uint64_t SSAO_SHADER = 0x253fa53fb1d3e6fbull;
inline constexpr std::uint64_t SPATIAL_DENOISE_SHADER = 0x3b4a9c3e8f1d2c75ull;

inline constexpr std::uint32_t HILBERT_WIDTH = 64;
// The index of (x, y) along the Hilbert curve over 64 by 64 points.
std::uint16_t hilbert_index(std::uint16_t x, std::uint16_t y);
// Row r, column c holds the index of (x = r, y = c).
std::array<std::uint16_t, HILBERT_WIDTH * HILBERT_WIDTH> generate_hilbert_index_lut();

struct SsaoSpecializationKey {
  ScreenSpaceAmbientOcclusionQualityLevel quality_level{};
  bool temporal_jitter = false;
  bool operator==(const SsaoSpecializationKey&) const = default;
  std::size_t hash() const { return quality_level.hash() * 2 + (temporal_jitter ? 1 : 0); }
};

struct SsaoPipelines {
  using Key = SsaoSpecializationKey;
  CachedComputePipelineId preprocess_depth_pipeline;
  CachedComputePipelineId spatial_denoise_pipeline;
  quorvel_render::render_resource::BindGroupLayout common_bind_group_layout;
  quorvel_render::render_resource::BindGroupLayout preprocess_depth_bind_group_layout;
  quorvel_render::render_resource::BindGroupLayout ssao_bind_group_layout;
  quorvel_render::render_resource::BindGroupLayout spatial_denoise_bind_group_layout;
  quorvel_render::render_resource::TextureView hilbert_index_lut;
  quorvel_render::render_resource::Sampler point_clamp_sampler;
  quorvel_render::render_resource::Sampler linear_clamp_sampler;
  // The occlusion and denoise shaders share texels within quads (their `QUAD_SWAP` form).
  bool quad_swaps = false;

  // Stops the program when the render world lacks `RenderDevice`, `RenderQueue` or
  // `PipelineCache`.
  static SsaoPipelines from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::ComputePipelineDescriptor specialize(SsaoSpecializationKey key) const;
  // Whether the shared pipelines and the view's occlusion one can all run.
  bool ready(const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache,
             CachedComputePipelineId occlusion) const;
};
using SpecializedSsaoPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedComputePipelines<SsaoPipelines>;

struct SsaoPipelineId {
  CachedComputePipelineId id;
};

using SsaoPipelineViews =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const ScreenSpaceAmbientOcclusion&,
                                  quorvel_ecs::query::fetch::Has<quorvel_render::camera::TemporalJitter>>>;
// Views that lost the component also lose the state made from it, so no pass runs on textures
// the cache has handed on.
using SsaoStaleViews =
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::With<SsaoPipelineId>,
                                                       quorvel_ecs::Without<ScreenSpaceAmbientOcclusion>>>;
void prepare_ssao_pipelines(quorvel_ecs::Commands commands,
                            quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                            quorvel_ecs::ResMut<SpecializedSsaoPipelines> specialized,
                            quorvel_ecs::Res<SsaoPipelines> pipelines, SsaoPipelineViews views, SsaoStaleViews stale);

}  // namespace quorvel_pbr::ssao

QUORVEL_TYPE(quorvel_pbr::ssao::SsaoPipelines);
QUORVEL_TYPE_AS(quorvel_pbr::ssao::SpecializedSsaoPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedComputePipelines<"
                "quorvel_pbr::ssao::SsaoPipelines>");
QUORVEL_TYPE(quorvel_pbr::ssao::SsaoPipelineId);
QUORVEL_SYSTEM(quorvel_pbr::ssao::prepare_ssao_pipelines);
