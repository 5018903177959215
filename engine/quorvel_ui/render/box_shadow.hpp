/*
 * Declares the shadow systems and the data they hand to one another. One temporary render entity
 * ties a shadow's pieces together: it is the key of the extracted record, the entity of the phase
 * item and the holder of the `UiShadowsBatch`. The vertex struct, the formats in
 * `BoxShadowPipeline::specialize` and the pushes in `prepare_shadows` describe the same layout and
 * have to change together.
 */
#pragma once
// Box shadows: each visible `BoxShadow` becomes one quad, 3 blur radii wider than its shadow
// rectangle on every side, drawn 0.1 below its node by a shader that integrates the blurred
// rounded box. Every shadow is one draw.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "quorvel_app/plugin.hpp"
#include "quorvel_ui/render/ui_render.hpp"

namespace quorvel_ui::render::box_shadow {

extern const std::string_view BOX_SHADOW_WGSL;
// 00000000-0000-0000-f5e2-151114ab3102
inline constexpr std::uint64_t BOX_SHADOW_SHADER_LOW = 0xf5e2151114ab3102ull;

// Set up in two steps: `build` registers the shader, resources and systems, and `finish` creates
// the pipeline. Without a render app, `build` stops after the shader.
class BoxShadowPlugin final : public quorvel_app::PluginBase<BoxShadowPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

// One shadow as `extract_shadows` leaves it, with lengths in physical pixels and spread already
// applied, so later steps need nothing more from the main world.
struct ExtractedBoxShadow {
  std::uint32_t stack_index = 0;
  Mat4 transform = Mat4::IDENTITY;  // the node's, moved by the offsets in its own frame
  // Linear colour, converted during extraction; shadows with an alpha of zero or less are not
  // recorded.
  std::array<float, 4> color{0, 0, 0, 1};
  std::array<float, 4> radius{0, 0, 0, 0};  // top left, top right, bottom left, bottom right
  Vec2 bounds{0, 0};                        // the drawn quad
  Vec2 size{0, 0};                          // the shadow rectangle
  // The camera's render world entity, used to find the view and its phase, whereas `main_entity`
  // is the node in the main world.
  Entity camera_entity;
  Entity main_entity;
  // May be negative, in which case `bounds` is smaller than `size`.
  float blur = 0.0f;
  // Empty when the node has no `CalculatedClip`.
  std::optional<Rect> clip;
};

struct ExtractedBoxShadows {
  // Keyed by the entity spawned for the shadow, not by the node. Filled by extraction and emptied
  // by `prepare_shadows` in the same frame.
  EntitySparseSet<ExtractedBoxShadow> shadows;
};

// The four corners of a quad differ only in `position` and `uvs`; the other fields repeat the
// shadow's values so that the shader has them at every corner.
struct BoxShadowVertex {
  std::array<float, 3> position;
  std::array<float, 2> uvs;
  std::array<float, 4> vertex_color;
  std::array<float, 2> size;
  std::array<float, 4> radius;  // top left, top right, bottom right, bottom left
  float blur;
  std::array<float, 2> bounds;
};
// 18 floats of 4 bytes without padding. A field added or removed here fails the build until this
// number is updated, a reminder to adapt the pipeline's vertex formats too.
static_assert(sizeof(BoxShadowVertex) == 72);

// One set of buffers for the shadows of all views, refilled whenever `prepare_shadows` has view
// uniforms to work with.
struct BoxShadowMeta {
  GpuBufferVec<BoxShadowVertex> vertices{{}, std::nullopt, 0, gpu::BufferUsages::VERTEX};
  GpuBufferVec<std::uint32_t> indices{{}, std::nullopt, 0, gpu::BufferUsages::INDEX};
  // Empty until the first preparation that finds a view uniform buffer.
  std::optional<BindGroup> view_bind_group;
};

// `range` counts indices, six per shadow, and not instances, despite the name of its type.
// `camera` is the render world entity.
struct UiShadowsBatch {
  quorvel_render::render_phase::InstanceRange range;
  Entity camera;
};

// Views that differ in either field need separate pipelines, since both feed into `specialize`.
struct BoxShadowPipelineKey {
  bool hdr = false;
  std::uint32_t shadow_samples = 4;
  bool operator==(const BoxShadowPipelineKey&) const = default;
  // The lowest bit holds `hdr` and the sample count sits above it: 4 samples with `hdr` give 9,
  // without it 8.
  std::size_t hash() const { return std::size_t(shadow_samples) << 1 | std::size_t(hdr); }
};

struct BoxShadowPipeline {
  using Key = BoxShadowPipelineKey;
  BindGroupLayout view_bind_group_layout;
  // The world passed in must already hold the render device.
  static BoxShadowPipeline from_world(quorvel_ecs::World& render_world);
  quorvel_render::render_resource::pipeline::RenderPipelineDescriptor specialize(const BoxShadowPipelineKey& key) const;
};
using SpecializedBoxShadowPipelines =
    quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<BoxShadowPipeline>;

struct BoxShadowDrawFunction {
  quorvel_render::render_phase::DrawFunctionId id;
};

// Keeps no state of its own; buffers and batch are fetched from the world at each draw.
class DrawBoxShadow final : public quorvel_render::render_phase::Draw<TransparentUi> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass, Entity view,
                                                const TransparentUi& item) const override;
};

