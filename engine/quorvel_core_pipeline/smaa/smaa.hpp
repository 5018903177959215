/*
 * Declares the camera component that turns the effect on, the render-world data derived from it
 * and the plugin that connects them. Smaa is copied to the render world, where the prepare
 * functions turn its preset and the view's size into per-view components. SmaaNode runs on views
 * that hold all of them. Pipelines, specialized variants and the uniform buffer are resources
 * shared by all views, while textures, bind groups and offsets belong to a single view.
 */
#pragma once
// Subpixel morphological anti-aliasing as three full-screen passes of both camera graphs:
// the camera settings, the two lookup tables, the pipelines, and what each view gets per
// frame (textures, its `SmaaInfo` uniform, bind groups) for the node that records the passes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_graph/view_node.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_context.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/texture_cache.hpp"
#include "quorvel_render/view/extracted_view.hpp"
#include "quorvel_render/view/view_target.hpp"

namespace quorvel_core_pipeline::smaa {

using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;

// The numbers index the table in smaa_preset_define and fill the low bits of the blending key's
// hash, so a new preset needs an entry in that table and in the reflection list below.
enum class SmaaPreset : std::uint8_t { Low = 0, Medium = 1, High = 2, Ultra = 3 };
// "SMAA_PRESET_HIGH" and the like.
std::string_view smaa_preset_define(SmaaPreset preset);

// Put on a camera to enable the effect; the view queries below filter on it, so a camera without
// it is skipped. The preset selects a shader define and thereby a separate set of pipelines.
struct Smaa {
  SmaaPreset preset = SmaaPreset::High;
  bool operator==(const Smaa&) const = default;
};

// Fixed ids under which the shader and tables are stored and found again. The two table values
// must differ, because both name images in the same asset collection.
inline constexpr std::uint64_t SMAA_SHADER_HANDLE = 12247928498010601081ull;
inline constexpr std::uint64_t SMAA_AREA_LUT_TEXTURE_HANDLE = 15283551734567401670ull;
inline constexpr std::uint64_t SMAA_SEARCH_LUT_TEXTURE_HANDLE = 3187314362190283210ull;
extern const std::string_view SMAA_WGSL;
quorvel_asset::AssetId<quorvel_image::image::Image> smaa_area_lut_id();
quorvel_asset::AssetId<quorvel_image::image::Image> smaa_search_lut_id();
// The two embedded tables as render-world images; stops the program with "Failed to load SMAA
// area LUT: ..." (or search) when one does not decode.
quorvel_image::image::Image load_smaa_area_lut();
quorvel_image::image::Image load_smaa_search_lut();

// The stencil format of the first two passes: `Stencil8`, or a combined depth-stencil format
// where the device cannot render to it; none when it has neither.
std::optional<gpu::TextureFormat> smaa_stencil_format(const quorvel_ecs::World& render_world);
inline constexpr std::string_view SMAA_NOT_LOADED_WARNING =
    "SmaaPlugin not loaded. GPU lacks support: TextureFormat::Stencil8 as a render attachment.";

// What is needed to describe the edge pipeline for a preset. The preset is the whole key, because
// the stencil format and quad_swap are settled once for the device in SmaaPlugin::finish.
struct SmaaEdgeDetectionPipeline {
  using Key = SmaaPreset;
  BindGroupLayout postprocess_bind_group_layout;
  BindGroupLayout edge_detection_bind_group_layout;
  // Replaced by the result of smaa_stencil_format. It also decides the format of the stencil
  // texture, so this and the weight pipeline's field must hold the same value.
  gpu::TextureFormat stencil_format = gpu::TextureFormat::Stencil8;
  // Where the device offers quad operations, partners swap their lumas.
  bool quad_swap = false;
  RenderPipelineDescriptor specialize(const SmaaPreset& preset) const;
};
struct SmaaBlendingWeightCalculationPipeline {
  using Key = SmaaPreset;
  BindGroupLayout postprocess_bind_group_layout;
  BindGroupLayout blending_weight_calculation_bind_group_layout;
  gpu::TextureFormat stencil_format = gpu::TextureFormat::Stencil8;
  RenderPipelineDescriptor specialize(const SmaaPreset& preset) const;
};
// The output format is part of the key because HDR and non-HDR views can be drawn in the same
// frame, and a pipeline is tied to one target format.
struct SmaaNeighborhoodBlendingPipelineKey {
  gpu::TextureFormat texture_format = gpu::TextureFormat::Rgba8UnormSrgb;
  SmaaPreset preset = SmaaPreset::High;
  bool operator==(const SmaaNeighborhoodBlendingPipelineKey&) const = default;
  // The preset is at most 3 and stays within the low 8 bits, so it cannot run into the format:
  // format value 5 with Ultra gives 5 * 256 + 3 = 1283. A field added to the key would join the
  // comparison by itself but has to be added here by hand.
  std::size_t hash() const { return std::size_t(texture_format) << 8 | std::size_t(preset); }
};
struct SmaaNeighborhoodBlendingPipeline {
  using Key = SmaaNeighborhoodBlendingPipelineKey;
  BindGroupLayout postprocess_bind_group_layout;
  BindGroupLayout neighborhood_blending_bind_group_layout;
  RenderPipelineDescriptor specialize(const SmaaNeighborhoodBlendingPipelineKey& key) const;
};

// Its presence in the render world also marks that setup was done: SmaaPlugin::finish returns
// early when it finds this resource.
struct SmaaPipelines {
  SmaaEdgeDetectionPipeline edge_detection;
  SmaaBlendingWeightCalculationPipeline blending_weight_calculation;
  SmaaNeighborhoodBlendingPipeline neighborhood_blending;

