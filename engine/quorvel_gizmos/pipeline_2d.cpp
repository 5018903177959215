#include "quorvel_gizmos/pipeline_2d.hpp"

#include "quorvel_app/world_ops.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_sprite/render.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gizmos::pipeline_2d {

using quorvel_render::render_resource::pipeline::FragmentState;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;
using quorvel_render::render_resource::shader::internal_shader_id;

std::vector<gpu::VertexBufferLayout> gizmo_segment_vertex_layouts(bool strip) {
  auto layout = [](std::uint64_t stride, std::vector<gpu::VertexAttribute> attributes) {
    gpu::VertexBufferLayout l;
    l.array_stride = stride;
    l.step_mode = gpu::VertexStepMode::Instance;
    l.attributes = std::move(attributes);
    return l;
  };
  using F = gpu::VertexFormat;
  if (strip) {
    return {layout(12, {{F::Float32x3, 0, 0}}), layout(12, {{F::Float32x3, 0, 1}}), layout(16, {{F::Float32x4, 0, 2}}),
            layout(16, {{F::Float32x4, 0, 3}})};
  }
  return {layout(24, {{F::Float32x3, 0, 0}, {F::Float32x3, 12, 1}}),
          layout(32, {{F::Float32x4, 0, 2}, {F::Float32x4, 16, 3}})};
}

std::vector<gpu::VertexBufferLayout> gizmo_joint_vertex_layouts() {
  std::vector<gpu::VertexBufferLayout> out;
  for (std::uint32_t i = 0; i < 4; ++i) {
    gpu::VertexBufferLayout l;
    l.array_stride = i < 3 ? 12 : 16;
    l.step_mode = gpu::VertexStepMode::Instance;
    l.attributes = {{i < 3 ? gpu::VertexFormat::Float32x3 : gpu::VertexFormat::Float32x4, 0, i}};
    out.push_back(std::move(l));
  }
  return out;
}

namespace {

RenderPipelineDescriptor line_descriptor(std::string label, std::uint64_t shader_low, std::string vertex_entry,
                                         std::vector<gpu::VertexBufferLayout> buffers, std::string fragment_entry,
                                         std::uint32_t view_key,
                                         const quorvel_render::render_resource::BindGroupLayout& view_layout,
                                         const quorvel_render::render_resource::BindGroupLayout& uniform_layout) {
  std::vector<ShaderDefVal> defs;
  defs.push_back(ShaderDefVal::Bool("SIXTEEN_BYTE_ALIGNMENT", true));
  const ShaderHandle shader = ShaderHandle::weak(internal_shader_id(shader_low));
  const gpu::TextureFormat format = (view_key & 1u) ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  RenderPipelineDescriptor d;
  d.label = std::move(label);
  d.layout = {view_layout, uniform_layout};
  d.vertex = {shader, defs, std::move(vertex_entry), std::move(buffers)};
  d.fragment = FragmentState{shader, std::move(defs), std::move(fragment_entry),
                             {gpu::ColorTargetState{format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::ALL}}};
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  depth.depth_write_enabled = true;
  depth.depth_compare = gpu::CompareFunction::GreaterEqual;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  d.multisample.count = 1u << ((view_key >> 29) & 7u);
  d.zero_initialize_workgroup_memory = false;
  return d;
}

}  // namespace

RenderPipelineDescriptor LineGizmoPipeline::specialize(const LineGizmoKey2d& key) const {
  return line_descriptor("LineGizmo Pipeline 2D", LINE_SHADER_LOW, "vertex", gizmo_segment_vertex_layouts(key.strip),
                         key.line_style == GizmoLineStyle::Dotted ? "fragment_dotted" : "fragment_solid",
                         key.view_key, view_layout, uniform_layout);
}

RenderPipelineDescriptor LineJointGizmoPipeline::specialize(const LineJointGizmoKey2d& key) const {
  std::string entry = "vertex_bevel";
  switch (key.joints.kind) {
    case GizmoLineJoint::Kind::Miter: entry = "vertex_miter"; break;
    case GizmoLineJoint::Kind::Round: entry = "vertex_round"; break;
    case GizmoLineJoint::Kind::Bevel: break;
    case GizmoLineJoint::Kind::None:
      QUORVEL_ERROR("quorvel_gizmos::pipeline_2d",
                    "There is no entry point for line joints with GizmoLineJoints::None. Please consider aborting the "
                    "drawing process before reaching this stage.");
      break;
  }
  return line_descriptor("LineJointGizmo Pipeline 2D", LINE_JOINT_SHADER_LOW, std::move(entry),
                         gizmo_joint_vertex_layouts(), "fragment", key.view_key, view_layout, uniform_layout);
}