// A length resolved to physical pixels: `Px` by the scale factor, percentages of `base`,
// viewport units of the camera's viewport.
float resolve_val(ui_node::Val v, float base, float scale_factor, Vec2 viewport);

using ShadowCameras = Query<std::tuple<Entity, const quorvel_render::camera::Camera&>>;
using ShadowCasters =
    Query<std::tuple<Entity, const ui_node::ComputedNode&, const GlobalTransform&, const ViewVisibility&,
                     const BoxShadow&, Option<const ui_node::CalculatedClip&>, Option<const ui_node::TargetCamera&>>>;
void extract_shadows(Commands commands, ResMut<ExtractedBoxShadows> extracted, Extract<DefaultUiCamera> default_camera,
                     Extract<ShadowCameras> cameras, Extract<ShadowCasters> casters,
                     Extract<RenderEntities> render_entities);

using ShadowViews = Query<
    std::tuple<Entity, const quorvel_render::view::extracted_view::ExtractedView&, Option<const UiBoxShadowSamples&>>>;
// Expects the records of this frame. A shadow whose camera has no extracted view or no phase gets
// no item.
void queue_shadows(ResMut<ExtractedBoxShadows> extracted, Res<BoxShadowPipeline> pipeline,
                   ResMut<SpecializedBoxShadowPipelines> pipelines,
                   ResMut<ViewSortedRenderPhases<TransparentUi>> phases, ShadowViews views,
                   Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache,
                   Res<BoxShadowDrawFunction> draw_function);

void prepare_shadows(Commands commands, Res<quorvel_render::renderer::RenderDevice> device,
                     Res<quorvel_render::renderer::RenderQueue> queue, ResMut<BoxShadowMeta> meta,
                     ResMut<ExtractedBoxShadows> extracted,
                     Res<quorvel_render::view::uniforms::ViewUniforms> view_uniforms, Res<BoxShadowPipeline> pipeline,
                     ResMut<ViewSortedRenderPhases<TransparentUi>> phases, Local<PreviousBatchCount> previous);

}  // namespace quorvel_ui::render::box_shadow

QUORVEL_TYPE(quorvel_ui::render::box_shadow::BoxShadowPlugin);
QUORVEL_TYPE(quorvel_ui::render::box_shadow::ExtractedBoxShadows);
QUORVEL_TYPE(quorvel_ui::render::box_shadow::BoxShadowMeta);
QUORVEL_TYPE(quorvel_ui::render::box_shadow::UiShadowsBatch);
QUORVEL_TYPE(quorvel_ui::render::box_shadow::BoxShadowPipeline);
QUORVEL_TYPE(quorvel_ui::render::box_shadow::BoxShadowDrawFunction);
QUORVEL_TYPE(quorvel_ui::render::box_shadow::DrawBoxShadow);
// An alias of a template instance, so its path is spelled out as a string, which has to be edited
// by hand if either type is renamed or moved.
QUORVEL_TYPE_AS(quorvel_ui::render::box_shadow::SpecializedBoxShadowPipelines,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_ui::render::box_shadow::BoxShadowPipeline>");
QUORVEL_SYSTEM(quorvel_ui::render::box_shadow::extract_shadows);
QUORVEL_SYSTEM(quorvel_ui::render::box_shadow::queue_shadows);
QUORVEL_SYSTEM(quorvel_ui::render::box_shadow::prepare_shadows);
