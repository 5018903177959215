/*
 * Takes gizmo lines from setup to draw call in 2D views. `build` registers the draw functions and
 * the queue systems, and `finish` collects the bind group layouts into the two pipeline resources.
 * Each run of the queue systems then pairs views with gizmos and pushes `Transparent2d` items that
 * name a draw function and a specialized pipeline. When the phase is rendered, the draw functions
 * bind what the item names and issue the draw. Segments and joints share `params_2d`, `queue_2d`
 * and `bind_gizmo_2d`, and differ in their keys, shaders and final draw call.
 */
#include "quorvel_gizmos/pipeline_2d.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_gizmos/line_plugin.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_sprite/render.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gizmos::pipeline_2d {

namespace {
// Fills in what segment and joint pipelines have in common by unpacking the key that `view_key_2d`
// packed. The two functions must agree on the bit positions.
render::LinePipelineParams params_2d(
    std::uint32_t view_key, const quorvel_render::render_resource::BindGroupLayout& view_layout,
    const quorvel_render::render_resource::BindGroupLayout& uniform_layout,
    const std::optional<quorvel_render::render_resource::BindGroupLayout>& pulled_layout) {
  render::LinePipelineParams p;
  p.hdr = (view_key & 1u) != 0;
  // Undoes the log2 packing: for 4 samples the top three bits hold 2, and 1 << 2 gives 4 again.
  p.samples = 1u << ((view_key >> 29) & 7u);
  // A fragment at exactly the stored depth still passes, whereas the 3D pipelines use a strict
  // `Greater`.
  p.depth_compare = gpu::CompareFunction::GreaterEqual;
  p.view_layout = view_layout;
  p.uniform_layout = uniform_layout;
  p.pulled_layout = pulled_layout;
  return p;
}
}  // namespace

// Anything that changes the descriptor from one gizmo or view to another has to come from the key,
// because specialized pipelines are told apart by it.
RenderPipelineDescriptor LineGizmoPipeline::specialize(const LineGizmoKey2d& key) const {
  render::LinePipelineParams p = params_2d(key.view_key, view_layout, uniform_layout, pulled_layout);
  p.label = "LineGizmo Pipeline 2D";
  p.shader_low = LINE_SHADER_LOW;
  p.vertex_entry = "vertex";
  // The buffer layouts and `p.strip` both come from `key.strip`; they describe the same vertex
  // data and must not diverge.
  p.buffers = render::gizmo_segment_vertex_layouts(key.strip);
  p.strip = key.strip;
  // Only `Dotted` gets its own entry point; any other style is drawn solid.
  p.fragment_entry = key.line_style == GizmoLineStyle::Dotted ? "fragment_dotted" : "fragment_solid";
  // Switched on together with `fragment_dotted`, so the solid variant goes without the dot
  // coordinate.
  p.dot_coordinate = key.line_style == GizmoLineStyle::Dotted;
  return render::line_pipeline_descriptor(std::move(p));
}

// Leaves `strip` and `dot_coordinate` at their defaults, since a joint key has neither a strip
// flag nor a line style.
RenderPipelineDescriptor LineJointGizmoPipeline::specialize(const LineJointGizmoKey2d& key) const {
  render::LinePipelineParams p = params_2d(key.view_key, view_layout, uniform_layout, pulled_layout);
  p.label = "LineJointGizmo Pipeline 2D";
  p.shader_low = LINE_JOINT_SHADER_LOW;
  p.vertex_entry = render::joint_vertex_entry(key.joints, false);
  p.buffers = render::gizmo_joint_vertex_layouts();
  p.fragment_entry = "fragment";
  return render::line_pipeline_descriptor(std::move(p));
}

