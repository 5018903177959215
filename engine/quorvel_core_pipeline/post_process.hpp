#pragma once
// The miscellaneous post-processing pass of 2D and 3D cameras, whose one effect is chromatic
// aberration: colour fringes absent at the screen's centre and growing towards its edges, made
// by averaging samples on the line from each pixel towards the centre, each tinted through a
// colour lookup texture. A camera opts in by carrying `ChromaticAberration`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::post_process {

using quorvel_image::image::Image;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

// Fixed asset ids (UUIDs with their upper 64 bits zero).
inline constexpr std::uint64_t DEFAULT_ABERRATION_LUT_UUID = 2199972955136579180ull;
inline constexpr std::uint64_t POST_PROCESS_SHADER_UUID = 14675654334038973533ull;
inline constexpr std::uint64_t ABERRATION_SHADER_UUID = 10969893303667163833ull;
quorvel_asset::id::AssetId<Image> default_aberration_lut_id();

// The default lookup image: red, green, blue, 3x1 RGBA8 sRGB, for the render world only.
Image default_aberration_lut();

struct ChromaticAberration {
  // Tints the samples of a streak, its left end nearest the pixel; read along its middle row.
  quorvel_asset::handle::Handle<Image> color_lut =
      quorvel_asset::handle::Handle<Image>::weak(default_aberration_lut_id());
  // The streak of a pixel ends this fraction of the way to the screen centre; not above 0: off.
  float intensity = 0.02f;
  // Upper bound of the samples per pixel.
  std::uint32_t max_samples = 8;
};

// The shader's `ChromaticAberrationSettings`: 16 bytes.
struct ChromaticAberrationSettings {
  float intensity = 0.0f;
  std::uint32_t max_samples = 0;
  static constexpr std::size_t SIZE = 16;
  void write(std::span<std::byte> out) const;
};

struct PostProcessingSpecializationKey {
  gpu::TextureFormat texture_format = gpu::TextureFormat::Rgba8UnormSrgb;
  // Quad lanes share the lookup texture's columns instead of each reading them.
  bool quad_swap = false;
  bool operator==(const PostProcessingSpecializationKey&) const = default;
  std::size_t hash() const { return std::size_t(texture_format) * 2 + std::size_t(quad_swap); }
};

struct PostProcessingPipeline {
  using Key = PostProcessingSpecializationKey;
  quorvel_render::render_resource::BindGroupLayout bind_group_layout;
  quorvel_render::render_resource::Sampler source_sampler;
  quorvel_render::render_resource::Sampler chromatic_aberration_lut_sampler;
  // The layout's entries, which a view's colour lookup table is checked against.
  std::vector<gpu::BindGroupLayoutEntry> entries;

  // Stops the program when the render world has no `RenderDevice`.
  static PostProcessingPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const Key& key) const;
};
using SpecializedPostProcessingPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<PostProcessingPipeline>;

struct PostProcessingPipelineId {
  CachedRenderPipelineId id;
};

// Every view's record at a multiple of 256 bytes of one buffer, which only grows.
struct DynamicSettingsStorage {
  static constexpr std::uint32_t ALIGNMENT = 256;
  std::vector<std::byte> staging;
  std::optional<quorvel_render::render_resource::Buffer> buffer;
  bool changed = false;

  void clear() { staging.clear(); }
  // Appends a record; its byte offset.
  std::uint32_t push(const ChromaticAberrationSettings& settings);
  void write_buffer(const quorvel_render::renderer::RenderDevice& device,
                    const quorvel_render::renderer::RenderQueue& queue);
};

struct PostProcessingUniformBuffers {
  DynamicSettingsStorage chromatic_aberration;
};

struct PostProcessingUniformBufferOffsets {
  std::uint32_t chromatic_aberration = 0;
};

void prepare_post_processing_pipelines(
    quorvel_ecs::Commands commands,
    quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedPostProcessingPipelines> pipelines,
    quorvel_ecs::Res<PostProcessingPipeline> pipeline,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&>,
                       quorvel_ecs::query::filter::With<ChromaticAberration>>
        views);

void prepare_post_processing_uniforms(
    quorvel_ecs::Commands commands, quorvel_ecs::ResMut<PostProcessingUniformBuffers> buffers,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const ChromaticAberration&>> views,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    quorvel_ecs::Res<PostProcessingPipeline> pipeline,
    quorvel_ecs::Local<quorvel_render::texture::image_binding::ReportedOnce> reported);

struct PostProcessingNode {
  using ViewQuery = std::tuple<const quorvel_render::view::view_target::ViewTarget&, const PostProcessingPipelineId&,
                               const ChromaticAberration&, const PostProcessingUniformBufferOffsets&>;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<PostProcessingNode> view,
                                               const quorvel_ecs::World& world) const;
};

// Embeds both shaders and the default lookup image, registers and extracts the settings, and
// puts the node before tonemapping in both camera graphs (after depth of field in 3D, after
// bloom in 2D); its finish step makes the pipeline resource.
class PostProcessingPlugin final : public quorvel_app::PluginBase<PostProcessingPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::post_process

QUORVEL_REFLECT(quorvel_core_pipeline::post_process::ChromaticAberration, color_lut, intensity, max_samples);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::post_process::ChromaticAberration);
QUORVEL_TYPE(quorvel_core_pipeline::post_process::PostProcessingPipeline);
QUORVEL_TYPE_AS(quorvel_core_pipeline::post_process::SpecializedPostProcessingPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::post_process::PostProcessingPipeline>");
QUORVEL_TYPE(quorvel_core_pipeline::post_process::PostProcessingPipelineId);
QUORVEL_TYPE(quorvel_core_pipeline::post_process::PostProcessingUniformBuffers);
QUORVEL_TYPE(quorvel_core_pipeline::post_process::PostProcessingUniformBufferOffsets);
QUORVEL_TYPE(quorvel_core_pipeline::post_process::PostProcessingNode);
QUORVEL_TYPE(quorvel_core_pipeline::post_process::PostProcessingPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::post_process::prepare_post_processing_pipelines);
QUORVEL_SYSTEM(quorvel_core_pipeline::post_process::prepare_post_processing_uniforms);
// Copied from cameras whose intensity is above 0 and taken off the render entities of the others.
template <>
struct quorvel_render::extract_component::ExtractComponent<quorvel_core_pipeline::post_process::ChromaticAberration> {
  using QueryFilter = quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>;
  static std::optional<quorvel_core_pipeline::post_process::ChromaticAberration> extract_component(
      const quorvel_core_pipeline::post_process::ChromaticAberration& settings) {
    // `>` so that NaN counts as off.
    if (settings.intensity > 0.0f) return settings;
    return std::nullopt;
  }
};
