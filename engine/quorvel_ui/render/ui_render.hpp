#pragma once
// The render-world half of interface nodes: every camera's interface view, the frame's quads
// (backgrounds, images, borders, outlines, glyph runs) extracted into one list, one pipeline
// over "ui.wgsl", items queued per camera, vertices and batches by image, and the draw.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/query/filter.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/texture/gpu_image.hpp"
#include "quorvel_render/texture/image_binding.hpp"
#include "quorvel_render/view/uniforms.hpp"
#include "quorvel_sprite/render.hpp"
#include "quorvel_text/glyph.hpp"
#include "quorvel_text/text.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_ui/default_camera.hpp"
#include "quorvel_ui/experimental/ghost_hierarchy.hpp"
#include "quorvel_ui/render/components.hpp"
#include "quorvel_ui/render/render_pass.hpp"
#include "quorvel_ui/render/sparse_set.hpp"
#include "quorvel_ui/ui_node.hpp"
#include "quorvel_ui/widget/image.hpp"

namespace quorvel_ui::render {

using quorvel_asset::id::AssetId;
using quorvel_ecs::Commands;
using quorvel_ecs::Entity;
using quorvel_ecs::Local;
using quorvel_ecs::Option;
using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_image::image::Image;
using quorvel_math::Mat4;
using quorvel_math::Vec2;
using quorvel_render::extract_param::Extract;
using quorvel_render::render_phase::ViewSortedRenderPhases;
using quorvel_render::render_resource::BindGroup;
using quorvel_render::render_resource::BindGroupLayout;
using quorvel_render::sync_world::MainEntity;
using quorvel_sprite::sprite::BorderRect;
using quorvel_sprite::sprite::Rect;
using render_pass::DefaultCameraView;
using render_pass::TransparentUi;
using sparse_set::EntitySparseSet;
using ui_node::ResolvedBorderRadius;

extern const std::string_view UI_WGSL;
// 00000000-0000-0000-b496-eb71c2a0d7bf
inline constexpr std::uint64_t UI_SHADER_LOW = 0xb496eb71c2a0d7bfull;

// Rect fills the rounded box; Border draws only the ring inside the border widths.
enum class NodeType : std::uint8_t { Rect, Border };

struct ExtractedGlyph {
  Mat4 transform = Mat4::IDENTITY;
  Rect rect;  // atlas pixels
};

// A node quad (background, image, border, outline) or a run of glyph quads.
struct ExtractedUiItem {
  // KeptGlyphs: run `range_start` of the node's set in `KeptUiGlyphs`.
  enum class Kind : std::uint8_t { Node, Glyphs, KeptGlyphs };
  Kind kind = Kind::Node;
  // Node
  Mat4 transform = Mat4::IDENTITY;
  std::optional<Vec2> atlas_scaling;  // Glyphs: always set
  bool flip_x = false, flip_y = false;
  BorderRect border{};
  ResolvedBorderRadius border_radius{};
  NodeType node_type = NodeType::Rect;
  // Glyphs: the run in `ExtractedUiNodes::glyphs`
  std::uint32_t range_start = 0, range_end = 0;
};

// One quad of the frame, physical pixels of its camera.
struct ExtractedUiNode {
  std::uint32_t stack_index = 0;
  std::array<float, 4> color{1, 1, 1, 1};  // linear RGBA
  Rect rect;
  AssetId<Image> image;  // the default id: untextured
  std::optional<Rect> clip;
  Entity camera_entity;
  MainEntity main_entity;
  ExtractedUiItem item;
};

// A text node's glyphs kept in the render world from frame to frame, by main entity: extracted
// again only when the node's layout, transform, size, clip, camera or span colours change, and
// their vertices written to buffers of their own only then or when an atlas changes size, so
// an unchanged text costs a few steps a frame whatever its glyph count.
struct KeptUiGlyphSet {
  struct Run {
    std::uint32_t begin = 0, end = 0;  // of `glyphs`
    std::uint32_t color = 0;           // into `colors`
    AssetId<Image> image;
    Vec2 image_size{0, 0};                         // what its vertices were written for
    std::uint32_t index_start = 0, index_end = 0;  // into the set's indices
  };
  quorvel_math::Affine3A transform = quorvel_math::Affine3A::IDENTITY;
  Vec2 size{0, 0};
  std::optional<Rect> clip;
  Entity camera;
  std::vector<std::array<float, 4>> colors;  // linear, one per span and white
  std::vector<ExtractedGlyph> glyphs;
  std::vector<Run> runs;
  bool changed = true;
  std::uint64_t seen = 0;       // the extraction that last kept it
  std::uint64_t extracted = 0;  // and the one that last wrote its glyphs
  std::optional<quorvel_render::render_resource::Buffer> vertices, indices;
  std::size_t vertex_capacity = 0, index_capacity = 0;
};
struct KeptUiGlyphs {
  std::unordered_map<Entity, KeptUiGlyphSet, quorvel_ecs::entity::EntityHash> sets;
  std::uint64_t extraction = 0;
};

struct ExtractedUiNodes {
  EntitySparseSet<ExtractedUiNode> uinodes;
  std::vector<ExtractedGlyph> glyphs;
  void clear() {
    uinodes.clear();
    glyphs.clear();
  }
};

namespace shader_flags {
inline constexpr std::uint32_t TEXTURED = 1;
inline constexpr std::uint32_t RIGHT_VERTEX = 2;
inline constexpr std::uint32_t BOTTOM_VERTEX = 4;
inline constexpr std::uint32_t BORDER = 8;
}  // namespace shader_flags

struct UiVertex {
  std::array<float, 3> position;
  std::array<float, 2> uv;
  std::array<float, 4> color;
  std::uint32_t flags;
  std::array<float, 4> radius;  // top left, top right, bottom right, bottom left
  std::array<float, 4> border;  // left, top, right, bottom
  std::array<float, 2> size;
  std::array<float, 2> point;  // from the box's centre
};
static_assert(sizeof(UiVertex) == 88);

template <class T>
using GpuBufferVec = quorvel_sprite::render::GrowableGpuBuffer<T>;

struct UiMeta {
  GpuBufferVec<UiVertex> vertices{{}, std::nullopt, 0, gpu::BufferUsages::VERTEX};
  GpuBufferVec<std::uint32_t> indices{{}, std::nullopt, 0, gpu::BufferUsages::INDEX};
  std::optional<BindGroup> view_bind_group;
};

struct ImageNodeBindGroups {
  std::unordered_map<AssetId<Image>, BindGroup> values;
};

// On the entity of a batch's first item: its index range and the image it binds.
struct UiBatch {
  quorvel_render::render_phase::InstanceRange range;
  AssetId<Image> image;
  Entity camera;
  std::optional<Entity> kept;  // the kept glyph set whose buffers it draws from
};

struct UiPipelineKey {
  bool hdr = false;
  bool anti_alias = true;
  bool operator==(const UiPipelineKey&) const = default;
  std::size_t hash() const { return std::size_t(hdr) | std::size_t(anti_alias) << 1; }
};

struct UiPipeline {
  using Key = UiPipelineKey;
  BindGroupLayout view_layout;
  BindGroupLayout image_layout;
  // Its texture and sampler, which a node's image is checked against.
  std::array<gpu::BindGroupLayoutEntry, 2> image_entries{};
  static UiPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const UiPipelineKey& key) const;
};
using SpecializedUiPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<UiPipeline>;

