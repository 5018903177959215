#pragma once
// Contrast-adaptive sharpening as a post-processing pass of both camera graphs, after
// tonemapping and FXAA: the camera settings, what a sharpened view carries in the render
// world, and the per-view pipeline.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/extract_component.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace quorvel_core_pipeline::contrast_adaptive_sharpening {

struct ContrastAdaptiveSharpening {
  bool enabled = true;
  // Clamped into [0, 1] when extracted; exactly 0 counts as off.
  float sharpening_strength = 0.6f;
  // Damps the sharpening where the neighbourhood looks like noise.
  bool denoise = false;
  bool operator==(const ContrastAdaptiveSharpening&) const = default;
};

struct DenoiseCas {
  bool value = false;
};

// The shader's `CASUniforms`.
struct CasUniform {
  static constexpr std::size_t UNIFORM_SIZE = 4;
  float sharpness = 0.0f;
  void write(std::span<std::byte> out) const;
};

// What a camera's settings put on its render entity: nothing when sharpening is off.
std::optional<std::tuple<DenoiseCas, CasUniform>> extract_cas(const ContrastAdaptiveSharpening& settings);

inline constexpr std::uint64_t CAS_SHADER_HANDLE = 6925381244141981602ull;
extern const std::string_view CAS_WGSL;

struct CasPipelineKey {
  gpu::TextureFormat texture_format = gpu::TextureFormat::Rgba8UnormSrgb;
  bool denoise = false;
  // Where the device offers quad operations, partners hand each other their centres.
  bool quad_swap = false;
  bool operator==(const CasPipelineKey&) const = default;
  std::size_t hash() const {
    return std::size_t(texture_format) << 2 | std::size_t(denoise) << 1 | std::size_t(quad_swap);
  }
};

struct CasPipeline {
  using Key = CasPipelineKey;
  quorvel_render::render_resource::BindGroupLayout texture_bind_group;
  quorvel_render::render_resource::Sampler sampler;

  static CasPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const CasPipelineKey& key) const;
};
using SpecializedCasPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<CasPipeline>;

struct ViewCasPipeline {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId id;
};

using CasViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&, const DenoiseCas&>,
    quorvel_ecs::query::filter::With<CasUniform>>;
// Views whose sharpening went off since the last frame.
using CasStaleQuery =
    quorvel_ecs::Query<quorvel_ecs::Entity, std::tuple<quorvel_ecs::query::filter::With<ViewCasPipeline>,
                                                       quorvel_ecs::query::filter::Without<CasUniform>>>;
void prepare_cas_pipelines(quorvel_ecs::Commands commands,
                           quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                           quorvel_ecs::ResMut<SpecializedCasPipelines> pipelines,
                           quorvel_ecs::Res<CasPipeline> cas_pipeline, CasViewQuery views, CasStaleQuery stale);

class CasPlugin final : public quorvel_app::PluginBase<CasPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::contrast_adaptive_sharpening

QUORVEL_REFLECT(quorvel_core_pipeline::contrast_adaptive_sharpening::ContrastAdaptiveSharpening, enabled,
                sharpening_strength, denoise);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::contrast_adaptive_sharpening::ContrastAdaptiveSharpening);
QUORVEL_TYPE(quorvel_core_pipeline::contrast_adaptive_sharpening::DenoiseCas);
QUORVEL_TYPE(quorvel_core_pipeline::contrast_adaptive_sharpening::CasUniform);
QUORVEL_TYPE(quorvel_core_pipeline::contrast_adaptive_sharpening::CasPipeline);
QUORVEL_TYPE_AS(quorvel_core_pipeline::contrast_adaptive_sharpening::SpecializedCasPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::contrast_adaptive_sharpening::CasPipeline>");
QUORVEL_TYPE(quorvel_core_pipeline::contrast_adaptive_sharpening::ViewCasPipeline);
QUORVEL_TYPE(quorvel_core_pipeline::contrast_adaptive_sharpening::CasPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::contrast_adaptive_sharpening::prepare_cas_pipelines);
// From cameras only: the denoise switch and the uniform while sharpening is on, both taken off
// the render entity otherwise.
template <>
struct quorvel_render::extract_component::ExtractComponent<
    quorvel_core_pipeline::contrast_adaptive_sharpening::ContrastAdaptiveSharpening> {
  using QueryFilter = quorvel_ecs::query::filter::With<quorvel_render::camera::Camera>;
  using Out = std::tuple<quorvel_core_pipeline::contrast_adaptive_sharpening::DenoiseCas,
                         quorvel_core_pipeline::contrast_adaptive_sharpening::CasUniform>;
  static std::optional<Out> extract_component(
      const quorvel_core_pipeline::contrast_adaptive_sharpening::ContrastAdaptiveSharpening& settings) {
    return quorvel_core_pipeline::contrast_adaptive_sharpening::extract_cas(settings);
  }
};
