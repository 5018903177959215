#pragma once
// The render world's side of the GUI: each context's frame output extracted with its target,
// uploaded into per-target buffers and the font atlas texture, and drawn by `GuiPassNode` in
// the main graph after the camera driver, so the GUI covers every camera's frame. Colours are
// premultiplied and blended with (One, OneMinusSrcAlpha); on an sRGB target the shader turns
// them linear first, so an opaque colour is stored as given.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "gui/output.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gui/context.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_graph/label.hpp"
#include "quorvel_render/render_graph/node.hpp"
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/view.hpp"
#include "quorvel_render/view/window.hpp"

namespace quorvel_gui::render {

using quorvel_ecs::Entity;
using quorvel_render::camera::manual_texture_view::ManualTextureViewHandle;
using quorvel_render::render_resource::pipeline::CachedRenderPipelineId;

inline constexpr std::uint64_t GUI_SHADER_HANDLE = 9046311572861339531ull;
extern const std::string_view GUI_WGSL;

// Where a context's output goes: a window (by main-world entity), an image, a texture view.
using GuiTarget =
    std::variant<Entity, quorvel_asset::id::AssetId<quorvel_image::image::Image>, ManualTextureViewHandle>;

struct ExtractedGuiFrame {
  GuiTarget target;
  gui::FrameOutput output;
  // The atlas, only when its version differs from the one uploaded for this context.
  std::optional<gui::FontAtlas> atlas;
  bool seen = false;
};

// By main-world entity; entries are reused from frame to frame so their buffers keep capacity.
struct ExtractedGuiFrames {
  quorvel_ecs::entity::EntityHashMap<ExtractedGuiFrame> frames;
};

struct GuiPipelineKey {
  gpu::TextureFormat target_format = gpu::TextureFormat::Rgba8UnormSrgb;
  bool operator==(const GuiPipelineKey&) const = default;
  std::size_t hash() const { return std::size_t(target_format); }
};

// The layouts and sampler every GUI draw shares; one pipeline per target format.
struct GuiPipeline {
  using Key = GuiPipelineKey;
  quorvel_render::render_resource::BindGroupLayout transform_layout;
  quorvel_render::render_resource::BindGroupLayout texture_layout;
  quorvel_render::render_resource::Sampler sampler;

  static GuiPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const GuiPipelineKey& key) const;
};

using SpecializedGuiPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<GuiPipeline>;

// One recorded draw: its scissor in target pixels and its slice of the buffers.
struct GuiDraw {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  std::int32_t base_vertex = 0;
  gui::TextureId texture = gui::kFontTexture;
};

// The scissor of a clip rectangle in target pixels, clamped to the target; nothing when empty.
std::optional<std::array<std::uint32_t, 4>> scissor_rect(const gui::ClipRect& clip, const gui::FrameOutput& frame,
                                                         std::uint32_t target_width, std::uint32_t target_height);

// One context's GPU side, kept across frames.
struct PreparedGuiTarget {
  GuiTarget target;
  std::optional<CachedRenderPipelineId> pipeline;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  quorvel_render::render_resource::Buffer vertices, indices, transform;
  quorvel_render::render_resource::BindGroup transform_bind_group;
  quorvel_render::render_resource::Texture atlas;
  quorvel_render::render_resource::BindGroup atlas_bind_group;
  std::optional<std::uint64_t> atlas_version;
  std::vector<GuiDraw> draws;
};

struct GuiRenderTargets {
  quorvel_ecs::entity::EntityHashMap<PreparedGuiTarget> targets;
};

using GuiExtractQuery = quorvel_ecs::Query<
    std::tuple<Entity, const GuiContext&, quorvel_ecs::query::fetch::Option<const GuiRenderToImage&>>>;

void extract_gui_frames(quorvel_ecs::ResMut<ExtractedGuiFrames> extracted, quorvel_ecs::Res<GuiRenderTargets> prepared,
                        quorvel_render::extract_param::Extract<GuiExtractQuery> contexts);

