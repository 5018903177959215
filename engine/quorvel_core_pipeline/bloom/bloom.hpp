#pragma once
// Bloom for HDR cameras: the view's colour is downsampled through a private mip chain and
// upsampled back onto it, between the main passes and tonemapping.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/bloom/pipelines.hpp"
#include "quorvel_core_pipeline/bloom/settings.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/dynamic_uniform_index.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/view_target.hpp"
#include "quorvel_utils/warn_while_bad.hpp"

namespace quorvel_core_pipeline::bloom {

// The level-0 size of a view's mip chain and its level count. Level 0 is `max_mip_dimension`
// high (0 counts as 1) and keeps the viewport's aspect ratio.
// The label of the pass that blends the chain onto the view; also the label under which the
// tent's column half is deferred into the main texture for the tonemapping pass to take
// (`BloomUpsamplingPipeline::fold_final_columns`).
inline constexpr std::string_view FINAL_PASS_LABEL = "bloom_upsampling_final_pass";

struct BloomChainSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t mip_levels = 1;
  bool operator==(const BloomChainSize&) const = default;
};
// The tallest level 0 a chain is made with: eight times the default and taller than displays
// are, past which the finer levels add nothing the view shows while the texture's memory grows
// with the square (at the device's 2D limit, gigabytes). Taller settings are drawn as this.
inline constexpr std::uint32_t MAX_MIP_DIMENSION = 4096;
// Level 0 is `max_mip_dimension` high with the viewport's aspect ratio, unless that would take
// either side past `max_texture_dimension` (a window many times wider than tall): then the
// longer side is that limit and the other keeps the ratio, and the chain has no more levels
// than the longer side halves to.
BloomChainSize bloom_chain_size(quorvel_math::UVec2 viewport, std::uint32_t max_mip_dimension,
                                std::uint32_t max_texture_dimension = std::numeric_limits<std::uint32_t>::max());

struct BloomTexture {
  quorvel_render::texture::texture_cache::CachedTexture chain_texture;
  std::uint32_t mip_levels = 1;
  // As wide as the view and as high as level 0: the final tent's rows (`TentHalf::Rows`), when
  // the tent is drawn in halves.
  std::optional<quorvel_render::texture::texture_cache::CachedTexture> final_rows = {};
  // A new view of exactly one level.
  quorvel_render::render_resource::TextureView mip_view(std::uint32_t level) const;
};

struct BloomBindGroups {
  // Entry i reads mip i, for the pass writing mip i + 1.
  std::vector<quorvel_render::render_resource::BindGroup> downsample_bind_groups;
  // Entry k reads mip `mip_levels` - 1 - k.
  std::vector<quorvel_render::render_resource::BindGroup> upsample_bind_groups;
  // Reads `BloomTexture::final_rows`, when there is one.
  std::optional<quorvel_render::render_resource::BindGroup> final_rows_bind_group;
  quorvel_render::render_resource::Sampler sampler;
};

// The blend constant of the upsampling pass that reads `mip` of a chain whose last mip is
// `max_mip`; a chain of one level uses the intensity alone. Energy-conserving composition takes
// at most 1, so that the destination's weight, one minus it, never goes below zero.
float upsample_blend_factor(const Bloom& bloom, float mip, float max_mip);

// Whether, on one axis, the upsampling tent's three taps, `spacing` texels apart on an input of
// `in_size` texels drawn over `out_size` pixels, touch at most four texels at every pixel, with
// a margin for the GPU's rounding. Then the tent's four-tap form gives the nine taps' result.
bool tent_fits_two_taps(float spacing, std::uint32_t in_size, std::uint32_t out_size);
// The same on both axes for a pass reading `in` onto `out`, in a view of size `view`.
bool tent_fits_two_taps(const Bloom& bloom, quorvel_math::UVec2 view, quorvel_math::UVec2 in, quorvel_math::UVec2 out);

using BloomTextureQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&, const Bloom&>>;
void prepare_bloom_textures(quorvel_ecs::Commands commands,
                            quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> cache,
                            quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device, BloomTextureQuery views,
                            std::optional<quorvel_ecs::Res<BloomDownsamplingPipeline>> pipeline,
                            std::optional<quorvel_ecs::Res<BloomUpsamplingPipeline>> upsampling,
                            quorvel_ecs::Local<quorvel_utils::log::WarnWhileBad> warned);

using BloomUniformBuffer = quorvel_render::render_resource::ComponentUniforms<BloomUniforms>;
void prepare_bloom_bind_groups(quorvel_ecs::Commands commands,
                               quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                               quorvel_ecs::Res<BloomDownsamplingPipeline> downsampling,
                               quorvel_ecs::Res<BloomUpsamplingPipeline> upsampling,
                               quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const BloomTexture&>> views,
                               quorvel_ecs::Res<BloomUniformBuffer> uniforms);

struct BloomNode {
  using ViewQuery = std::tuple<const quorvel_render::camera::ExtractedCamera&,
                               const quorvel_render::view::view_target::ViewTarget&, const BloomTexture&,
                               const BloomBindGroups&,
                               const quorvel_render::render_resource::DynamicUniformIndex<BloomUniforms>&,
                               const Bloom&, const UpsamplingPipelineIds&, const BloomDownsamplingPipelineIds&>;
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<BloomNode> view,
                                               const quorvel_ecs::World& world) const;
};

// Embeds the shader, registers the settings, extracts `Bloom` with its uniforms and puts the
// node between the end of the main passes and tonemapping in both camera graphs; its finish
// step makes the two pipeline resources.
class BloomPlugin final : public quorvel_app::PluginBase<BloomPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::bloom

QUORVEL_TYPE(quorvel_core_pipeline::bloom::BloomTexture);
QUORVEL_TYPE(quorvel_core_pipeline::bloom::BloomBindGroups);
QUORVEL_TYPE(quorvel_core_pipeline::bloom::BloomNode);
QUORVEL_TYPE(quorvel_core_pipeline::bloom::BloomPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::bloom::prepare_bloom_textures);
QUORVEL_SYSTEM(quorvel_core_pipeline::bloom::prepare_bloom_bind_groups);