  // The format must be one the device can render to, as returned by smaa_stencil_format. It is
  // handed to both the edge and the weight pipeline.
  static SmaaPipelines create(const quorvel_render::renderer::RenderDevice& device, gpu::TextureFormat stencil_format,
                              bool quad_swap = false);
};

// One collection per pass, because each pass has its own pipeline type and the third has a
// different key. It starts out empty and is filled through prepare_smaa_pipelines.
struct SmaaSpecializedRenderPipelines {
  quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<SmaaEdgeDetectionPipeline>
      edge_detection;
  quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<
      SmaaBlendingWeightCalculationPipeline>
      blending_weight_calculation;
  quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<SmaaNeighborhoodBlendingPipeline>
      neighborhood_blending;
};

// Ids to be looked up in the pipeline cache when the passes are recorded. The lookup can come back
// empty, so they must not be taken as proof of a usable pipeline.
struct ViewSmaaPipelines {
  CachedRenderPipelineId edge_detection_pipeline_id;
  CachedRenderPipelineId blending_weight_calculation_pipeline_id;
  CachedRenderPipelineId neighborhood_blending_pipeline_id;
};

// The intermediate targets of one view. The edge texture is written by the first pass and sampled
// by the second, the stencil is shared by those two, and the blend texture carries weights from
// the second to the third.
struct SmaaTextures {
  quorvel_render::texture::texture_cache::CachedTexture edge_detection_color_texture;
  quorvel_render::texture::texture_cache::CachedTexture edge_detection_stencil_texture;
  quorvel_render::texture::texture_cache::CachedTexture blend_texture;
};

// The shader's `SmaaInfo`: (1 / width, 1 / height, width, height) of the textures the passes
// read and write.
struct SmaaInfo {
  // SmaaInfoUniformBuffer::push copies sizeof(SmaaInfo) bytes starting at this array, so it has to
  // remain the only member. The 16 bytes match a four-component float vector in the shader.
  float rt_metrics[4] = {0, 0, 0, 0};
};
SmaaInfo smaa_info(std::uint32_t width, std::uint32_t height);

// Every view's `SmaaInfo` at 256-byte steps in one buffer.
struct SmaaInfoUniformBuffer {
  // WebGPU's default limit requires dynamic uniform offsets to be multiples of 256, although a
  // value takes just 16 bytes.
  static constexpr std::uint64_t ALIGNMENT = 256;
  std::vector<std::byte> staging;
  // Where the next value goes, not the number of bytes staged: after one push it is 256 while
  // staging holds 16 bytes.
  std::uint64_t offset = 0;
  // Empty until write_buffer first runs with something staged. SmaaNode::run treats an empty
  // buffer as a fatal error.
  std::optional<quorvel_render::render_resource::Buffer> buffer;
  bool changed = false;