// A vertex buffer layout from its formats alone: locations in order, offsets packed.
gpu::VertexBufferLayout vertex_layout_of(std::initializer_list<gpu::VertexFormat> formats);

// Ids of the interface's draw functions in `DrawFunctions<TransparentUi>`.
struct UiDrawFunction {
  quorvel_render::render_phase::DrawFunctionId id;
};

class DrawUiBatch final : public quorvel_render::render_phase::Draw<TransparentUi> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass, Entity view,
                                                const TransparentUi& item) const override;
};

// The alpha of a colour in whichever space it is stored.
float color_alpha(const quorvel_color::Color& color);
std::array<float, 4> linear_array(const quorvel_color::Color& color);

// The camera a node is drawn for: its target camera, else the default one; it must have a
// render entity, whose value is returned.
using RenderEntities = Query<const quorvel_render::sync_world::RenderEntity&>;
std::optional<Entity> node_camera(std::optional<Entity> default_camera, const ui_node::TargetCamera* target,
                                  const RenderEntities& render_entities);

// The orthographic view of a camera's interface: physical pixels, origin top left, y down.
quorvel_render::view::extracted_view::ExtractedView ui_camera_view(std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                                                   std::uint32_t h, bool hdr);

// The interface extraction steps, chained in this order.
class UiExtractSet final : public quorvel_ecs::schedule::set::SystemSetBase<UiExtractSet> {
 public:
  enum class Value : std::uint8_t {
    ExtractBoxShadows = 0,
    ExtractBackgrounds = 1,
    ExtractImages = 2,
    ExtractTextureSlice = 3,
    ExtractBorders = 4,
    ExtractText = 5,
  };
  constexpr explicit UiExtractSet(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const UiExtractSet& other) const { return value_ == other.value_; }
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool) const;

 private:
  Value value_;
};

