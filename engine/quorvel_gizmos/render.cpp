#include "quorvel_gizmos/render.hpp"

#include <algorithm>

#include "gpu/buffer_fill.hpp"
#include "quorvel_render/render_resource/pipeline_cache.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_gizmos::render {

std::optional<LineGizmoUniform> line_gizmo_uniform(const GizmoConfig& config) {
  if (!config.enabled) return std::nullopt;
  const GizmoLineJoint joints = config.line_joints.drawn();
  const std::uint32_t resolution = joints.kind == GizmoLineJoint::Kind::Round ? joints.resolution : 0;
  return LineGizmoUniform{config.line_width, config.depth_bias, resolution, 0};
}

LineGizmoUniformBindgroupLayout create_line_gizmo_layout(const quorvel_render::renderer::RenderDevice& device) {
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "LineGizmoUniform layout";
  desc.entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX, true, LineGizmoUniform::UNIFORM_SIZE)};
  return {device.create_bind_group_layout(desc)};
}

LineGizmoDrawForm LineGizmoDrawForm::for_adapter(gpu::DeviceType device_type) {
  return {device_type == gpu::DeviceType::Cpu ? Kind::Pulled : Kind::Instanced};
}

PulledLineGizmoResources create_pulled_line_gizmo_resources(const quorvel_render::renderer::RenderDevice& device) {
  gpu::BindGroupLayoutDescriptor desc;
  desc.label = "LineGizmo window layout";
  desc.entries = {gpu::BindGroupLayoutEntry::uniform(0, gpu::ShaderStages::VERTEX, true, PULLED_WINDOW_BYTES),
                  gpu::BindGroupLayoutEntry::uniform(1, gpu::ShaderStages::VERTEX, true, PULLED_WINDOW_BYTES)};
  const std::vector<std::uint16_t> indices = pulled_quad_indices(PULLED_SEGMENTS_PER_INSTANCE);
  return {device.create_bind_group_layout(desc),
          device.create_buffer_with_data("LineGizmo quad indices", std::as_bytes(std::span(indices)),
                                         gpu::BufferUsages::INDEX)};
}

std::optional<quorvel_render::render_resource::BindGroupLayout> pulled_line_layout(const quorvel_ecs::World& render_world) {
  if (const auto* pulled = render_world.get_resource<PulledLineGizmoResources>()) return pulled->layout;
  return std::nullopt;
}

std::vector<std::uint16_t> pulled_quad_indices(std::uint32_t quads) {
  std::vector<std::uint16_t> out;
  out.reserve(6 * quads);
  for (std::uint32_t q = 0; q < quads; ++q)
    for (const std::uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) out.push_back(std::uint16_t(4 * q + corner));
  return out;
}

namespace {
// The data with a window's worth of zeros after it, so that the last window stays in the buffer.
// Written straight into the new buffer's memory, which is not zeroed first: a staging copy or a
// second pass over millions of points each frame shows.
template <class T>
quorvel_render::render_resource::Buffer padded_for_windows(const quorvel_render::renderer::RenderDevice& device,
                                                          std::string label, const std::vector<T>& data,
                                                          gpu::BufferUsages usage) {
  const std::size_t bytes = data.size() * sizeof(T);
  gpu::Buffer buffer = gpu::create_buffer_filled(device.gpu(), std::move(label), bytes + PULLED_WINDOW_BYTES, usage,
                                                 [&](std::span<std::byte> range) {
                                                   if (range.size() < bytes) return;
                                                   if (bytes != 0) std::memcpy(range.data(), data.data(), bytes);
                                                   std::memset(range.data() + bytes, 0, range.size() - bytes);
                                                 });
  const std::uint64_t size = buffer.size();
  return quorvel_render::render_resource::Buffer(std::move(buffer), size);
}
}  // namespace

