/*
 * Puts gizmo lines into the transparent phase of 3D views, on top of the mesh pipeline's view bind
 * group. Each view is reduced to a `MeshVariantKey`, which later selects both the pipeline state
 * and the view layout. The queue systems combine that key with the gizmo's own settings,
 * specialize a pipeline and push a `Transparent3d` item. The draw functions bind the view, the
 * pipeline and the gizmo's uniform from that item. `build` has to come before `finish`, and the
 * systems need the resources that both of them insert.
 */
#include "quorvel_gizmos/pipeline_3d.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_gizmos/line_plugin.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/render/mesh_draw.hpp"
#include "quorvel_pbr/render/mesh_pipeline.hpp"
#include "quorvel_render/render_app.hpp"

namespace quorvel_gizmos::pipeline_3d {

using quorvel_pbr::render::mesh_pipeline_key::MeshViewLayoutIndex;

// Describes a view in the mesh pipeline's own key type, so that a gizmo pipeline can ask for the
// same view layout as the meshes in that view.
MeshVariantKey view_key_3d(bool hdr, std::uint32_t samples, bool normal_prepass, bool depth_prepass,
                           bool motion_vector_prepass, bool deferred_prepass) {
  MeshVariantKey key = MeshVariantKey::from_msaa_samples(samples) | MeshVariantKey::from_hdr(hdr);
  // The prepass flags matter although lines write no prepass here: `params_3d` looks up the view
  // layout by this key, and a flag left out could select a layout that does not fit the view's
  // bind group.
  if (normal_prepass) key = key.with(MeshVariantKey::NORMAL_PREPASS);
  if (depth_prepass) key = key.with(MeshVariantKey::DEPTH_PREPASS);
  if (motion_vector_prepass) key = key.with(MeshVariantKey::MOTION_VECTOR_PREPASS);
  if (deferred_prepass) key = key.with(MeshVariantKey::DEFERRED_PREPASS);
  return key;
}

namespace {

// Sets the fields that segment and joint pipelines share. Unlike the 2D version it also takes
// `perspective`, and it chooses the view layout from a table instead of receiving a single one.
render::LinePipelineParams params_3d(
    MeshVariantKey view_key, bool perspective,
    const quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts& layouts,
    const quorvel_render::render_resource::BindGroupLayout& uniform_layout,
    const std::optional<quorvel_render::render_resource::BindGroupLayout>& pulled_layout) {
  render::LinePipelineParams p;
  p.hdr = view_key.has(MeshVariantKey::HDR);
  p.samples = view_key.msaa_samples();
  p.perspective = perspective;
  // Strict comparison: a fragment at exactly the stored depth is rejected. With reversed depth,
  // where larger values are nearer, a line shows only where it lies in front of what was drawn.
  p.depth_compare = gpu::CompareFunction::Greater;
  // The layout follows from the same key as the sample count and the HDR flag, so the three cannot
  // disagree about the view.
  p.view_layout = layouts.get(MeshViewLayoutIndex::from_key(view_key));
  p.uniform_layout = uniform_layout;
  p.pulled_layout = pulled_layout;
  return p;
}

}  // namespace

// Starts from the shared parameters and adds what is particular to segments. The result depends on
// the key and on the layouts stored in the pipeline, so equal keys describe equal pipelines.
RenderPipelineDescriptor LineGizmoPipeline::specialize(const LineGizmoKey3d& key) const {
  render::LinePipelineParams p = params_3d(key.view_key, key.perspective, view_layouts, uniform_layout, pulled_layout);
  p.label = "LineGizmo Pipeline";
  p.shader_low = LINE_SHADER_LOW;
  p.vertex_entry = "vertex";
  // Strips and lists read their vertex buffers differently, so this call and `p.strip` have to be
  // given the same flag.
  p.buffers = render::gizmo_segment_vertex_layouts(key.strip);
  p.strip = key.strip;
  // The entry point and `dot_coordinate` are decided by the same test. If only one of them
  // changed, the dotted shader and its input would no longer match.
  p.fragment_entry = key.line_style == GizmoLineStyle::Dotted ? "fragment_dotted" : "fragment_solid";
  p.dot_coordinate = key.line_style == GizmoLineStyle::Dotted;
  return render::line_pipeline_descriptor(std::move(p));
}

// Joints have one fragment entry point, so the variation lies in the vertex entry, which depends
// on the kind of joint.
RenderPipelineDescriptor LineJointGizmoPipeline::specialize(const LineJointGizmoKey3d& key) const {
  render::LinePipelineParams p = params_3d(key.view_key, key.perspective, view_layouts, uniform_layout, pulled_layout);
  p.label = "LineJointGizmo Pipeline";
  p.shader_low = LINE_JOINT_SHADER_LOW;
  // The second argument is true here and false in the 2D pipelines; it is the only difference
  // between the two calls.
  p.vertex_entry = render::joint_vertex_entry(key.joints, true);
  p.buffers = render::gizmo_joint_vertex_layouts();
  p.fragment_entry = "fragment";
  return render::line_pipeline_descriptor(std::move(p));
}

namespace {

// Builds one prototype item and lets `line_plugin::queue_view` copy it for each gizmo the view can
// see. The view part of the key is computed once per view, and `make_key` extends it per gizmo.
template <class Pipeline, class MakeKey>
void queue_3d(quorvel_render::render_phase::DrawFunctionId draw, const Pipeline& pipeline,
              quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<Pipeline>& pipelines,
              const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache, GizmoEntities3d& gizmos,
              const quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>& line_gizmos,
              quorvel_render::render_phase::ViewSortedRenderPhases<Transparent3d>& phases, GizmoViews3d& views,
              MakeKey make_key) {
  using quorvel_render::view::visibility::render_layers::RenderLayers;
  // Used for views without a `RenderLayers` component. It is declared outside the loop because the
  // same value serves all such views.
  const RenderLayers default_layers;
  Transparent3d proto;
  proto.draw_function = draw;
  // All gizmos get the same distance, so the later sort by distance cannot order them by how far
  // away they really are.
  proto.distance = 0.0f;
  // The last four values say which prepasses the view has, and go straight into its key.
  for (auto [view, extracted, msaa, layers, normal, depth, motion, deferred] : views) {
    // Views without a `Transparent3d` phase also match the query and are passed over here.
    if (auto* phase = phases.get(view)) {
      line_plugin::queue_view(proto, view_key_3d(extracted.hdr, msaa.samples(), normal, depth, motion, deferred),
                              layers ? *layers : default_layers, pipeline, pipelines, cache, gizmos, line_gizmos,
                              *phase, make_key);
    }
  }
}

}  // namespace

void queue_line_gizmos_3d(
    Res<GizmoDrawFunctions3d> draw_functions, Res<LineGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineGizmoPipeline>> pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities3d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent3d>> phases, GizmoViews3d views) {
  queue_3d(draw_functions->segments, *pipeline, *pipelines, *cache, gizmos, *line_gizmos, *phases, views,
           [](MeshVariantKey view_key, const render::GizmoMeshConfig& config,
              const render::GpuLineGizmo& line) -> std::optional<LineGizmoKey3d> {
             // Strip comes from the prepared line, perspective and style from the gizmo's config.
             // The values are filled in by position, so they have to follow the order of the key's
             // fields.
             return LineGizmoKey3d{view_key, line.is_strip, config.line_perspective, config.line_style};
           });
}

// Runs over the same views and gizmos as the segment system, with its own draw function and
// pipeline, and adds a second item for those lines that have joints.
void queue_line_joint_gizmos_3d(
    Res<GizmoDrawFunctions3d> draw_functions, Res<LineJointGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineJointGizmoPipeline>>
        pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities3d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent3d>> phases, GizmoViews3d views) {
  queue_3d(draw_functions->joints, *pipeline, *pipelines, *cache, gizmos, *line_gizmos, *phases, views,
           [](MeshVariantKey view_key, const render::GizmoMeshConfig& config,
              const render::GpuLineGizmo& line) -> std::optional<LineJointGizmoKey3d> {
             // Two cases are left out: a list, whose segments do not share corners, and a strip
             // whose joint kind is `None`. A strip with round joints goes through.
             if (!line.is_strip || line.joints.kind == GizmoLineJoint::Kind::None) return std::nullopt;
             // Carries the perspective setting as the segment key does, so the joints of a gizmo
             // are built with the same setting as its lines.
             return LineJointGizmoKey3d{view_key, config.line_perspective, line.joints};
           });
}

namespace {

// Steps 1-3 of both draw functions over the mesh view bind group; the line to draw, or none
// when the draw stops early.
quorvel_utils::Result<const render::GpuLineGizmo*, quorvel_render::render_graph::error::DrawError> bind_gizmo_3d(
    const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass, quorvel_ecs::Entity view,
    const Transparent3d& item) {
  namespace mesh_draw = quorvel_pbr::render::mesh_draw;
  // Fetched before anything is set on the pass, so a view that lacks its data returns an error and
  // leaves the pass as it was.
  auto data = mesh_draw::mesh_view_data(world, view);
  if (data.is_err()) return quorvel_utils::Err(data.error());
  // Here the draw stops without an error: the null line reaches `finish_draw`, which skips the
  // draw and reports success.
  if (!render::set_gizmo_pipeline(world, pass, item.pipeline)) return nullptr;
  // Binds group 0, the slot that the view layout chosen in `params_3d` describes.
  mesh_draw::SetMeshViewBindGroup<0>::render(pass, data.value());
  // May also yield no line or an error; both are passed on to `finish_draw` unchanged.
  return render::bind_gizmo_uniform(world, pass, item.entity.entity);
}

}  // namespace

quorvel_render::render_phase::DrawResult DrawGizmoSegments3d::draw(const quorvel_ecs::World& world,
                                                                   quorvel_render::render_phase::TrackedRenderPass& pass,
                                                                   quorvel_ecs::Entity view,
                                                                   const Transparent3d& item) const {
  // False asks `finish_draw` for the segments of the line.
  return line_plugin::finish_draw(bind_gizmo_3d(world, pass, view, item), pass, false);
}

quorvel_render::render_phase::DrawResult DrawGizmoJoints3d::draw(const quorvel_ecs::World& world,
                                                                 quorvel_render::render_phase::TrackedRenderPass& pass,
                                                                 quorvel_ecs::Entity view,
                                                                 const Transparent3d& item) const {
  // True asks for the joints. The binding steps are repeated in full, since this item has its own
  // pipeline.
  return line_plugin::finish_draw(bind_gizmo_3d(world, pass, view, item), pass, true);
}

void LineGizmo3dPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  using quorvel_ecs::schedule::function_sets::system_set;
  using quorvel_ecs::system::make_system;
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // An app without a render sub-app gets no gizmo drawing, and this is not treated as an error.
  if (!render_app) return;
  // The draw functions of `Transparent3d` must already be in the render world, otherwise this call
  // panics. It also creates the specialized pipeline resources that the queue systems take as
  // parameters.
  const line_plugin::DrawFunctionIds ids =
      line_plugin::add_draw_functions<Transparent3d, DrawGizmoSegments3d, DrawGizmoJoints3d, LineGizmoPipeline,
                                      LineJointGizmoPipeline>(render_app->world());
  // The ids have to be kept, because the queue systems write them into each item to name its draw
  // function.
  render_app->world().insert_resource(GizmoDrawFunctions3d{ids.segments, ids.joints});
  using Set = quorvel_render::RenderSystemSet;
  const GizmoQueueSet set(GizmoQueueSet::Value::QueueLineGizmos3d);
  // The material queue writes the same transparent phases; the items sort by distance later.
  render_app->configure_sets(
      quorvel_render::Render{},
      SystemSetConfigs(SystemSetConfigs(set).in_set(Set(Set::Value::Queue)))
          .ambiguous_with(
              system_set<&quorvel_pbr::material::queue_material_meshes<quorvel_pbr::pbr_material::StandardMaterial>>()));
  // The order after `prepare_assets` matters: a line not yet prepared is skipped by `queue_view`,
  // and would appear a frame late.
  render_app->add_systems(quorvel_render::Render{},
                          SystemConfigs::group(SystemConfigs(make_system<&queue_line_gizmos_3d>()),
                                               SystemConfigs(make_system<&queue_line_joint_gizmos_3d>()))
                              .in_set(set)
                              .after(system_set<&quorvel_render::render_asset::prepare_assets<render::GpuLineGizmo>>()));
}