// ---------------------------------------------------------------- shared by the features

// Corners top left, top right, bottom right, bottom left of a w x h box centred on `m`'s
// translation.
std::array<quorvel_math::Vec3, 4> quad_corners(const Mat4& m, float w, float h);
// Moves each corner along the axes into `clip` (none: no move); a NaN difference moves nothing.
std::array<Vec2, 4> clip_offsets(const std::array<quorvel_math::Vec3, 4>& corners, const std::optional<Rect>& clip);
// An unrotated quad clipped away or without extent; rotated quads are never culled.
bool clipped_away(const Mat4& m, float w, float h, const std::array<Vec2, 4>& offsets);
// Binds the whole view uniform buffer; each view picks its record by dynamic offset.
BindGroup create_view_bind_group(const quorvel_render::renderer::RenderDevice& device, const BindGroupLayout& layout,
                                 const quorvel_render::view::uniforms::ViewUniforms& uniforms, const char* label);
// Inserts `T` unless the world holds one.
template <class T>
void init_resource_once(quorvel_ecs::World& world) {
  if (!world.contains_resource<T>()) world.insert_resource(T{});
}
// The descriptor every interface pipeline shares: one vertex buffer, straight-alpha blending
// into rgba16float (HDR) or rgba8unorm-srgb, one sample, no depth.
quorvel_render::render_resource::pipeline::RenderPipelineDescriptor ui_pipeline_descriptor(
    const char* label, std::vector<BindGroupLayout> layouts, std::uint64_t shader_low,
    std::vector<quorvel_render::render_resource::pipeline::ShaderDefVal> defs, gpu::VertexBufferLayout vertices,
    bool hdr);
// The render device, or the world's missing-resource stop.
const quorvel_render::renderer::RenderDevice& require_render_device(const quorvel_ecs::World& render_world);
// The finish step of a feature: its pipeline resource `P`, unless the render world has one.
template <class P>
void init_pipeline_once(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  if (!rw.contains_resource<P>()) rw.insert_resource(P::from_world(rw));
}
// Appends `D` to the interface phase's draw functions and stores its id as `IdResource`.
[[noreturn]] void panic_missing_ui_draw_functions();
template <class IdResource, class D>
void add_ui_draw_function(quorvel_ecs::World& render_world) {
  auto* functions = render_world.get_resource<quorvel_render::render_phase::DrawFunctions<TransparentUi>>();
  if (!functions) panic_missing_ui_draw_functions();
  quorvel_render::render_phase::DrawFunctionId id;
  {
    auto lock = functions->write();
    id = functions->internal().add(std::make_unique<D>());
  }
  render_world.insert_resource(IdResource{id});
}
// The draw every interface feature shares: the view's uniform offset, the item's pipeline, the
// view bind group, then, when the item opens a batch (`batch`), its image bind group (for a
// feature that binds one: `image` set; a missing group skips) and one indexed draw.
struct UiBatchDraw {
  const std::optional<BindGroup>& view_bind_group;
  const std::optional<quorvel_render::render_resource::Buffer>& vertices;
  const std::optional<quorvel_render::render_resource::Buffer>& indices;
  const quorvel_render::render_phase::InstanceRange* batch = nullptr;
  std::optional<const BindGroup*> image;
};
quorvel_render::render_phase::DrawResult draw_ui_batch(const quorvel_ecs::World& world,
                                                       quorvel_render::render_phase::TrackedRenderPass& pass,
                                                       Entity view, const TransparentUi& item, const UiBatchDraw& draw);