// Uploads each extracted frame (and a changed atlas) and readies its pipeline, waiting for it
// the first time a target format is seen.
void prepare_gui(
    quorvel_ecs::ResMut<ExtractedGuiFrames> extracted, quorvel_ecs::ResMut<GuiRenderTargets> targets,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::renderer::RenderQueue> queue,
    quorvel_ecs::ResMut<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
    quorvel_ecs::ResMut<SpecializedGuiPipelines> pipelines, quorvel_ecs::Res<GuiPipeline> gui_pipeline,
    quorvel_ecs::Res<quorvel_render::view::window::ExtractedWindows> windows,
    std::optional<quorvel_ecs::Res<quorvel_render::camera::manual_texture_view::ManualTextureViews>> views,
    std::optional<
        quorvel_ecs::Res<quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>>>
        images,
    std::optional<quorvel_ecs::Res<quorvel_render::view::ViewTargetAttachments>> attachments);

// The view, format and size a target draws to this frame.
struct ResolvedTarget {
  const quorvel_render::render_resource::TextureView* view = nullptr;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t width = 0, height = 0;
};

// The per-target steps of the three systems above, callable on their own.
void extract_frame(const gui::Context& ctx, const PreparedGuiTarget* prepared, ExtractedGuiFrame& frame);
// Uploads the frame (and its atlas), readies the pipeline for the target's format and lists
// the draws; lists none when the target has no view this frame.
void prepare_target(const quorvel_render::renderer::RenderDevice& device,
                    const quorvel_render::renderer::RenderQueue& queue,
                    quorvel_render::render_resource::pipeline_cache::PipelineCache& cache,
                    SpecializedGuiPipelines& pipelines, const GuiPipeline& gui_pipeline, ExtractedGuiFrame& frame,
                    const std::optional<ResolvedTarget>& resolved, PreparedGuiTarget& target,
                    std::vector<std::byte>& scratch);
// The target's commands through a tracked pass; each command binds its texture, and the pass
// drops the binds that repeat the one in effect.
void draw_target(const PreparedGuiTarget& target, const ResolvedTarget& resolved,
                 const quorvel_render::render_resource::RenderPipeline& pipeline,
                 quorvel_render::render_phase::TrackedRenderPass& pass);
// One render pass over the target's view, loading what is there.
void record_target(const PreparedGuiTarget& target, const ResolvedTarget& resolved,
                   const quorvel_render::render_resource::RenderPipeline& pipeline, gpu::CommandEncoder& encoder,
                   const gpu::Limits& limits);

struct GuiPassLabel final : quorvel_render::render_graph::RenderLabelBase<GuiPassLabel> {};

// Draws every prepared target onto its window surface, image or texture view, loading what
// the cameras drew.
class GuiPassNode final : public quorvel_render::render_graph::RenderGraphNodeBase<GuiPassNode> {
 public:
  GuiPassNode() = default;
  GuiPassNode(GuiPassNode&&) noexcept {}
  quorvel_render::render_graph::NodeResult run(quorvel_render::render_graph::node::RenderGraphContext& graph,
                                               quorvel_render::render_graph::node::RenderContext& render_context,
                                               const quorvel_ecs::World& world) override;
};

// A target whose final image goes elsewhere this frame (a screenshot's capture texture) draws
// there, after the cameras, so the capture holds the GUI too.
std::optional<ResolvedTarget> resolve_target(
    const GuiTarget& target, const quorvel_render::view::ViewTargetAttachments* attachments,
    const quorvel_render::view::window::ExtractedWindows& windows,
    const quorvel_render::camera::manual_texture_view::ManualTextureViews* views,
    const quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>* images);

}  // namespace quorvel_gui::render

QUORVEL_TYPE_AS(quorvel_gui::render::ExtractedGuiFrames, "quorvel_gui::render::ExtractedGuiFrames");
QUORVEL_TYPE_AS(quorvel_gui::render::GuiPipeline, "quorvel_gui::render::GuiPipeline");
QUORVEL_TYPE_AS(quorvel_gui::render::SpecializedGuiPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_gui::render::GuiPipeline>");
QUORVEL_TYPE_AS(quorvel_gui::render::GuiRenderTargets, "quorvel_gui::render::GuiRenderTargets");
QUORVEL_TYPE_AS(quorvel_gui::render::GuiPassLabel, "quorvel_gui::render::GuiPassLabel");
QUORVEL_TYPE_AS(quorvel_gui::render::GuiPassNode, "quorvel_gui::render::GuiPassNode");
QUORVEL_SYSTEM(quorvel_gui::render::extract_gui_frames);
QUORVEL_SYSTEM(quorvel_gui::render::prepare_gui);
