#pragma once
// The render side of line gizmos shared by the 2D and 3D pipelines: the per-entity uniform and
// settings made at extraction, the uniform bind group, and the GPU vertex buffers of each asset.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <tuple>

#include "quorvel_asset/handle.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_gizmos/quorvel_gizmos.hpp"
#include "quorvel_render/extract_param.hpp"
#include "quorvel_render/render_asset.hpp"
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_resource/pipeline.hpp"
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

// How segments and joints reach the vertex stage. `Instanced`: one instance per segment or
// joint, its points bound as per-instance vertex buffers. `Pulled`, for CPU adapters, which run
// their vertex front end (and an allocation) once per instance: each instance draws a batch,
// its vertices reading their points from the same buffers through uniform windows (group 2).
// `GizmoPlugin::finish` picks the adapter's form unless the render world already holds one.
struct LineGizmoDrawForm {
  enum class Kind : std::uint8_t { Instanced, Pulled };
  Kind kind = Kind::Instanced;
  static LineGizmoDrawForm for_adapter(gpu::DeviceType device_type);
  bool operator==(const LineGizmoDrawForm&) const = default;
};

// Segments (or joints) per instance of the pulled form: lavapipe pays for each instance, and
// for each run of vertices it clips a cost that grows with the run.
inline constexpr std::uint32_t PULLED_SEGMENTS_PER_INSTANCE = 32;
// Segments (or joints) per window of the pulled form: the buffers are read as 64 KiB uniform
// windows, since lavapipe gathers a uniform read for 8 lanes at once but makes a storage read
// one lane at a time; a list's 4096 colours fill one window.
inline constexpr std::uint32_t PULLED_SEGMENTS_PER_WINDOW = 2048;
inline constexpr std::uint64_t PULLED_WINDOW_BYTES = 64 << 10;

// In the render world only in the pulled form: the layout of group 2, a window of the positions
// (binding 0) and one of the colours (binding 1), both at dynamic offsets, for the vertex stage, and the indices of one instance's batch of
// segments, four vertices a quad, so that lavapipe shades the two shared corners once.
struct PulledLineGizmoResources {
  quorvel_render::render_resource::BindGroupLayout layout;
  quorvel_render::render_resource::Buffer quad_indices;
};
// Quad q of a batch is vertices 4q to 4q + 3 as triangles (0, 1, 2) and (0, 2, 3).
std::vector<std::uint16_t> pulled_quad_indices(std::uint32_t quads);
PulledLineGizmoResources create_pulled_line_gizmo_resources(const quorvel_render::renderer::RenderDevice& device);
// Group 2's layout where the render world draws the pulled form, for the line pipelines.
std::optional<quorvel_render::render_resource::BindGroupLayout> pulled_line_layout(const quorvel_ecs::World& render_world);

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
  // The pulled form's group 2 over the two buffers, each padded by a window so that the last
  // window fits, and its quad indices; none in the instanced form.
  struct Pulled {
    quorvel_render::render_resource::BindGroup bind_group;
    quorvel_render::render_resource::Buffer quad_indices;
  };
  std::optional<Pulled> pulled;

  static quorvel_render::render_asset::RenderAssetUsages asset_usage(const LineGizmo&) {
    return quorvel_render::render_asset::RenderAssetUsages::all();
  }
  static std::optional<std::size_t> byte_length(const LineGizmo&) { return std::nullopt; }
  using PrepareParams = std::tuple<quorvel_ecs::Res<quorvel_render::renderer::RenderDevice>,
                                   std::optional<quorvel_ecs::Res<PulledLineGizmoResources>>>;
  static quorvel_utils::Result<GpuLineGizmo, quorvel_render::render_asset::PrepareError<LineGizmo>> prepare(
      LineGizmo&& source, PrepareParams& params);
};

// Vertex buffers of the segment pipelines: four per-instance buffers for strips (start, end,
// start colour, end colour; one buffer bound at two offsets), two of paired entries for lists.
std::vector<gpu::VertexBufferLayout> gizmo_segment_vertex_layouts(bool strip);
// Three position buffers (before, at and after the joint) and the joint's colour.
std::vector<gpu::VertexBufferLayout> gizmo_joint_vertex_layouts();

// What tells the 2D and 3D line pipelines apart; everything else of the descriptor is shared.
struct LinePipelineParams {
  std::string label;
  std::uint64_t shader_low = 0;
  std::string vertex_entry;
  std::vector<gpu::VertexBufferLayout> buffers;
  std::string fragment_entry;
  bool hdr = false;
  std::uint32_t samples = 1;
  bool perspective = false;
  // Segment pipelines whose fragment stage reads no dot coordinate define NO_DOT_COORDINATE.
  bool dot_coordinate = true;
  gpu::CompareFunction depth_compare = gpu::CompareFunction::Greater;
  quorvel_render::render_resource::BindGroupLayout view_layout;
  quorvel_render::render_resource::BindGroupLayout uniform_layout;
  // The pulled form: group 2, no vertex buffers, PULLED_VERTICES, and LINE_STRIP for strips.
  std::optional<quorvel_render::render_resource::BindGroupLayout> pulled_layout;
  bool strip = false;
};
quorvel_render::render_resource::pipeline::RenderPipelineDescriptor line_pipeline_descriptor(LinePipelineParams params);
// The joint vertex entry point; `None` is logged as an error of the 2D or 3D pipeline module and
// drawn as a bevel.
std::string joint_vertex_entry(GizmoLineJoint joints, bool three_d);

// The draw functions' first step: false, and nothing set, while the pipeline is not ready.
bool set_gizmo_pipeline(const quorvel_ecs::World& world, quorvel_render::render_phase::TrackedRenderPass& pass,
                        quorvel_render::render_resource::pipeline::CachedRenderPipelineId id);
// Their third step: group 1 at the item's uniform offset, then the item's prepared line; none
// (and group 1 left alone) when the item or its line is not ready.
const GpuLineGizmo* bind_gizmo_uniform(const quorvel_ecs::World& world,
                                       quorvel_render::render_phase::TrackedRenderPass& pass, quorvel_ecs::Entity item);
// The last step of the two draw functions: one quad per segment, one fan or triangle per
// interior strip point, as instances or, in the pulled form, as instanced batches; buffers too short for either draw nothing.
void draw_gizmo_segments(quorvel_render::render_phase::TrackedRenderPass& pass, const GpuLineGizmo& line);
void draw_gizmo_joints(quorvel_render::render_phase::TrackedRenderPass& pass, const GpuLineGizmo& line);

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
QUORVEL_TYPE_AS(quorvel_gizmos::render::LineGizmoDrawForm, "quorvel_gizmos::LineGizmoDrawForm");
QUORVEL_TYPE_AS(quorvel_gizmos::render::PulledLineGizmoResources, "quorvel_gizmos::PulledLineGizmoResources");
QUORVEL_SYSTEM(quorvel_gizmos::render::extract_gizmo_data);
QUORVEL_SYSTEM(quorvel_gizmos::render::prepare_line_gizmo_bind_group);
