#pragma once
// The render world's record of each visible mesh entity, keyed by its main-world entity: what
// it draws, its options and, by building mode, its transforms (CPU) or its input slot (GPU).
#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>

#include "quorvel_asset/id.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/entity.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_math/affine.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_mesh/mesh.hpp"
#include "quorvel_pbr/render/mesh_skin_morph.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh_instances {

struct RenderMeshInstanceBits {
  static constexpr std::uint8_t CASTS_SHADOWS = 1;
  static constexpr std::uint8_t AUTO_BATCHABLE = 2;
  static constexpr std::uint8_t PREVIOUS_TRANSFORM_KNOWN = 4;
  // Set after extraction, from the previous frame's skin and morph offsets.
  static constexpr std::uint8_t HAS_PREVIOUS_SKIN = 8;
  static constexpr std::uint8_t HAS_PREVIOUS_MORPH = 16;
};

struct RenderMeshInstanceCommon {
  quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh> mesh_id;
  // 0 is none; material queueing stores its bind group id here through shared access.
  std::atomic<std::uint32_t> material_bind_group{0};
  std::uint8_t bits = 0;

  RenderMeshInstanceCommon() = default;
  RenderMeshInstanceCommon(const RenderMeshInstanceCommon& o)
      : mesh_id(o.mesh_id), material_bind_group(o.material_bind_group.load(std::memory_order_relaxed)), bits(o.bits) {}
  RenderMeshInstanceCommon& operator=(const RenderMeshInstanceCommon& o) {
    mesh_id = o.mesh_id;
    material_bind_group.store(o.material_bind_group.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bits = o.bits;
    return *this;
  }
  bool has(std::uint8_t bit) const { return (bits & bit) != 0; }
};

struct MeshInstanceTransforms {
  quorvel_math::Affine3A world_from_local;
  quorvel_math::Affine3A previous_world_from_local;
  std::uint32_t flags = 0;
};

struct RenderMeshInstanceCpu {
  MeshInstanceTransforms transforms;
  RenderMeshInstanceCommon common;
  // Where the mesh's vertices start in their slab, set once meshes are placed for the frame.
  std::uint32_t first_vertex_index = 0;
};

struct RenderMeshInstanceGpuEntry {
  RenderMeshInstanceCommon common;
  std::uint32_t current_input_index = 0;
  quorvel_math::Vec3 translation;
};

using RenderMeshInstancesCpu = std::unordered_map<quorvel_ecs::Entity, RenderMeshInstanceCpu, quorvel_ecs::entity::EntityHash>;
using RenderMeshInstancesGpu =
    std::unordered_map<quorvel_ecs::Entity, RenderMeshInstanceGpuEntry, quorvel_ecs::entity::EntityHash>;

// What an indirect draw of a mesh needs besides its instances: its index (or vertex) range in
// its slabs. Filled by collection in frames where some view culls on the GPU.
struct MeshIndirectRange {
  bool indexed = false;
  std::uint32_t count = 0;  // indices, or vertices when not indexed
  std::uint32_t first = 0;  // first index, or first vertex
  std::int32_t base_vertex = 0;
};

// One map, in the mode the plugin chose at start-up.
struct RenderMeshInstances {
  std::variant<RenderMeshInstancesCpu, RenderMeshInstancesGpu> instances;
  std::unordered_map<quorvel_asset::id::AssetId<quorvel_mesh::mesh::Mesh>, MeshIndirectRange, quorvel_asset::id::AssetIdHash>
      indirect_ranges;

  static RenderMeshInstances cpu() { return {RenderMeshInstancesCpu{}, {}}; }
  static RenderMeshInstances gpu() { return {RenderMeshInstancesGpu{}, {}}; }
  bool is_gpu() const { return std::holds_alternative<RenderMeshInstancesGpu>(instances); }
  RenderMeshInstanceCommon* common_mut(quorvel_ecs::Entity main_entity);
  const RenderMeshInstanceCommon* common(quorvel_ecs::Entity main_entity) const;

  struct QueueData {
    const RenderMeshInstanceCommon* common = nullptr;
    quorvel_math::Vec3 translation;
  };
  // What queueing needs of a visible mesh: its common part and its world translation.
  std::optional<QueueData> queue_data(quorvel_ecs::Entity main_entity) const;
  std::size_t size() const {
    return std::visit([](const auto& map) { return map.size(); }, instances);
  }
};

// Marks the instances whose entity had joint matrices or morph weights last frame; never clears.
void set_mesh_motion_vector_flags(quorvel_ecs::ResMut<RenderMeshInstances> instances,
                                  quorvel_ecs::Res<mesh_skin_morph::SkinIndices> skin_indices,
                                  quorvel_ecs::Res<mesh_skin_morph::MorphIndices> morph_indices);

}  // namespace quorvel_pbr::render::mesh_instances

QUORVEL_TYPE_AS(quorvel_pbr::render::mesh_instances::RenderMeshInstances, "quorvel_pbr::render::mesh::RenderMeshInstances");
QUORVEL_SYSTEM_AS(quorvel_pbr::render::mesh_instances::set_mesh_motion_vector_flags,
                  "quorvel_pbr::render::mesh::set_mesh_motion_vector_flags");
