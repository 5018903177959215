#pragma once
// The render side of line gizmos shared by the 2D and 3D pipelines: the per-entity uniform and
// settings made at extraction, the uniform bind group, and the GPU vertex buffers of each asset.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>

#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_resource/component_uniforms.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_render/sync_world.hpp"

namespace quorvel_gizmos::render {

struct LineGizmoUniform {
  float line_width = 0;
  float depth_bias = 0;
  std::uint32_t resolution = 0;
  std::uint32_t _padding = 0;
  static constexpr std::size_t UNIFORM_SIZE = 16;
  void write(std::span<std::byte> out) const { std::memcpy(out.data(), this, UNIFORM_SIZE); }
  bool operator==(const LineGizmoUniform&) const = default;
};
static_assert(sizeof(LineGizmoUniform) == 16);

struct GizmoMeshConfig {
  bool line_perspective = false;
  GizmoLineStyle line_style = GizmoLineStyle::Solid;
  quorvel_render::view::visibility::render_layers::RenderLayers render_layers;
  quorvel_asset::Handle<LineGizmo> handle;
};

struct LineGizmoUniformBindgroupLayout {
  quorvel_render::render_resource::BindGroupLayout layout;
};
struct LineGizmoUniformBindgroup {
  quorvel_render::render_resource::BindGroup bindgroup;
};

// The uniform of one group's entity, or none when the group is disabled.
std::optional<LineGizmoUniform> line_gizmo_uniform(const GizmoConfig& config);
LineGizmoUniformBindgroupLayout create_line_gizmo_layout(const quorvel_render::renderer::RenderDevice& device);

struct GpuLineGizmo {
  using Source = LineGizmo;
  quorvel_render::render_resource::Buffer position_buffer;
  quorvel_render::render_resource::Buffer color_buffer;
  std::uint32_t vertex_count = 0;
  bool is_strip = false;
  GizmoLineJoint joints{};

  static quorvel_render::render_asset::RenderAssetUsages asset_usage(const LineGizmo&) {
    return quorvel_render::render_asset::RenderAssetUsages::all();
  }
  static std::optional<std::size_t> byte_length(const LineGizmo&) { return std::nullopt; }
  using PrepareParams = std::tuple<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>>;
  static quorvel_utils::Result<GpuLineGizmo, quorvel_render::render_asset::PrepareError<LineGizmo>> prepare(
      LineGizmo&& source, PrepareParams& params);
};

using quorvel_render::extract_param::Extract;
void extract_gizmo_data(quorvel_ecs::Commands commands, Extract<quorvel_ecs::Res<LineGizmoHandles>> handles,
                        Extract<quorvel_ecs::Res<GizmoConfigStore>> configs);
void prepare_line_gizmo_bind_group(
    quorvel_ecs::Commands commands, quorvel_ecs::Res<LineGizmoUniformBindgroupLayout> layout,
    quorvel_ecs::Res<quorvel_render::renderer::RenderDevice> device,
    quorvel_ecs::Res<quorvel_render::render_resource::component_uniforms::ComponentUniforms<LineGizmoUniform>> uniforms);

}  // namespace quorvel_gizmos::render

QUORVEL_TYPE_AS(quorvel_gizmos::render::LineGizmoUniform, "quorvel_gizmos::LineGizmoUniform");
QUORVEL_TYPE_AS(quorvel_gizmos::render::GizmoMeshConfig, "quorvel_gizmos::GizmoMeshConfig");
QUORVEL_TYPE_AS(quorvel_gizmos::render::LineGizmoUniformBindgroupLayout, "quorvel_gizmos::LineGizmoUniformBindgroupLayout");
QUORVEL_TYPE_AS(quorvel_gizmos::render::LineGizmoUniformBindgroup, "quorvel_gizmos::LineGizmoUniformBindgroup");
QUORVEL_TYPE_AS(quorvel_gizmos::render::GpuLineGizmo, "quorvel_gizmos::GpuLineGizmo");
QUORVEL_SYSTEM(quorvel_gizmos::render::extract_gizmo_data);
QUORVEL_SYSTEM(quorvel_gizmos::render::prepare_line_gizmo_bind_group);
