/*
 * Declares the data and systems that carry sliced and tiled nodes from the UI tree to a draw call.
 * Node data becomes an ExtractedUiTextureSlice, then four UiSliceVertex entries, and runs of
 * slices become a UiTextureSlicerBatch that the draw command reads. The systems have to run in the
 * order extract, queue, prepare. Vertex and index buffers are refilled by preparation, while image
 * bind groups and specialized pipelines are kept between frames.
 */
#pragma once
// Sliced and tiled image nodes: one quad per node whose fragment shader maps each point onto
// the image's corner, side and centre bands, keeping corners and stretching or repeating the
// rest. Consecutive slices of one image (or of the default image) share a draw.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "quorvel_app/plugin.hpp"
#include "quorvel_ui/render/ui_render.hpp"

namespace quorvel_ui::render::ui_texture_slice_pipeline {

// The WGSL source that the plugin registers under the id made from the constant below; specialize
// refers to the shader by that same constant.
extern const std::string_view UI_TEXTURE_SLICE_WGSL;
// 00000000-0000-0000-9ad3-198799c572dc
inline constexpr std::uint64_t UI_TEXTURE_SLICE_SHADER_LOW = 0x9ad3198799c572dcull;

class UiTextureSlicerPlugin final : public quorvel_app::PluginBase<UiTextureSlicerPlugin> {
 public:
  // Registers the shader, the resources and the systems; the pipeline itself is left to finish,
  // which needs the render device.
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// A copy of everything preparation needs from one node, so that the later steps do not go back to
// the main world.
struct ExtractedUiTextureSlice {
  // Places the quad; preparation combines it with the size of rect to get the four corners.
  Mat4 transform = Mat4::IDENTITY;
  Rect rect;  // (0, 0) to the node's size, physical pixels
  std::array<float, 4> color{1, 1, 1, 1};
  // The camera whose view the slice is queued for. A change of camera also ends a batch.
  Entity camera_entity;
  MainEntity main_entity;
  std::uint32_t stack_index = 0;
  // Multiplies physical pixels to give logical ones, the unit in which the slicing arithmetic
  // takes the node's size.
  float inverse_scale_factor = 1.0f;
  AssetId<Image> image;
  widget::image::NodeImageMode image_mode;  // Sliced or Tiled
  std::optional<Rect> atlas_rect;           // image pixels; none: the whole image
  // When present, preparation moves the quad's corners to fit it, or drops the quad if nothing is
  // left.
  std::optional<Rect> clip;
  // Applied by exchanging the ends of the atlas fractions, not by moving vertices.
  bool flip_x = false, flip_y = false;
};

// Keyed by the render entity spawned for each record. Extraction adds entries and preparation
// clears them all, including when it returns early.
struct ExtractedUiTextureSlices {
  EntitySparseSet<ExtractedUiTextureSlice> slices;
};

// The fields must stay in step with the format list in UiTextureSlicePipeline::specialize.
struct UiSliceVertex {
  std::array<float, 3> position;
  std::array<float, 2> uv;
  std::array<float, 4> color;
  std::array<float, 4> slices;  // image dividing lines: left, top, right, bottom
  std::array<float, 4> border;  // node dividing lines
  std::array<float, 4> repeat;  // sides across, sides down, centre across, centre down
  std::array<float, 4> atlas;   // the region in texture coordinates
};
// 3 + 2 + 5 * 4 = 25 floats of 4 bytes make 100, so the struct has no padding and matches the
// tightly listed vertex formats.
static_assert(sizeof(UiSliceVertex) == 100);

// One pair of buffers serves all views; each batch picks out its part through its index range.
struct UiTextureSliceMeta {
  GpuBufferVec<UiSliceVertex> vertices{{}, std::nullopt, 0, gpu::BufferUsages::VERTEX};
  GpuBufferVec<std::uint32_t> indices{{}, std::nullopt, 0, gpu::BufferUsages::INDEX};
  // Empty until preparation first finds a view uniform buffer, and rebuilt on each later run that
  // finds one.
  std::optional<BindGroup> view_bind_group;
};

// Kept between frames, with one bind group per image. Preparation drops an entry when its image is
// modified or removed and makes it again at the next use.
struct UiTextureSliceImageBindGroups {
  std::unordered_map<AssetId<Image>, BindGroup> bind_groups;
};

// Inserted on the render entity of the slice that started the batch, where the draw command looks
// for it.
struct UiTextureSlicerBatch {
  // Counted in indices, six per quad: a second batch after two quads starts at 12.
  quorvel_render::render_phase::InstanceRange range;
  // The key for finding the bind group at draw time; the batch does not hold the bind group
  // itself.
  AssetId<Image> image;
  Entity camera;
};

// Whether the view is HDR is all that varies, so at most two pipelines are specialized.
struct UiTextureSlicePipelineKey {
  bool hdr = false;
  bool operator==(const UiTextureSlicePipelineKey&) const = default;
  // Must agree with operator==: a new field that affects equality should be mixed in here too, or
  // its values will all collide.
  std::size_t hash() const { return std::size_t(hdr); }
};

// Holds the layouts shared by every variant, which specialize combines with the key.
struct UiTextureSlicePipeline {
  using Key = UiTextureSlicePipelineKey;
  BindGroupLayout view_bind_group_layout;
  BindGroupLayout image_bind_group_layout;
  // Its texture and sampler, which a node's image is checked against.
  std::array<gpu::BindGroupLayoutEntry, 2> image_entries{};
  // Requires a render device in the given world.
  static UiTextureSlicePipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(
      const UiTextureSlicePipelineKey& key) const;
};
using SpecializedUiTextureSlicePipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<UiTextureSlicePipeline>;

// Written into each queued item, so that the phase knows to draw it with
// UiTextureSliceDrawCommands.
struct UiTextureSliceDrawFunction {
  quorvel_render::render_phase::DrawFunctionId id;
};

class UiTextureSliceDrawCommands final : public quorvel_render::render_phase::Draw<TransparentUi> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass, Entity view,
                                                const TransparentUi& item) const override;
};

