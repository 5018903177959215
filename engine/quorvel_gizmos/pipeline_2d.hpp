/*
 * Declares the keys, pipeline resources, draw functions, systems and plugin that put gizmo lines
 * into 2D views. A queue system builds a key from the view and the gizmo, and the matching
 * pipeline's `specialize` turns that key into a descriptor. The item it pushes carries an id from
 * `GizmoDrawFunctions2d`, which leads back to one of the two draw classes at render time. The keys
 * are hashed and compared, so each field that affects a pipeline has to take part in equality.
 */
#pragma once
// Gizmo lines in 2D views: segment and joint pipelines over the 2D view layout, their queue
// systems for the transparent 2D phase, and the two draw functions.
#include <cstdint>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/core_2d.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gizmos/render.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/view.hpp"

namespace quorvel_gizmos::pipeline_2d {

using quorvel_core_pipeline::core_2d::Transparent2d;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;

// Names the system set that holds the gizmo queue systems, with one value for each dimension, so
// that other systems can be ordered against the 2D or the 3D queueing.
class GizmoQueueSet final : public quorvel_ecs::schedule::set::SystemSetBase<GizmoQueueSet> {
 public:
  enum class Value : std::uint8_t { QueueLineGizmos2d = 0, QueueLineGizmos3d = 1 };
  constexpr explicit GizmoQueueSet(Value value) : value_(value) {}
  Value value() const { return value_; }
  bool operator==(const GizmoQueueSet& o) const { return value_ == o.value_; }
  // Hashes just the field that `==` compares, so equal sets hash alike.
  void hash_fields(quorvel_ecs::label::LabelHasher& hasher) const { hasher.write(static_cast<std::uint8_t>(value_)); }
  std::string debug_text(bool) const { return value_ == Value::QueueLineGizmos2d ? "QueueLineGizmos2d" : "QueueLineGizmos3d"; }

 private:
  Value value_;
};

// Bit 0 HDR, bits 29-31 log2 of the sample count.
inline std::uint32_t view_key_2d(bool hdr, std::uint32_t samples) {
  // `samples` must be a power of two, since only its trailing zeros are kept: 4 has two, so HDR
  // with 4 samples gives 1 | (2 << 29) = 0x40000001. A count of 6 would be read back as 2. Three
  // bits leave room for exponents up to 7.
  return (hdr ? 1u : 0u) | (std::uint32_t(std::countr_zero(samples)) << 29);
}

using render::gizmo_joint_vertex_layouts;
using render::gizmo_segment_vertex_layouts;

// What tells one segment pipeline from another. Gizmos and views that agree on all three fields
// can share a pipeline.
struct LineGizmoKey2d {
  std::uint32_t view_key = 0;
  bool strip = false;
  GizmoLineStyle line_style = GizmoLineStyle::Solid;
  bool operator==(const LineGizmoKey2d&) const = default;
  // `view_key_2d` uses bit 0 and bits 29 to 31, so the strip flag at bit 1 and the style from bit
  // 2 land in free bits. HDR, 4 samples and a solid strip give 0x40000001 ^ 2 = 0x40000003.
  std::size_t hash() const { return view_key ^ (std::size_t(strip) << 1) ^ (std::size_t(line_style) << 2); }
};
// Has no strip flag, because joints are queued for strips only, and no line style, because joints
// have a single fragment entry point.
struct LineJointGizmoKey2d {
  std::uint32_t view_key = 0;
  GizmoLineJoint joints{};
  bool operator==(const LineJointGizmoKey2d&) const = default;
  std::size_t hash() const {
    std::size_t h = view_key ^ (std::size_t(joints.kind) << 1);
    // The resolution is mixed in for `Round` alone, so keys of another kind that differ only there
    // hash alike. A round joint with resolution 4 flips 4 << 8 = 0x400.
    if (joints.kind == GizmoLineJoint::Kind::Round) h ^= std::size_t(joints.resolution) << 8;
    return h;
  }
};

// Holds the layouts that stay the same for all segment pipelines; the key adds the rest in
// `specialize`. `Key` is the name through which `line_plugin::queue_view` finds the key type.
struct LineGizmoPipeline {
  using Key = LineGizmoKey2d;
  // Used for group 0, where the draw functions bind the sprite view bind group, so it has to be
  // that group's layout.
  quorvel_render::render_resource::BindGroupLayout view_layout;
  quorvel_render::render_resource::BindGroupLayout uniform_layout;
  // Group 2 in the pulled form.
  std::optional<quorvel_render::render_resource::BindGroupLayout> pulled_layout;
  RenderPipelineDescriptor specialize(const LineGizmoKey2d& key) const;
};
// Same fields as `LineGizmoPipeline`, but a type of its own: resources are found by type, and so
// the two pipelines and their specialized sets stay separate.
struct LineJointGizmoPipeline {
  using Key = LineJointGizmoKey2d;
  quorvel_render::render_resource::BindGroupLayout view_layout;
  quorvel_render::render_resource::BindGroupLayout uniform_layout;
  // Group 2 in the pulled form.
  std::optional<quorvel_render::render_resource::BindGroupLayout> pulled_layout;
  RenderPipelineDescriptor specialize(const LineJointGizmoKey2d& key) const;
};

// The ids of the two draw functions in the transparent 2D phase.
struct GizmoDrawFunctions2d {
  // Both ids index the draw functions of `Transparent2d` and mean nothing in another phase.
  quorvel_render::render_phase::DrawFunctionId segments;
  quorvel_render::render_phase::DrawFunctionId joints;
};

// Keeps no state: what it binds comes from the world, the view and the item, so one instance
// serves all views and gizmos.
class DrawGizmoSegments2d final : public quorvel_render::render_phase::Draw<Transparent2d> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass,
                                                quorvel_ecs::Entity view, const Transparent2d& item) const override;
};
// Binds the same things as the segment draw and differs only in the final call, which draws the
// corners of a strip.
class DrawGizmoJoints2d final : public quorvel_render::render_phase::Draw<Transparent2d> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass,
                                                quorvel_ecs::Entity view, const Transparent2d& item) const override;
};