namespace {

// Walks the views and lets `line_plugin::queue_view` add the items for each. `make_key` supplies
// the part that differs between segments and joints, and may return none to leave a gizmo out.
template <class Pipeline, class MakeKey>
void queue_2d(quorvel_render::render_phase::DrawFunctionId draw, const Pipeline& pipeline,
              quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<Pipeline>& pipelines,
              const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache, GizmoEntities2d& gizmos,
              const quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>& line_gizmos,
              quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>& phases, GizmoViews2d& views,
              MakeKey make_key) {
  using quorvel_render::view::visibility::render_layers::RenderLayers;
  // Stands in for a view without a `RenderLayers` component, so such a view is matched against the
  // default layers instead of being skipped.
  const RenderLayers default_layers;
  Transparent2d proto;
  proto.draw_function = draw;
  // No finite key is greater than infinity, so in ascending order gizmos come after items with
  // finite keys and are drawn over them. Among themselves the gizmos tie.
  proto.sort_key_value = std::numeric_limits<float>::infinity();
  for (auto [view, extracted, msaa, layers] : views) {
    // The view query does not ask for a 2D phase, so this lookup is what drops views that have
    // none.
    if (auto* phase = phases.get(view)) {
      line_plugin::queue_view(proto, view_key_2d(extracted.hdr, msaa.samples()), layers ? *layers : default_layers,
                              pipeline, pipelines, cache, gizmos, line_gizmos, *phase, make_key);
    }
  }
}

}  // namespace

void queue_line_gizmos_2d(
    Res<GizmoDrawFunctions2d> draw_functions, Res<LineGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineGizmoPipeline>> pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities2d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>> phases, GizmoViews2d views) {
  queue_2d(draw_functions->segments, *pipeline, *pipelines, *cache, gizmos, *line_gizmos, *phases, views,
           [](std::uint32_t view_key, const render::GizmoMeshConfig& config,
              const render::GpuLineGizmo& line) -> std::optional<LineGizmoKey2d> {
             // Never returns none, so each gizmo that passes the layer and asset checks gets a
             // segment item. The strip flag belongs to the prepared line, the style to the gizmo's
             // config.
             return LineGizmoKey2d{view_key, line.is_strip, config.line_style};
           });
}

void queue_line_joint_gizmos_2d(
    Res<GizmoDrawFunctions2d> draw_functions, Res<LineJointGizmoPipeline> pipeline,
    ResMut<quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<LineJointGizmoPipeline>>
        pipelines,
    Res<quorvel_render::render_resource::pipeline_cache::PipelineCache> cache, GizmoEntities2d gizmos,
    Res<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>> line_gizmos,
    ResMut<quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>> phases, GizmoViews2d views) {
  queue_2d(draw_functions->joints, *pipeline, *pipelines, *cache, gizmos, *line_gizmos, *phases, views,
           [](std::uint32_t view_key, const render::GizmoMeshConfig&,
              const render::GpuLineGizmo& line) -> std::optional<LineJointGizmoKey2d> {
             // Joints fill the corners between consecutive segments, and a list of separate
             // segments has no such corners. Without this test, lines that need no joints would
             // still get an item and a pipeline.
             if (!line.is_strip || line.joints.kind == GizmoLineJoint::Kind::None) return std::nullopt;
             return LineJointGizmoKey2d{view_key, line.joints};
           });
}

namespace {

// Steps 1-3 of both draw functions; the line to draw, or none when the draw stops early.
quorvel_utils::Result<const render::GpuLineGizmo*, quorvel_render::render_graph::error::DrawError> bind_gizmo_2d(
    const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass, quorvel_ecs::Entity view,
    const Transparent2d& item) {
  using quorvel_render::render_graph::error::DrawError;
  // A missing view entity and a view lacking a component are reported as different errors. Both
  // checks come before the pass is touched.
  if (!world.contains_entity(view)) return quorvel_utils::Err(DrawError{DrawError::ViewEntityNotFound{}});
  const auto* offset = world.get<quorvel_render::view::uniforms::ViewUniformOffset>(view);
  const auto* view_group = world.get<quorvel_sprite::render::SpriteViewBindGroup>(view);
  if (!offset || !view_group) return quorvel_utils::Err(DrawError{DrawError::InvalidViewQuery{}});
  // A null line is a success, not an error: `finish_draw` then draws nothing and returns normally.
  if (!render::set_gizmo_pipeline(world, pass, item.pipeline)) return nullptr;
  // The dynamic offset selects this view's entry in the uniform buffer behind group 0; with
  // another offset the lines would be transformed by another view's data.
  const std::uint32_t view_offsets[] = {offset->offset};
  pass.set_bind_group(0, view_group->bind_group, view_offsets);
  // `queue_view` stored the pair {render entity, main entity} in the item; the uniform is looked
  // up by the first of them.
  return render::bind_gizmo_uniform(world, pass, item.entity.entity);
}

}  // namespace

