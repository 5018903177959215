#pragma once
// The per-instance records of the mesh pipeline: the 160-byte record every mesh shader reads,
// the 80-byte input the preprocessing pass expands, and the 32-byte culling box. The plain
// structs are what the CPU fills and uploads as they are; their offsets are checked against the
// record declarations, which are checked against the WGSL structs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "quorvel_math/affine.hpp"
#include "quorvel_math/vec.hpp"
#include "quorvel_render/render_resource/gpu_record.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh_instance_data {

namespace record {
using quorvel_render::render_resource::gpu_record::Field;
using quorvel_render::render_resource::gpu_record::Record;
using T = quorvel_render::render_resource::gpu_record::Type;

inline constexpr Field MESH_FIELDS[] = {
    {"world_from_local", T::Mat3x4},
    {"previous_world_from_local", T::Mat3x4},
    {"local_from_world_transpose_a", T::Mat2x4},
    {"local_from_world_transpose_b", T::F32},
    {"flags", T::U32},
    {"lightmap_uv_rect", T::UVec2},
    {"first_vertex_index", T::U32},
    {"pad_a", T::U32},
    {"pad_b", T::U32},
    {"pad_c", T::U32},
};
inline constexpr Record MESH{"Mesh", MESH_FIELDS};

inline constexpr Field MESH_INPUT_FIELDS[] = {
    {"world_from_local", T::Mat3x4},
    {"lightmap_uv_rect", T::UVec2},
    {"flags", T::U32},
    {"previous_input_index", T::U32},
    {"first_vertex_index", T::U32},
    {"pad_a", T::U32},
    {"pad_b", T::U32},
    {"pad_c", T::U32},
};
inline constexpr Record MESH_INPUT{"MeshInput", MESH_INPUT_FIELDS};

inline constexpr Field MESH_CULLING_DATA_FIELDS[] = {
    {"aabb_center", T::Vec4},
    {"aabb_half_extents", T::Vec4},
};
inline constexpr Record MESH_CULLING_DATA{"MeshCullingData", MESH_CULLING_DATA_FIELDS};
}  // namespace record

inline constexpr std::uint32_t MESH_FLAGS_VISIBILITY_RANGE_INDEX_BITS = 0xFFFFu;
inline constexpr std::uint32_t MESH_FLAGS_SHADOW_RECEIVER_BIT = 1u << 29;
inline constexpr std::uint32_t MESH_FLAGS_TRANSMITTED_SHADOW_RECEIVER_BIT = 1u << 30;
inline constexpr std::uint32_t MESH_FLAGS_SIGN_DETERMINANT_MODEL_3X3_BIT = 1u << 31;
inline constexpr std::uint32_t NO_PREVIOUS_INPUT = 0xFFFFFFFFu;

// Row i of the 4x4 model matrix in vector i: the transposed affine the shaders read.
using AffineRows = std::array<float, 12>;
AffineRows transpose_affine(const quorvel_math::Affine3A& affine);

// The mesh flags: the visibility-range index, the receiver bits and the determinant's sign.
std::uint32_t mesh_flags(const quorvel_math::Affine3A& world_from_local, std::uint32_t visibility_range_index,
                         bool shadow_receiver, bool transmitted_shadow_receiver);

// A lightmap rectangle (min x, min y, max x, max y) in texture coordinates. Corners outside
// 0..1 are clamped first, so a corner never wraps into its neighbour's 16 bits.
std::array<std::uint32_t, 2> pack_lightmap_uv_rect(const std::optional<std::array<float, 4>>& rect);

struct alignas(16) MeshUniform {
  AffineRows world_from_local{};
  AffineRows previous_world_from_local{};
  std::array<float, 8> local_from_world_transpose_a{};
  float local_from_world_transpose_b = 0;
  std::uint32_t flags = 0;
  std::array<std::uint32_t, 2> lightmap_uv_rect{};
  std::uint32_t first_vertex_index = 0;
  std::uint32_t pad_a = 0, pad_b = 0, pad_c = 0;

  static constexpr std::size_t SIZE = 160;
  void encode(std::byte* out) const { std::memcpy(out, this, SIZE); }

  // The inverse-transpose comes from the current transform's 3x3 part.
  static MeshUniform make(const quorvel_math::Affine3A& world_from_local,
                          const quorvel_math::Affine3A& previous_world_from_local, std::uint32_t flags,
                          std::array<std::uint32_t, 2> lightmap_uv_rect, std::uint32_t first_vertex_index);
};

struct alignas(16) MeshInputUniform {
  AffineRows world_from_local{};
  std::array<std::uint32_t, 2> lightmap_uv_rect{};
  std::uint32_t flags = 0;
  std::uint32_t previous_input_index = NO_PREVIOUS_INPUT;
  std::uint32_t first_vertex_index = 0;
  std::uint32_t pad_a = 0, pad_b = 0, pad_c = 0;
};

struct alignas(16) MeshCullingData {
  std::array<float, 4> aabb_center{};
  std::array<float, 4> aabb_half_extents{};
  static MeshCullingData make(const quorvel_math::Vec3& center, const quorvel_math::Vec3& half_extents) {
    return {{center.x, center.y, center.z, 0}, {half_extents.x, half_extents.y, half_extents.z, 0}};
  }
};

namespace checks {
using quorvel_render::render_resource::gpu_record::offset_of;
using quorvel_render::render_resource::gpu_record::size_of;
using quorvel_render::render_resource::gpu_record::Space;
static_assert(sizeof(MeshUniform) == 160 && size_of(record::MESH, Space::Storage) == 160);
static_assert(offsetof(MeshUniform, previous_world_from_local) == offset_of(record::MESH, 1, Space::Storage));
static_assert(offsetof(MeshUniform, local_from_world_transpose_a) == offset_of(record::MESH, 2, Space::Storage));
static_assert(offsetof(MeshUniform, local_from_world_transpose_b) == offset_of(record::MESH, 3, Space::Storage));
static_assert(offsetof(MeshUniform, flags) == offset_of(record::MESH, 4, Space::Storage));
static_assert(offsetof(MeshUniform, lightmap_uv_rect) == offset_of(record::MESH, 5, Space::Storage));
static_assert(offsetof(MeshUniform, first_vertex_index) == offset_of(record::MESH, 6, Space::Storage));
static_assert(sizeof(MeshInputUniform) == 80 && size_of(record::MESH_INPUT, Space::Storage) == 80);
static_assert(offsetof(MeshInputUniform, lightmap_uv_rect) == offset_of(record::MESH_INPUT, 1, Space::Storage));
static_assert(offsetof(MeshInputUniform, flags) == offset_of(record::MESH_INPUT, 2, Space::Storage));
static_assert(offsetof(MeshInputUniform, previous_input_index) == offset_of(record::MESH_INPUT, 3, Space::Storage));
static_assert(offsetof(MeshInputUniform, first_vertex_index) == offset_of(record::MESH_INPUT, 4, Space::Storage));
static_assert(sizeof(MeshCullingData) == 32 && size_of(record::MESH_CULLING_DATA, Space::Storage) == 32);
}  // namespace checks

}  // namespace quorvel_pbr::render::mesh_instance_data

QUORVEL_TYPE_AS(quorvel_pbr::render::mesh_instance_data::MeshUniform, "quorvel_pbr::render::mesh::MeshUniform");
QUORVEL_TYPE_AS(quorvel_pbr::render::mesh_instance_data::MeshInputUniform, "quorvel_pbr::render::mesh::MeshInputUniform");
QUORVEL_TYPE(quorvel_pbr::render::mesh_instance_data::MeshCullingData);