// Creates both pipeline resources from layouts that other code has put into the render world. A
// missing one ends in a panic that names its type.
void LineGizmo3dPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  // Source of the view layouts; they must be the mesh pipeline's, because the draw functions bind
  // the mesh view bind group.
  const auto* mesh = rw.get_resource<quorvel_pbr::render::mesh_pipeline::MeshPipeline>();
  if (!mesh) {
    // Must not return, as `mesh` is dereferenced further down without another check.
    quorvel_app::world_ops::panic_missing_resource(
        quorvel_utils::type_path<quorvel_pbr::render::mesh_pipeline::MeshPipeline>());
  }
  const auto* uniform = rw.get_resource<render::LineGizmoUniformBindgroupLayout>();
  if (!uniform) {
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<render::LineGizmoUniformBindgroupLayout>());
  }
  // Read once and copied into both pipelines, so segments and joints agree on whether there is a
  // group 2.
  const auto pulled_layout = render::pulled_line_layout(rw);
  // Inserted only when absent, so a pipeline that is already there keeps its layouts.
  if (!rw.contains_resource<LineGizmoPipeline>())
    rw.insert_resource(LineGizmoPipeline{mesh->view_layouts, uniform->layout, pulled_layout});
  if (!rw.contains_resource<LineJointGizmoPipeline>())
    rw.insert_resource(LineJointGizmoPipeline{mesh->view_layouts, uniform->layout, pulled_layout});
}

}  // namespace quorvel_gizmos::pipeline_3d