quorvel_utils::Result<GpuLineGizmo, quorvel_render::render_asset::PrepareError<LineGizmo>> GpuLineGizmo::prepare(
    LineGizmo&& source, PrepareParams& params) {
  const quorvel_render::renderer::RenderDevice& device = *std::get<0>(params);
  const auto& pulled = std::get<1>(params);
  GpuLineGizmo gpu_line;
  gpu_line.vertex_count = std::uint32_t(source.positions.size());
  gpu_line.is_strip = source.is_strip;
  gpu_line.joints = source.joints.drawn();
  if (!pulled) {
    gpu_line.position_buffer = device.create_buffer_with_data(
        "LineGizmo Position Buffer", std::as_bytes(std::span(source.positions)), gpu::BufferUsages::VERTEX);
    gpu_line.color_buffer = device.create_buffer_with_data(
        "LineGizmo Color Buffer", std::as_bytes(std::span(source.colors)), gpu::BufferUsages::VERTEX);
    return gpu_line;
  }
  const gpu::BufferUsages usage = gpu::BufferUsages::VERTEX | gpu::BufferUsages::UNIFORM;
  gpu_line.position_buffer = padded_for_windows(device, "LineGizmo Position Buffer", source.positions, usage);
  gpu_line.color_buffer = padded_for_windows(device, "LineGizmo Color Buffer", source.colors, usage);
  gpu::BindGroupDescriptor desc;
  desc.label = "LineGizmo window bindgroup";
  desc.layout = (*pulled)->layout.gpu();
  desc.entries = {{0, gpu::BufferBinding{gpu_line.position_buffer.gpu(), 0, PULLED_WINDOW_BYTES}},
                  {1, gpu::BufferBinding{gpu_line.color_buffer.gpu(), 0, PULLED_WINDOW_BYTES}}};
  gpu_line.pulled = GpuLineGizmo::Pulled{device.create_bind_group(desc), (*pulled)->quad_indices};
  return gpu_line;
}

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

using quorvel_render::render_resource::pipeline::FragmentState;
using quorvel_render::render_resource::pipeline::RenderPipelineDescriptor;
using quorvel_render::render_resource::pipeline::ShaderDefVal;
using quorvel_render::render_resource::pipeline::ShaderHandle;

RenderPipelineDescriptor line_pipeline_descriptor(LinePipelineParams p) {
  std::vector<ShaderDefVal> defs;
  defs.push_back(ShaderDefVal::Bool("SIXTEEN_BYTE_ALIGNMENT", true));
  if (p.perspective) defs.push_back(ShaderDefVal::Bool("PERSPECTIVE", true));
  if (!p.dot_coordinate) defs.push_back(ShaderDefVal::Bool("NO_DOT_COORDINATE", true));
  if (p.pulled_layout) {
    defs.push_back(ShaderDefVal::Bool("PULLED_VERTICES", true));
    if (p.strip) defs.push_back(ShaderDefVal::Bool("LINE_STRIP", true));
    defs.push_back(ShaderDefVal::UInt("SEGMENTS_PER_INSTANCE", PULLED_SEGMENTS_PER_INSTANCE));
    p.buffers.clear();
  }
  const ShaderHandle shader =
      ShaderHandle::weak(quorvel_render::render_resource::shader::internal_shader_id(p.shader_low));
  const gpu::TextureFormat format = p.hdr ? gpu::TextureFormat::Rgba16Float : gpu::TextureFormat::Rgba8UnormSrgb;
  RenderPipelineDescriptor d;
  d.label = std::move(p.label);
  d.layout = {std::move(p.view_layout), std::move(p.uniform_layout)};
  if (p.pulled_layout) d.layout.push_back(std::move(*p.pulled_layout));
  d.vertex = {shader, defs, std::move(p.vertex_entry), std::move(p.buffers)};
  d.fragment = FragmentState{shader, std::move(defs), std::move(p.fragment_entry),
                             {gpu::ColorTargetState{format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::ALL}}};
  gpu::DepthStencilState depth;
  depth.format = gpu::TextureFormat::Depth32Float;
  depth.depth_write_enabled = true;
  depth.depth_compare = p.depth_compare;
  depth.stencil.read_mask = 0;
  depth.stencil.write_mask = 0;
  d.depth_stencil = depth;
  d.multisample.count = p.samples;
  d.zero_initialize_workgroup_memory = false;
  return d;
}

std::string joint_vertex_entry(GizmoLineJoint joints, bool three_d) {
  switch (joints.kind) {
    case GizmoLineJoint::Kind::Miter: return "vertex_miter";
    case GizmoLineJoint::Kind::Round: return "vertex_round";
    case GizmoLineJoint::Kind::Bevel: return "vertex_bevel";
    case GizmoLineJoint::Kind::None: break;
  }
  constexpr std::string_view message =
      "There is no entry point for line joints with GizmoLineJoints::None. Please consider aborting the drawing "
      "process before reaching this stage.";
  if (three_d) {
    QUORVEL_ERROR("quorvel_gizmos::pipeline_3d", message);
  } else {
    QUORVEL_ERROR("quorvel_gizmos::pipeline_2d", message);
  }
  return "vertex_bevel";
}

bool set_gizmo_pipeline(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                        quorvel_render::render_resource::pipeline::CachedRenderPipelineId id) {
  const auto* cache = world.get_resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  const auto* pipeline = cache ? cache->get_render_pipeline(id) : nullptr;
  if (!pipeline) return false;
  pass.set_render_pipeline(*pipeline);
  return true;
}