quorvel_render::render_phase::DrawResult DrawGizmoSegments2d::draw(const quorvel_ecs::World& world,
                                                                   quorvel_render::render_phase::TrackedRenderPass& pass,
                                                                   quorvel_ecs::Entity view,
                                                                   const Transparent2d& item) const {
  // The last argument chooses the draw call: false for segments, true for joints.
  return line_plugin::finish_draw(bind_gizmo_2d(world, pass, view, item), pass, false);
}

quorvel_render::render_phase::DrawResult DrawGizmoJoints2d::draw(const quorvel_ecs::World& world,
                                                                 quorvel_render::render_phase::TrackedRenderPass& pass,
                                                                 quorvel_ecs::Entity view,
                                                                 const Transparent2d& item) const {
  return line_plugin::finish_draw(bind_gizmo_2d(world, pass, view, item), pass, true);
}

void LineGizmo2dPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  // Without a render sub-app there is nothing to register, and `finish` returns early in the same
  // way.
  if (!render_app) return;
  // Panics if the render world has no `DrawFunctions<Transparent2d>` yet, so whatever inserts it
  // has to run before this plugin is built.
  const line_plugin::DrawFunctionIds ids =
      line_plugin::add_draw_functions<Transparent2d, DrawGizmoSegments2d, DrawGizmoJoints2d, LineGizmoPipeline,
                                      LineJointGizmoPipeline>(render_app->world());
  render_app->world().insert_resource(GizmoDrawFunctions2d{ids.segments, ids.joints});
  using Set = quorvel_render::RenderSystemSet;
  const GizmoQueueSet set(GizmoQueueSet::Value::QueueLineGizmos2d);
  render_app->configure_sets(quorvel_render::Render{},
                             quorvel_ecs::schedule::config::SystemSetConfigs(
                                 quorvel_ecs::schedule::config::SystemSetConfigs(set).in_set(Set(Set::Value::Queue))));
  // Running after `prepare_assets` lets the queue systems find lines prepared in the same frame;
  // `queue_view` skips a gizmo whose line is not there yet.
  render_app->add_systems(
      quorvel_render::Render{},
      SystemConfigs::group(SystemConfigs(make_system<&queue_line_gizmos_2d>()),
                           SystemConfigs(make_system<&queue_line_joint_gizmos_2d>()))
          .in_set(set)
          .after(quorvel_ecs::schedule::function_sets::system_set<
                 &quorvel_render::render_asset::prepare_assets<render::GpuLineGizmo>>()));
}

void LineGizmo2dPlugin::finish(quorvel_app::App& app) {
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  // The view layout is borrowed from the sprite pipeline because `bind_gizmo_2d` binds the sprite
  // view bind group at group 0. Layout and group have to match.
  const auto* sprite = rw.get_resource<quorvel_sprite::render::SpritePipeline>();
  if (!sprite) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_sprite::render::SpritePipeline>());
  const auto* uniform = rw.get_resource<render::LineGizmoUniformBindgroupLayout>();
  if (!uniform) {
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<render::LineGizmoUniformBindgroupLayout>());
  }
  // Optional; when present it becomes group 2 of both pipelines.
  const auto pulled_layout = render::pulled_line_layout(rw);
  // An existing pipeline resource is kept, not replaced.
  if (!rw.contains_resource<LineGizmoPipeline>())
    rw.insert_resource(LineGizmoPipeline{sprite->view_layout, uniform->layout, pulled_layout});
  if (!rw.contains_resource<LineJointGizmoPipeline>())
    rw.insert_resource(LineJointGizmoPipeline{sprite->view_layout, uniform->layout, pulled_layout});
}

}  // namespace quorvel_gizmos::pipeline_2d
