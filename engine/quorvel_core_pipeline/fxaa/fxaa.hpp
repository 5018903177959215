#pragma once
// Fast approximate anti-aliasing as a post-processing pass of both camera graphs: the camera
// settings, the pipeline key and layout, and the per-view pipeline.
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/blit/blit.hpp"
#include "quorvel_core_pipeline/capabilities.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/view/extracted_view.hpp"

namespace quorvel_core_pipeline::fxaa {

// How much local contrast counts as an edge; a higher sensitivity treats more pixels.
enum class Sensitivity : std::uint8_t { Low = 0, Medium = 1, High = 2, Ultra = 3, Extreme = 4 };
// "LOW", "MEDIUM", ...: the word of the shader definitions.
std::string_view sensitivity_word(Sensitivity s);

struct Fxaa {
  bool enabled = true;
  Sensitivity edge_threshold = Sensitivity::High;
  Sensitivity edge_threshold_min = Sensitivity::High;
  bool operator==(const Fxaa&) const = default;
};

inline constexpr std::uint64_t FXAA_SHADER_HANDLE = 4182761465141723543ull;
extern const std::string_view FXAA_WGSL;

struct FxaaPipelineKey {
  Sensitivity edge_threshold = Sensitivity::High;
  Sensitivity edge_threshold_min = Sensitivity::High;
  gpu::TextureFormat texture_format = gpu::TextureFormat::Rgba8UnormSrgb;
  // Where the device offers quad operations, partners swap their lumas.
  bool quad_swap = false;
  // Set when the pass draws an HDR view straight into its output (format and blend, one
  // sample) rather than into the other main texture: it writes what that half-float texture
  // would hold, which is what the copy from there would write.
  std::optional<blit::BlitKey> output;
  bool operator==(const FxaaPipelineKey&) const = default;
  std::size_t hash() const {
    return (std::size_t(edge_threshold) | std::size_t(edge_threshold_min) << 8 | std::size_t(texture_format) << 16 |
            std::size_t(quad_swap) << 31) ^
           (output ? output->hash() * 1000003u + 1 : 0);
  }
};

using capabilities::stores_half_toward_zero;

struct FxaaPipeline {
  using Key = FxaaPipelineKey;
  quorvel_render::render_resource::BindGroupLayout texture_bind_group;
  quorvel_render::render_resource::Sampler sampler;
  // Whether an HDR view's pass may be drawn straight into its output (`stores_half_toward_zero`).
  bool onto_outputs = false;

  static FxaaPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const FxaaPipelineKey& key) const;
};
using SpecializedFxaaPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<FxaaPipeline>;

struct CameraFxaaPipeline {
  quorvel_render::render_resource::pipeline::CachedRenderPipelineId pipeline_id;
};

using FxaaViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&, const Fxaa&>>;
void prepare_fxaa_pipelines(quorvel_ecs::Commands commands,
                            quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                            quorvel_ecs::ResMut<SpecializedFxaaPipelines> pipelines,
                            quorvel_ecs::Res<FxaaPipeline> fxaa_pipeline, FxaaViewQuery views);

class FxaaPlugin final : public quorvel_app::PluginBase<FxaaPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::fxaa

QUORVEL_REFLECT_ENUM(quorvel_core_pipeline::fxaa::Sensitivity, Low, Medium, High, Ultra, Extreme);
QUORVEL_REFLECT(quorvel_core_pipeline::fxaa::Fxaa, enabled, edge_threshold, edge_threshold_min);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::fxaa::Fxaa);
QUORVEL_TYPE(quorvel_core_pipeline::fxaa::FxaaPipeline);
QUORVEL_TYPE_AS(quorvel_core_pipeline::fxaa::SpecializedFxaaPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_core_pipeline::fxaa::FxaaPipeline>");
QUORVEL_TYPE(quorvel_core_pipeline::fxaa::CameraFxaaPipeline);
QUORVEL_TYPE(quorvel_core_pipeline::fxaa::FxaaPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::fxaa::prepare_fxaa_pipelines);