const GpuLineGizmo* bind_gizmo_uniform(const quorvel_ecs::World& world,
                                       quorvel_render::render_phase::TrackedRenderPass& pass, quorvel_ecs::Entity item) {
  const auto* index = world.get<quorvel_render::render_resource::DynamicUniformIndex<LineGizmoUniform>>(item);
  const auto* config = world.get<GizmoMeshConfig>(item);
  const auto* uniform_group = world.get_resource<LineGizmoUniformBindgroup>();
  if (!index || !config || !uniform_group) return nullptr;
  const std::uint32_t gizmo_offsets[] = {index->index};
  pass.set_bind_group(1, uniform_group->bindgroup, gizmo_offsets);
  const auto* assets = world.get_resource<quorvel_render::render_asset::RenderAssets<GpuLineGizmo>>();
  if (!assets) return nullptr;
  return assets->get(config->handle.id());
}

namespace {
// Whole batches as instances, then the rest as one instance whose first vertex continues the
// count, so that every vertex finds its item from its index and instance alone.
// Window by window: group 2 at the window's first point, then its items in batches.
template <class DrawBatches>
void for_each_window(quorvel_render::render_phase::TrackedRenderPass& pass, const GpuLineGizmo& line,
                     std::uint32_t items, DrawBatches draw_batches) {
  const std::uint32_t points_per_item = line.is_strip ? 1 : 2;
  for (std::uint32_t first = 0; first < items; first += PULLED_SEGMENTS_PER_WINDOW) {
    const std::uint32_t point = first * points_per_item;
    const std::uint32_t offsets[] = {12 * point, 16 * point};
    pass.set_bind_group(2, line.pulled->bind_group, offsets);
    const std::uint32_t in_window = std::min(PULLED_SEGMENTS_PER_WINDOW, items - first);
    const std::uint32_t batch = PULLED_SEGMENTS_PER_INSTANCE;
    draw_batches(in_window / batch, in_window % batch);
  }
}

void draw_pulled(quorvel_render::render_phase::TrackedRenderPass& pass, const GpuLineGizmo& line,
                 std::uint32_t vertices_per_item, std::uint32_t items) {
  const std::uint32_t batch = PULLED_SEGMENTS_PER_INSTANCE;
  for_each_window(pass, line, items, [&](std::uint32_t whole, std::uint32_t rest) {
    if (whole) pass.draw(vertices_per_item * batch, whole, 0, 0);
    if (rest) pass.draw(vertices_per_item * rest, 1, vertices_per_item * batch * whole, 0);
  });
}

void draw_pulled_quads(quorvel_render::render_phase::TrackedRenderPass& pass, const GpuLineGizmo& line,
                       std::uint32_t quads) {
  pass.set_index_buffer({&line.pulled->quad_indices, 0, std::nullopt}, gpu::IndexFormat::Uint16);
  const std::uint32_t batch = PULLED_SEGMENTS_PER_INSTANCE;
  for_each_window(pass, line, quads, [&](std::uint32_t whole, std::uint32_t rest) {
    if (whole) pass.draw_indexed(6 * batch, whole, 0, 0, 0);
    if (rest) pass.draw_indexed(6 * rest, 1, 0, std::int32_t(4 * batch * whole), 0);
  });
}
}  // namespace

void draw_gizmo_segments(quorvel_render::render_phase::TrackedRenderPass& pass, const GpuLineGizmo& line) {
  const std::uint32_t n = line.vertex_count;
  if (n < 2) return;
  if (line.pulled) {
    draw_pulled_quads(pass, line, line.is_strip ? n - 1 : n / 2);
    return;
  }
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

void draw_gizmo_joints(quorvel_render::render_phase::TrackedRenderPass& pass, const GpuLineGizmo& line) {
  const std::uint32_t n = line.vertex_count;
  if (n <= 2 || !line.is_strip || line.joints.kind == GizmoLineJoint::Kind::None) return;
  std::uint32_t vertices = 3;
  if (line.joints.kind == GizmoLineJoint::Kind::Miter) vertices = 6;
  if (line.joints.kind == GizmoLineJoint::Kind::Round) vertices = 3 * line.joints.resolution;
  if (line.pulled) {
    draw_pulled(pass, line, vertices, n - 2);
    return;
  }
  const std::uint64_t p = 12ull * n, c = 16ull * n;
  pass.set_vertex_buffer(0, {&line.position_buffer, 0, p - 24});
  pass.set_vertex_buffer(1, {&line.position_buffer, 12, p - 24});
  pass.set_vertex_buffer(2, {&line.position_buffer, 24, p - 24});
  pass.set_vertex_buffer(3, {&line.color_buffer, 16, c - 32});
  pass.draw(vertices, n - 2, 0, 0);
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
