#include "quorvel_gizmos/render.hpp"

namespace quorvel_gizmos::render {

std::optional<LineGizmoUniform> line_gizmo_uniform(const GizmoConfig& config) {
  if (!config.enabled) return std::nullopt;
  const std::uint32_t resolution =
      config.line_joints.kind == GizmoLineJoint::Kind::Round ? config.line_joints.resolution : 0;
  return LineGizmoUniform{config.line_width, config.depth_bias, resolution, 0};
}

LineGizmoUniformBindgroupLayout create_line_gizmo_layout(const quorvel_render::renderer::RenderDevice& device) {
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "LineGizmoUniform layout";
  desc.entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX, true, LineGizmoUniform::UNIFORM_SIZE)};
  return {device.create_bind_group_layout(desc)};
}

quorvel_utils::Result<GpuLineGizmo, quorvel_render::render_asset::PrepareError<LineGizmo>> GpuLineGizmo::prepare(
    LineGizmo&& source, PrepareParams& params) {
  const quorvel_render::renderer::RenderDevice& device = *std::get<0>(params);
  GpuLineGizmo gpu_line{
      device.create_buffer_with_data("LineGizmo Position Buffer", std::as_bytes(std::span(source.positions)),
                                     gpu::BufferUsages::VERTEX),
      device.create_buffer_with_data("LineGizmo Color Buffer", std::as_bytes(std::span(source.colors)),
                                     gpu::BufferUsages::VERTEX),
      std::uint32_t(source.positions.size()), source.is_strip, source.joints};
  return gpu_line;
}

namespace {
void extract_kind(quorvel_ecs::Commands& commands, const LineGizmoHandles::Map& handles,
                  const GizmoConfigStore& configs) {
  for (const auto& [type_id, handle] : handles) {
    const GizmoConfigStore::Entry* entry = configs.config_by_type_id(type_id);
    if (!entry) continue;
    std::optional<LineGizmoUniform> uniform = line_gizmo_uniform(entry->config);
    if (!uniform || !handle) continue;
    const GizmoConfig& c = entry->config;
    commands.spawn(std::tuple{*uniform, GizmoMeshConfig{c.line_perspective, c.line_style, c.render_layers, *handle},
                              quorvel_render::sync_world::MainEntity{quorvel_ecs::PLACEHOLDER},
                              quorvel_render::sync_world::TemporaryRenderEntity{}});
  }
}
}  // namespace

void extract_gizmo_data(quorvel_ecs::Commands commands, Extract<quorvel_ecs::Res<LineGizmoHandles>> handles,
                        Extract<quorvel_ecs::Res<GizmoConfigStore>> configs) {
  extract_kind(commands, (*handles)->segment_handles, **configs);
  extract_kind(commands, (*handles)->strip_handles, **configs);
}

void prepare_line_gizmo_bind_group(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<LineGizmoUniformBindgroupLayout> layout,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::render_resource::component_uniforms::ComponentUniforms<LineGizmoUniform>> uniforms) {
  std::optional<gpu::BufferBinding> binding = uniforms->binding();
  if (!binding) return;
  gpu::BindGroupDescriptor desc;
  desc.label = "LineGizmoUniform bindgroup";
  desc.layout = layout->layout.gpu();
  desc.entries = {{0, *binding}};
  commands.insert_resource(LineGizmoUniformBindgroup{device->create_bind_group(desc)});
}

}  // namespace quorvel_gizmos::render
