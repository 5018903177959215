#pragma once
// The 64 layouts of the mesh view bind group (group 0 of every mesh shader), built once at
// start-up; the entries follow `quorvel_pbr::mesh_view_bindings` binding for binding.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/render/mesh_pipeline_key.hpp"
#include "quorvel_render/render_resource/resource.hpp"
#include "quorvel_render/renderer/render_device.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh_view_layouts {

using mesh_pipeline_key::MeshViewLayoutIndex;
using MeshViewLayoutKey = MeshViewLayoutIndex;

// Storage buffers per stage from which the cluster bindings (8-10) are storage buffers.
inline constexpr std::uint32_t CLUSTERED_STORAGE_BUFFER_BINDINGS = 3;
// The same for the visibility ranges (binding 14); the shader module and the buffer that fills
// the binding test the same number.
inline constexpr std::uint32_t VISIBILITY_RANGES_STORAGE_BUFFER_BINDINGS = 4;

// What of the device decides the entries.
struct MeshViewLayoutDevice {
  std::uint32_t max_storage_buffers_per_shader_stage = 8;
  std::uint32_t max_storage_textures_per_shader_stage = 4;
  bool texture_binding_array = false;
  bool non_uniform_indexing = false;
  bool fragment_writable_storage = true;

  static MeshViewLayoutDevice of(const gpu::Limits& limits, gpu::Features features, gpu::DownlevelFlags downlevel);
  // Arrays of 8 environment maps and irradiance volumes at bindings 17, 18 and 21.
  bool binding_arrays_usable() const {
    return max_storage_textures_per_shader_stage >= 24 && texture_binding_array && non_uniform_indexing;
  }
};

// "mesh_view_layout" with one suffix per set bit, in bit order.
std::string mesh_view_layout_label(MeshViewLayoutKey key);
std::vector<gpu::BindGroupLayoutEntry> mesh_view_layout_entries(MeshViewLayoutKey key,
                                                                const MeshViewLayoutDevice& device);
// Bit n set when binding n takes a dynamic offset; a group's offsets go in binding order.
std::uint64_t dynamic_binding_mask(const std::vector<gpu::BindGroupLayoutEntry>& entries);

// Element i is the layout for key i; copies share the layouts.
struct MeshPipelineViewLayouts {
  std::shared_ptr<const std::array<quorvel_render::render_resource::BindGroupLayout, 64>> layouts;
  // What the layouts were made for; the bind groups follow the same entries.
  MeshViewLayoutDevice caps;
  // Element i is the dynamic binding mask of layout i.
  std::array<std::uint64_t, 64> dynamic_bindings{};

  static MeshPipelineViewLayouts build(const quorvel_render::renderer::RenderDevice& device,
                                       const MeshViewLayoutDevice& caps);
  // Reads RenderDevice and RenderAdapter; a missing one stops the program.
  static MeshPipelineViewLayouts from_world(quorvel_ecs::World& world);
  const quorvel_render::render_resource::BindGroupLayout& get(MeshViewLayoutKey key) const {
    return (*layouts)[key.bits & 63];
  }
  std::uint64_t dynamic_binding_mask(MeshViewLayoutKey key) const { return dynamic_bindings[key.bits & 63]; }
};

}  // namespace quorvel_pbr::render::mesh_view_layouts

QUORVEL_TYPE(quorvel_pbr::render::mesh_view_layouts::MeshPipelineViewLayouts);