// ---------------------------------------------------------------- systems

struct LiveCameras {
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> entities;
};
using UiCameras =
    Query<std::tuple<const quorvel_render::sync_world::RenderEntity&, const quorvel_render::camera::Camera&,
                     Option<const UiAntiAlias&>, Option<const UiBoxShadowSamples&>>,
          quorvel_ecs::Or<quorvel_ecs::With<quorvel_core_pipeline::core_2d::Camera2d>,
                          quorvel_ecs::With<quorvel_core_pipeline::core_3d::Camera3d>>>;
void extract_default_ui_camera_view(Commands commands, ResMut<ViewSortedRenderPhases<TransparentUi>> phases,
                                    Extract<UiCameras> cameras, Local<LiveCameras> live);

using GlobalTransform = quorvel_transform::components::global_transform::GlobalTransform;
using ViewVisibility = quorvel_render::view::visibility::ViewVisibility;

using BackgroundNodes = Query<std::tuple<Entity, const ui_node::ComputedNode&, const GlobalTransform&,
                                         const ViewVisibility&, Option<const ui_node::CalculatedClip&>,
                                         Option<const ui_node::TargetCamera&>, const ui_node::BackgroundColor&>>;
void extract_uinode_background_colors(Commands commands, ResMut<ExtractedUiNodes> extracted,
                                      Extract<DefaultUiCamera> default_camera, Extract<BackgroundNodes> nodes,
                                      Extract<RenderEntities> render_entities);

using ImageNodes =
    Query<std::tuple<Entity, const ui_node::ComputedNode&, const GlobalTransform&, const ViewVisibility&,
                     Option<const ui_node::CalculatedClip&>, Option<const ui_node::TargetCamera&>, const ImageNode&>>;
using AtlasLayouts = quorvel_asset::Assets<quorvel_sprite::sprite::TextureAtlasLayout>;
// The atlas cell in image pixels, corners ordered; none without a layout or past its cells.
std::optional<Rect> atlas_rect_of(const std::optional<quorvel_sprite::sprite::TextureAtlas>& atlas,
                                  const AtlasLayouts& layouts);
void extract_uinode_images(Commands commands, ResMut<ExtractedUiNodes> extracted, Extract<Res<AtlasLayouts>> layouts,
                           Extract<DefaultUiCamera> default_camera, Extract<ImageNodes> nodes,
                           Extract<RenderEntities> render_entities);

using BorderNodes = Query<
    std::tuple<Entity, const ui_node::Node&, const ui_node::ComputedNode&, const GlobalTransform&,
               const ViewVisibility&, Option<const ui_node::CalculatedClip&>, Option<const ui_node::TargetCamera&>,
               Option<const ui_node::BorderColor&>, Option<const ui_node::Outline&>>,
    quorvel_ecs::Or<quorvel_ecs::With<ui_node::BorderColor>, quorvel_ecs::With<ui_node::Outline>>>;
using Clips = Query<const ui_node::CalculatedClip&>;
void extract_uinode_borders(Commands commands, ResMut<ExtractedUiNodes> extracted,
                            Extract<DefaultUiCamera> default_camera, Extract<BorderNodes> nodes, Extract<Clips> clips,
                            Extract<RenderEntities> render_entities, Extract<UiChildren> ui_children);

using TextNodes = Query<
    std::tuple<Entity, const ui_node::ComputedNode&, const GlobalTransform&, const ViewVisibility&,
               Option<const ui_node::CalculatedClip&>, Option<const ui_node::TargetCamera&>,
               const quorvel_text::text::ComputedTextBlock&, quorvel_ecs::Ref<quorvel_text::pipeline::TextLayoutInfo>>>;
using TextColors = Query<const quorvel_text::text::TextColor&>;
void extract_text_sections(Commands commands, ResMut<ExtractedUiNodes> extracted, ResMut<KeptUiGlyphs> kept,
                           Extract<DefaultUiCamera> default_camera, Extract<Res<AtlasLayouts>> layouts,
                           Extract<TextNodes> nodes, Extract<TextColors> colors,
                           Extract<RenderEntities> render_entities);

using UiViews =
    Query<std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&, Option<const UiAntiAlias&>>>;