// The first two arrays hold dividing lines as fractions in the order left, top, right, bottom, of
// the region and of the node; the third holds repeat counts in the order given for
// UiSliceVertex::repeat. They are copied unchanged into the vertices.
struct SliceParameters {
  std::array<float, 4> texture_slices;
  std::array<float, 4> target_slices;
  std::array<float, 4> repeat;
};
// `region`: the image region's size in pixels; `target`: the node's size in logical pixels.
SliceParameters texture_slice_parameters(Vec2 region, Vec2 target, const widget::image::NodeImageMode& mode);
// The region's size and its corners as fractions of the bound image (flips exchange them).
std::pair<Vec2, std::array<float, 4>> atlas_vector(const ExtractedUiTextureSlice& slice, Vec2 image_size);

using SliceNodes =
    Query<std::tuple<Entity, const ui_node::ComputedNode&, const GlobalTransform&, const ViewVisibility&,
                     Option<const ui_node::CalculatedClip&>, Option<const ui_node::TargetCamera&>, const ImageNode&>>;
// Runs in the extract schedule and only adds records; it relies on preparation having cleared the
// previous frame's.
void extract_ui_texture_slices(Commands commands, ResMut<ExtractedUiTextureSlices> extracted,
                               Extract<DefaultUiCamera> default_camera, Extract<Res<AtlasLayouts>> layouts,
                               Extract<SliceNodes> nodes, Extract<RenderEntities> render_entities);

using SliceViews = Query<std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&>>;
// Adds one item per record whose camera has a view and a phase; it leaves the records in place for
// preparation.
void queue_ui_slices(ResMut<ExtractedUiTextureSlices> extracted, Res<UiTextureSlicePipeline> pipeline,
                     ResMut<SpecializedUiTextureSlicePipelines> pipelines,
                     ResMut<ViewSortedRenderPhases<TransparentUi>> phases, SliceViews views,
                     Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                     Res<UiTextureSliceDrawFunction> draw_function);

// The two Local parameters persist between runs: one holds the last batch count, used to reserve
// space, and the other tracks the image mismatches that have been reported.
void prepare_ui_slices(Commands commands, Res<quorvel_render::renderer::RenderDevice> device,
                       Res<quorvel_render::renderer::RenderQueue> queue, ResMut<UiTextureSliceMeta> meta,
                       ResMut<ExtractedUiTextureSlices> extracted,
                       Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms,
                       Res<UiTextureSlicePipeline> pipeline, ResMut<UiTextureSliceImageBindGroups> image_bind_groups,
                       Res<GpuImages> images, ResMut<ViewSortedRenderPhases<TransparentUi>> phases,
                       Res<quorvel_sprite::render::SpriteAssetEvents> events, Local<PreviousBatchCount> previous,
                       Local<quorvel_render::texture::image_binding::ReportedOnce> reported);

}  // namespace quorvel_ui::render::ui_texture_slice_pipeline

QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSlicerPlugin);
QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::ExtractedUiTextureSlices);
QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSliceMeta);
QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSliceImageBindGroups);
QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSlicerBatch);
QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSlicePipeline);
QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSliceDrawFunction);
QUORVEL_TYPE(quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSliceDrawCommands);
// The name is given as a string that spells out the template behind the alias, so it has to be
// edited by hand if either type is renamed or moved.
QUORVEL_TYPE_AS(quorvel_ui::render::ui_texture_slice_pipeline::SpecializedUiTextureSlicePipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_ui::render::ui_texture_slice_pipeline::UiTextureSlicePipeline>");
QUORVEL_SYSTEM(quorvel_ui::render::ui_texture_slice_pipeline::extract_ui_texture_slices);
QUORVEL_SYSTEM(quorvel_ui::render::ui_texture_slice_pipeline::queue_ui_slices);
QUORVEL_SYSTEM(quorvel_ui::render::ui_texture_slice_pipeline::prepare_ui_slices);