using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using GizmoEntities2d =
    Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::sync_world::MainEntity&, const render::GizmoMeshConfig&>>;
using GizmoViews2d =
    Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                     const quorvel_render::view::Msaa&,
                     quorvel_ecs::Option<const quorvel_render::view::visibility::render_layers::RenderLayers&>>>;
// Must run after the line assets are prepared, and needs the pipeline resource that
// `LineGizmo2dPlugin::finish` inserts.
void queue_line_gizmos_2d(
    Res<GizmoDrawFunctions2d> draw_functions, Res<LineGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineGizmoPipeline>> pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities2d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>> phases, GizmoViews2d views);
// Adds items of its own next to the segment items, so a strip with joints puts two items into a
// view's phase.
void queue_line_joint_gizmos_2d(
    Res<GizmoDrawFunctions2d> draw_functions, Res<LineJointGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineJointGizmoPipeline>>
        pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities2d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>> phases, GizmoViews2d views);

// Works in two steps: `build` registers draw functions and systems, and `finish` creates the
// pipelines from layouts that must exist by then.
class LineGizmo2dPlugin final : public quorvel_app::PluginBase<LineGizmo2dPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_gizmos::pipeline_2d

QUORVEL_TYPE(quorvel_gizmos::pipeline_2d::GizmoQueueSet);
QUORVEL_TYPE(quorvel_gizmos::pipeline_2d::LineGizmoPipeline);
QUORVEL_TYPE(quorvel_gizmos::pipeline_2d::LineJointGizmoPipeline);
QUORVEL_TYPE(quorvel_gizmos::pipeline_2d::GizmoDrawFunctions2d);
QUORVEL_TYPE(quorvel_gizmos::pipeline_2d::LineGizmo2dPlugin);
QUORVEL_SYSTEM(quorvel_gizmos::pipeline_2d::queue_line_gizmos_2d);
QUORVEL_SYSTEM(quorvel_gizmos::pipeline_2d::queue_line_joint_gizmos_2d);
// The path is written out by hand for the template instance, and has to be changed along with the
// pipeline's name or namespace.
QUORVEL_TYPE_AS(quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<
                    quorvel_gizmos::pipeline_2d::LineGizmoPipeline>,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_gizmos::pipeline_2d::LineGizmoPipeline>");
QUORVEL_TYPE_AS(quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<
                    quorvel_gizmos::pipeline_2d::LineJointGizmoPipeline>,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_gizmos::pipeline_2d::LineJointGizmoPipeline>");