void queue_uinodes(Res<ExtractedUiNodes> extracted, Res<UiPipeline> pipeline, ResMut<SpecializedUiPipelines> pipelines,
                   ResMut<ViewSortedRenderPhases<TransparentUi>> phases, UiViews views,
                   Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                   Res<UiDrawFunction> draw_function);

struct PreviousBatchCount {
  std::size_t count = 0;
};
using GpuImages = quorvel_render::render_asset::RenderAssets<quorvel_render::texture::gpu_image::GpuImage>;
void prepare_uinodes(Commands commands, Res<quorvel_render::renderer::RenderDevice> device,
                     Res<quorvel_render::renderer::RenderQueue> queue, ResMut<UiMeta> meta,
                     ResMut<ExtractedUiNodes> extracted, ResMut<KeptUiGlyphs> kept,
                     Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms, Res<UiPipeline> pipeline,
                     ResMut<ImageNodeBindGroups> image_bind_groups, Res<GpuImages> images,
                     ResMut<ViewSortedRenderPhases<TransparentUi>> phases,
                     Res<quorvel_sprite::render::SpriteAssetEvents> events, Local<PreviousBatchCount> previous,
                     Local<quorvel_render::texture::image_binding::ReportedOnce> reported);

// Installs interface drawing: the shader, the render-world resources and systems, the
// interface sub-graph in the 2D and 3D camera graphs, then the texture-slice and box-shadow
// plugins. Without a render sub-application only the shader is stored.
void setup_ui_render_app(quorvel_app::App& app);
// The finish step: `UiPipeline` in the render world, unless one is there.
void finish_ui_render_app(quorvel_app::App& app);

}  // namespace quorvel_ui::render

// Group parameters read from the main world see its new archetypes like plain queries do.
template <>
struct quorvel_render::extract_param::detail::TupleRefresh<quorvel_ui::DefaultUiCamera>
    : TupleRefresh<std::tuple<quorvel_ui::ui_node::DefaultCameraCameras, quorvel_ui::ui_node::DefaultCameraMarked,
                              quorvel_ui::ui_node::DefaultCameraPrimaryWindows>> {};
template <>
struct quorvel_render::extract_param::detail::TupleRefresh<quorvel_ui::UiChildren>
    : TupleRefresh<std::tuple<quorvel_ui::experimental::ghost_hierarchy::NodeOrGhostQuery,
                              quorvel_ui::experimental::ghost_hierarchy::ChildrenRefQuery,
                              quorvel_ui::experimental::ghost_hierarchy::GhostQuery,
                              quorvel_ui::experimental::ghost_hierarchy::ParentQuery>> {};

QUORVEL_TYPE(quorvel_ui::render::UiExtractSet);
QUORVEL_TYPE(quorvel_ui::render::ExtractedUiNodes);
QUORVEL_TYPE(quorvel_ui::render::KeptUiGlyphs);
QUORVEL_TYPE(quorvel_ui::render::UiMeta);
QUORVEL_TYPE(quorvel_ui::render::ImageNodeBindGroups);
QUORVEL_TYPE(quorvel_ui::render::UiBatch);
QUORVEL_TYPE(quorvel_ui::render::UiPipeline);
QUORVEL_TYPE(quorvel_ui::render::UiDrawFunction);
QUORVEL_TYPE(quorvel_ui::render::DrawUiBatch);
QUORVEL_TYPE(quorvel_ui::render::LiveCameras);
QUORVEL_TYPE(quorvel_ui::render::PreviousBatchCount);
QUORVEL_TYPE_AS(quorvel_ui::render::SpecializedUiPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_ui::render::UiPipeline>");
QUORVEL_SYSTEM(quorvel_ui::render::extract_default_ui_camera_view);
QUORVEL_SYSTEM(quorvel_ui::render::extract_uinode_background_colors);
QUORVEL_SYSTEM(quorvel_ui::render::extract_uinode_images);
QUORVEL_SYSTEM(quorvel_ui::render::extract_uinode_borders);
QUORVEL_SYSTEM(quorvel_ui::render::extract_text_sections);
QUORVEL_SYSTEM(quorvel_ui::render::queue_uinodes);
QUORVEL_SYSTEM(quorvel_ui::render::prepare_uinodes);
