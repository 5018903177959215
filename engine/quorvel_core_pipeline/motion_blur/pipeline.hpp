/*
 * Holds the data that links a view to its motion-blur pipeline: a key describing the view, a
 * resource that turns the key into a descriptor, and an id component left on the view.
 * `prepare_motion_blur_pipelines` connects them in the Prepare set, so the node only has to look
 * the id up in the `PipelineCache`.
 */
#pragma once
// Motion blur's pipeline resource (sampler and the two layouts, with and without MSAA) and the
// per-view choice of a pipeline by HDR flag and sample count.
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "quorvel_core_pipeline/motion_blur.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/msaa.hpp"

namespace quorvel_core_pipeline::motion_blur {
// The fixed asset id of the motion-blur shader.
inline constexpr std::uint64_t MOTION_BLUR_SHADER_HANDLE = 987457899187986082ull;
}  // namespace quorvel_core_pipeline::motion_blur

namespace quorvel_core_pipeline::motion_blur::pipeline {

using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

// Whatever `specialize` varies by has to be a field here and count in both `==` and `hash`, since
// views with equal keys share a pipeline.
struct MotionBlurSpecializationKey {
  bool hdr = false;
  std::uint32_t samples = 1;
  bool operator==(const MotionBlurSpecializationKey&) const = default;
  // HDR takes bit 0 and the sample count the bits above: 4 samples with HDR give 1 | 8 = 9,
  // without HDR 8. With a 64-bit `size_t` no two keys collide.
  std::size_t hash() const { return std::size_t(hdr) | std::size_t(samples) << 1; }
};

struct MotionBlurPipeline {
  using Key = MotionBlurSpecializationKey;
  quorvel_render::render_resource::Sampler sampler;
  quorvel_render::render_resource::BindGroupLayout layout;
  // For sample counts other than 1, where the prepass textures are bound as multisampled.
  quorvel_render::render_resource::BindGroupLayout layout_msaa;

  // Stops the program when the render world has no `RenderDevice`.
  static MotionBlurPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const Key& key) const;
};
using SpecializedMotionBlurPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<MotionBlurPipeline>;

// Having an id does not mean the pipeline is ready: the cache lookup can still give null, and the
// node then skips the view.
struct MotionBlurPipelineId {
  CachedRenderPipelineId id;
};

void prepare_motion_blur_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedMotionBlurPipelines> pipelines, quorvel_ecs::Res<MotionBlurPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                                  const quorvel_render::view::Msaa&>,
                       quorvel_ecs::query::filter::With<MotionBlur>>
        views);

}  // namespace quorvel_core_pipeline::motion_blur::pipeline

QUORVEL_TYPE(quorvel_core_pipeline::motion_blur::pipeline::MotionBlurPipeline);
QUORVEL_TYPE(quorvel_core_pipeline::motion_blur::pipeline::MotionBlurPipelineId);
// The name is spelled out by hand, so renaming or moving `MotionBlurPipeline` means editing this
// string too.
QUORVEL_TYPE_AS(quorvel_core_pipeline::motion_blur::pipeline::SpecializedMotionBlurPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::motion_blur::pipeline::MotionBlurPipeline>");
QUORVEL_SYSTEM(quorvel_core_pipeline::motion_blur::pipeline::prepare_motion_blur_pipelines);

namespace quorvel_core_pipeline::motion_blur {
using pipeline::MotionBlurPipeline;
using pipeline::MotionBlurPipelineId;
using pipeline::MotionBlurSpecializationKey;
using pipeline::prepare_motion_blur_pipelines;
using pipeline::SpecializedMotionBlurPipelines;
}  // namespace quorvel_core_pipeline::motion_blur