namespace {

template <class Pipeline, class MakeKey>
void queue_2d(quorvel_render::render_phase::DrawFunctionId draw, const Pipeline& pipeline,
              quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines<Pipeline>& pipelines,
              const quorvel_render::render_resource::pipeline_cache::PipelineCache& cache, GizmoEntities2d& gizmos,
              const quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>& line_gizmos,
              quorvel_render::render_phase::ViewSortedRenderPhases<Transparent2d>& phases, GizmoViews2d& views,
              MakeKey make_key) {
  using quorvel_render::view::visibility::render_layers::RenderLayers;
  const RenderLayers default_layers;
  for (auto [view, extracted, msaa, layers] : views) {
    auto* phase = phases.get(view);
    if (!phase) continue;
    const std::uint32_t view_key = view_key_2d(extracted.hdr, msaa.samples());
    const RenderLayers& view_layers = layers ? *layers : default_layers;
    for (auto [entity, main, config] : gizmos) {
      if (!config.render_layers.intersects(view_layers)) continue;
      const render::GpuLineGizmo* line = line_gizmos.get(config.handle.id());
      if (!line) continue;
      std::optional<typename Pipeline::Key> key = make_key(view_key, config, *line);
      if (!key) continue;
      Transparent2d item;
      item.entity = {entity, main};
      item.pipeline = pipelines.specialize(cache, pipeline, *key);
      item.draw_function = draw;
      item.sort_key_value = std::numeric_limits<float>::infinity();
      item.instance_range = {0, 1};
      phase->items.push_back(item);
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
  if (!world.contains_entity(view)) return quorvel_utils::Err(DrawError{DrawError::ViewEntityNotFound{}});
  const auto* offset = world.get<quorvel_render::view::uniforms::ViewUniformOffset>(view);
  const auto* view_group = world.get<quorvel_sprite::render::SpriteViewBindGroup>(view);
  if (!offset || !view_group) return quorvel_utils::Err(DrawError{DrawError::InvalidViewQuery{}});
  const auto* index = world.get<quorvel_render::render_resource::DynamicUniformIndex<render::LineGizmoUniform>>(
      item.entity.entity);
  const auto* config = world.get<render::GizmoMeshConfig>(item.entity.entity);
  const auto& cache = *world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  const auto* gpu_pipeline = cache.get_render_pipeline(item.pipeline);
  if (!gpu_pipeline) return nullptr;
  pass.set_render_pipeline(*gpu_pipeline);
  const std::uint32_t view_offsets[] = {offset->offset};
  pass.set_bind_group(0, view_group->bind_group, view_offsets);
  const auto* uniform_group = world.get_resource<render::LineGizmoUniformBindgroup>();
  if (!index || !config || !uniform_group) return nullptr;
  const std::uint32_t gizmo_offsets[] = {index->index};
  pass.set_bind_group(1, uniform_group->bindgroup, gizmo_offsets);
  const auto* assets = world.get_resource<quorvel_render::render_asset::RenderAssets<render::GpuLineGizmo>>();
  if (!assets) return nullptr;
  return assets->get(config->handle.id());
}

}  // namespace

void draw_gizmo_segments(quorvel_render::render_phase::TrackedRenderPass& pass, const render::GpuLineGizmo& line) {
  const std::uint32_t n = line.vertex_count;
  if (n < 2) return;
  std::uint32_t instances;
  if (line.is_strip) {
    const std::uint64_t p = 12ull * n, c = 16ull * n;
    pass.set_vertex_buffer(0, {&line.position_buffer, 0, p - 12});
    pass.set_vertex_buffer(1, {&line.position_buffer, 12, p - 12});
    pass.set_vertex_buffer(2, {&line.color_buffer, 0, c - 16});
    pass.set_vertex_buffer(3, {&line.color_buffer, 16, c - 16});
    instances = n - 1;
  } else {
    pass.set_vertex_buffer(0, {&line.position_buffer, 0, std::nullopt});
    pass.set_vertex_buffer(1, {&line.color_buffer, 0, std::nullopt});
    instances = n / 2;
  }
  pass.draw(6, instances, 0, 0);
}

void draw_gizmo_joints(quorvel_render::render_phase::TrackedRenderPass& pass, const render::GpuLineGizmo& line) {
  const std::uint32_t n = line.vertex_count;
  if (n <= 2 || !line.is_strip || line.joints.kind == GizmoLineJoint::Kind::None) return;
  std::uint32_t vertices = 3;
  if (line.joints.kind == GizmoLineJoint::Kind::Miter) vertices = 6;
  if (line.joints.kind == GizmoLineJoint::Kind::Round) vertices = 3 * line.joints.resolution;
  const std::uint64_t p = 12ull * n, c = 16ull * n;
  pass.set_vertex_buffer(0, {&line.position_buffer, 0, p - 24});
  pass.set_vertex_buffer(1, {&line.position_buffer, 12, p - 24});
  pass.set_vertex_buffer(2, {&line.position_buffer, 24, p - 24});
  pass.set_vertex_buffer(3, {&line.color_buffer, 16, c - 32});
  pass.draw(vertices, n - 2, 0, 0);
}

quorvel_render::render_phase::DrawResult DrawGizmoSegments2d::draw(const quorvel_ecs::World& world,
                                                                   quorvel_render::render_phase::TrackedRenderPass& pass,
                                                                   quorvel_ecs::Entity view,
                                                                   const Transparent2d& item) const {
  auto line = bind_gizmo_2d(world, pass, view, item);
  if (line.is_err()) return quorvel_utils::Err(line.error());
  if (line.value()) draw_gizmo_segments(pass, *line.value());
  return {};
}

quorvel_render::render_phase::DrawResult DrawGizmoJoints2d::draw(const quorvel_ecs::World& world,
                                                                 quorvel_render::render_phase::TrackedRenderPass& pass,
                                                                 quorvel_ecs::Entity view,
                                                                 const Transparent2d& item) const {
  auto line = bind_gizmo_2d(world, pass, view, item);
  if (line.is_err()) return quorvel_utils::Err(line.error());
  if (line.value()) draw_gizmo_joints(pass, *line.value());
  return {};
}

void LineGizmo2dPlugin::build(quorvel_app::App& app) {
  using quorvel_ecs::schedule::config::SystemConfigs;
  using quorvel_ecs::system::make_system;
  quorvel_app::SubApp* render_app = app.sub_app_by_label(quorvel_render::RenderApp{});
  if (!render_app) return;
  quorvel_ecs::World& rw = render_app->world();
  using Functions = quorvel_render::render_phase::DrawFunctions<Transparent2d>;
  auto* functions = rw.get_resource<Functions>();
  if (!functions) {
    quorvel_utils::panic("DrawFunctions<quorvel_core_pipeline::core_2d::Transparent2d> must be added to the world as a "
                         "resource before adding render commands to it");
  }
  GizmoDrawFunctions2d ids;
  {
    auto lock = functions->write();
    ids.segments = functions->internal().add(std::make_unique<DrawGizmoSegments2d>());
    ids.joints = functions->internal().add(std::make_unique<DrawGizmoJoints2d>());
  }
  rw.insert_resource(ids);
  using quorvel_render::render_resource::pipeline_specializer::SpecializedRenderPipelines;
  if (!rw.contains_resource<SpecializedRenderPipelines<LineGizmoPipeline>>())
    rw.insert_resource(SpecializedRenderPipelines<LineGizmoPipeline>{});
  if (!rw.contains_resource<SpecializedRenderPipelines<LineJointGizmoPipeline>>())
    rw.insert_resource(SpecializedRenderPipelines<LineJointGizmoPipeline>{});
  using Set = quorvel_render::RenderSystemSet;
  const GizmoQueueSet set(GizmoQueueSet::Value::QueueLineGizmos2d);
  render_app->configure_sets(quorvel_render::Render{},
                             quorvel_ecs::schedule::config::SystemSetConfigs(
                                 quorvel_ecs::schedule::config::SystemSetConfigs(set).in_set(Set(Set::Value::Queue))));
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
  const auto* sprite = rw.get_resource<quorvel_sprite::render::SpritePipeline>();
  if (!sprite) quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<quorvel_sprite::render::SpritePipeline>());
  const auto* uniform = rw.get_resource<render::LineGizmoUniformBindgroupLayout>();
  if (!uniform) {
    quorvel_app::world_ops::panic_missing_resource(quorvel_utils::type_path<render::LineGizmoUniformBindgroupLayout>());
  }
  if (!rw.contains_resource<LineGizmoPipeline>()) rw.insert_resource(LineGizmoPipeline{sprite->view_layout, uniform->layout});
  if (!rw.contains_resource<LineJointGizmoPipeline>())
    rw.insert_resource(LineJointGizmoPipeline{sprite->view_layout, uniform->layout});
}

}  // namespace quorvel_gizmos::pipeline_2d