  // Starts a new frame's values. The GPU buffer is kept for reuse, and offsets returned earlier no
  // longer refer to staged data.
  void clear() {
    staging.clear();
    offset = 0;
  }
  // Stages the value at the current offset and returns that offset.
  std::uint32_t push(const SmaaInfo& info);
  void write_buffer(const quorvel_render::renderer::RenderDevice& device,
                    const quorvel_render::renderer::RenderQueue& queue);
};

// The byte offset returned by push, passed as the dynamic offset when group 0 is bound. It is not
// an index: the third view pushed has 512, not 2.
struct SmaaInfoUniformOffset {
  std::uint32_t offset = 0;
};

// Group 1 of each pass. They hold views of this view's textures, so they have to be made again
// when SmaaTextures is replaced, for example after a resize.
struct SmaaBindGroups {
  BindGroup edge_detection_bind_group;
  BindGroup blending_weight_calculation_bind_group;
  BindGroup neighborhood_blending_bind_group;
};

using SmaaPipelineViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&, const Smaa&>>;
void prepare_smaa_pipelines(quorvel_ecs::Commands commands,
                            quorvel_ecs::Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                            quorvel_ecs::ResMut<SmaaSpecializedRenderPipelines> specialized,
                            quorvel_ecs::Res<SmaaPipelines> pipelines, SmaaPipelineViewQuery views);

using SmaaTextureViewQuery =
    quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&>,
                       std::tuple<quorvel_ecs::query::filter::With<quorvel_render::view::extracted_view::ExtractedView>,
                                  quorvel_ecs::query::filter::With<Smaa>>>;
// The queries of this system and the next differ on purpose: a camera is required here, since the
// textures need its target size, but is optional for the uniforms, which can fall back to the
// viewport.
void prepare_smaa_textures(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                           quorvel_ecs::ResMut<quorvel_render::texture::texture_cache::TextureCache> texture_cache,
                           quorvel_ecs::Res<SmaaPipelines> pipelines, SmaaTextureViewQuery views);

using SmaaUniformViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
               quorvel_ecs::query::fetch::Option<const quorvel_render::camera::ExtractedCamera&>>,
    quorvel_ecs::query::filter::With<Smaa>>;
void prepare_smaa_uniforms(quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
                           quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue, SmaaUniformViewQuery views,
                           quorvel_ecs::ResMut<SmaaInfoUniformBuffer> buffer);

using SmaaBindGroupViewQuery = quorvel_ecs::Query<
    std::tuple<quorvel_ecs::Entity, const SmaaTextures&>,
    std::tuple<quorvel_ecs::query::filter::With<quorvel_render::view::extracted_view::ExtractedView>,
               quorvel_ecs::query::filter::With<Smaa>>>;
// Its query asks for SmaaTextures, so a view that was never given textures is passed over without
// a check in the body.
void prepare_smaa_bind_groups(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<SmaaPipelines> pipelines,
    quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>> images,
    SmaaBindGroupViewQuery views);

// The query lists all five per-view inputs as required. A view lacking one of them, such as its
// bind groups while the lookup tables are still loading, does not match, so run needs no test for
// absent components.
struct SmaaNode {
  using ViewQuery = std::tuple<const quorvel_render::view::view_target::ViewTarget&, const ViewSmaaPipelines&,
                               const SmaaInfoUniformOffset&, const SmaaTextures&, const SmaaBindGroups&>;
  // Const, and the world is read-only here: per-frame data has to be finished by the prepare
  // systems before the graph runs.
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::RenderGraphContext& graph,
                                               quorvel_render::renderer::RenderContext& render_context,
                                               quorvel_render::render_graph::ViewQueryItem<SmaaNode> view,
                                               const quorvel_ecs::World& world) const;
};

// The shader, the two tables, extraction and, on a device that can render the stencil, the
// per-view systems; the node and its edges are in both camera graphs either way.
class SmaaPlugin final : public quorvel_app::PluginBase<SmaaPlugin> {
 public:
  // Runs before finish, which relies on the render sub-app but not on the resources initialized
  // here until its systems start to run.
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_core_pipeline::smaa

// Has to list the same names as the enum; reflection does not pick up an added preset by itself.
QUORVEL_REFLECT_ENUM(quorvel_core_pipeline::smaa::SmaaPreset, Low, Medium, High, Ultra);
QUORVEL_REFLECT(quorvel_core_pipeline::smaa::Smaa, preset);
QUORVEL_REFLECT_DEFAULT(quorvel_core_pipeline::smaa::Smaa);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaPipelines);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaSpecializedRenderPipelines);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::ViewSmaaPipelines);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaTextures);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaInfoUniformBuffer);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaInfoUniformOffset);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaBindGroups);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaNode);
QUORVEL_TYPE(quorvel_core_pipeline::smaa::SmaaPlugin);
QUORVEL_SYSTEM(quorvel_core_pipeline::smaa::prepare_smaa_pipelines);
QUORVEL_SYSTEM(quorvel_core_pipeline::smaa::prepare_smaa_textures);
QUORVEL_SYSTEM(quorvel_core_pipeline::smaa::prepare_smaa_uniforms);
QUORVEL_SYSTEM(quorvel_core_pipeline::smaa::prepare_smaa_bind_groups);
