#pragma once
// Gizmo lines in 3D views: segment and joint pipelines over the mesh view layouts, their queue
// systems for the transparent 3D phase, and the two draw functions.
#include <cstdint>
#include <tuple>

#include "quorvel_app/app.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_ecs/query/fetch.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_gizmos/pipeline_2d.hpp"
#include "quorvel_gizmos/render.hpp"
#include "quorvel_pbr/render/mesh_pipeline_key.hpp"
#include "quorvel_pbr/render/mesh_view_layouts.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/phase.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/pipeline_specializer.hpp"
#include "quorvel_render/view.hpp"

namespace quorvel_gizmos::pipeline_3d {

using pipeline_2d::GizmoQueueSet;
using quorvel_core_pipeline::core_3d::Transparent3d;
using quorvel_pbr::render::mesh_pipeline_key::MeshVariantKey;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;

// HDR, the four prepass bits and the sample count; no other bit of the mesh key is used.
MeshVariantKey view_key_3d(bool hdr, std::uint32_t samples, bool normal_prepass, bool depth_prepass,
                           bool motion_vector_prepass, bool deferred_prepass);

struct LineGizmoKey3d {
  MeshVariantKey view_key;
  bool strip = false;
  bool perspective = false;
  GizmoLineStyle line_style = GizmoLineStyle::Solid;
  bool operator==(const LineGizmoKey3d&) const = default;
  std::size_t hash() const {
    return std::size_t(view_key.bits) ^ (std::size_t(strip) << 7) ^ (std::size_t(perspective) << 8) ^
           (std::size_t(line_style) << 9);
  }
};
struct LineJointGizmoKey3d {
  MeshVariantKey view_key;
  bool perspective = false;
  GizmoLineJoint joints{};
  bool operator==(const LineJointGizmoKey3d&) const = default;
  std::size_t hash() const {
    std::size_t h = std::size_t(view_key.bits) ^ (std::size_t(perspective) << 7) ^ (std::size_t(joints.kind) << 8);
    if (joints.kind == GizmoLineJoint::Kind::Round) h ^= std::size_t(joints.resolution) << 11;
    return h;
  }
};

// The mesh view layouts (group 0, chosen per view) and the gizmo uniform layout (group 1).
struct LineGizmoPipeline {
  using Key = LineGizmoKey3d;
  quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts view_layouts;
  quorvel_render::render_resource::BindGroupLayout uniform_layout;
  // Group 2 in the pulled form.
  std::optional<quorvel_render::render_resource::BindGroupLayout> pulled_layout;
  RenderPipelineDescriptor specialize(const LineGizmoKey3d& key) const;
};
struct LineJointGizmoPipeline {
  using Key = LineJointGizmoKey3d;
  quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts view_layouts;
  quorvel_render::render_resource::BindGroupLayout uniform_layout;
  // Group 2 in the pulled form.
  std::optional<quorvel_render::render_resource::BindGroupLayout> pulled_layout;
  RenderPipelineDescriptor specialize(const LineJointGizmoKey3d& key) const;
};

// The ids of the two draw functions in the transparent 3D phase.
struct GizmoDrawFunctions3d {
  quorvel_render::render_phase::DrawFunctionId segments;
  quorvel_render::render_phase::DrawFunctionId joints;
};

class DrawGizmoSegments3d final : public quorvel_render::render_phase::Draw<Transparent3d> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass,
                                                quorvel_ecs::Entity view, const Transparent3d& item) const override;
};
class DrawGizmoJoints3d final : public quorvel_render::render_phase::Draw<Transparent3d> {
 public:
  quorvel_render::render_phase::DrawResult draw(const quorvel_ecs::World& world,
                                                quorvel_render::render_phase::TrackedRenderPass& pass,
                                                quorvel_ecs::Entity view, const Transparent3d& item) const override;
};

using quorvel_ecs::Query;
using quorvel_ecs::Res;
using quorvel_ecs::ResMut;
using quorvel_ecs::query::fetch::Has;
using pipeline_2d::GizmoEntities2d;
using GizmoEntities3d = GizmoEntities2d;
using GizmoViews3d =
    Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::view::extracted_view::ExtractedView&,
                     const quorvel_render::view::Msaa&,
                     quorvel_ecs::Option<const quorvel_render::view::visibility::render_layers::RenderLayers&>,
                     Has<quorvel_core_pipeline::prepass::NormalPrepass>, Has<quorvel_core_pipeline::prepass::DepthPrepass>,
                     Has<quorvel_core_pipeline::prepass::MotionVectorPrepass>,
                     Has<quorvel_core_pipeline::prepass::DeferredPrepass>>>;
void queue_line_gizmos_3d(
    Res<GizmoDrawFunctions3d> draw_functions, Res<LineGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineGizmoPipeline>> pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities3d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent3d>> phases, GizmoViews3d views);
void queue_line_joint_gizmos_3d(
    Res<GizmoDrawFunctions3d> draw_functions, Res<LineJointGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineJointGizmoPipeline>>
        pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities3d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent3d>> phases, GizmoViews3d views);

class LineGizmo3dPlugin final : public quorvel_app::PluginBase<LineGizmo3dPlugin> {
 public:
  void build(quorvel_app::App& app) override;
  void finish(quorvel_app::App& app) override;
};

}  // namespace quorvel_gizmos::pipeline_3d

QUORVEL_TYPE(quorvel_gizmos::pipeline_3d::LineGizmoPipeline);
QUORVEL_TYPE(quorvel_gizmos::pipeline_3d::LineJointGizmoPipeline);
QUORVEL_TYPE(quorvel_gizmos::pipeline_3d::GizmoDrawFunctions3d);
QUORVEL_TYPE(quorvel_gizmos::pipeline_3d::LineGizmo3dPlugin);
QUORVEL_SYSTEM(quorvel_gizmos::pipeline_3d::queue_line_gizmos_3d);
QUORVEL_SYSTEM(quorvel_gizmos::pipeline_3d::queue_line_joint_gizmos_3d);
QUORVEL_TYPE_AS(quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<
                    quorvel_gizmos::pipeline_3d::LineGizmoPipeline>,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_gizmos::pipeline_3d::LineGizmoPipeline>");
QUORVEL_TYPE_AS(quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<
                    quorvel_gizmos::pipeline_3d::LineJointGizmoPipeline>,
                "quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<"
                "quorvel_gizmos::pipeline_3d::LineJointGizmoPipeline>");
