#pragma once
// Joint matrices and morph weights of the visible skinned and morphed entities, one buffer per
// kind and frame, each entity reached by a 256-byte-aligned offset into a fixed binding window.
// Last frame's buffers and offsets are kept for motion vectors.
#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_math/mat.hpp"
#include "quorvel_pbr/render/gpu_buffer_vec.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_pbr::render::mesh_skin_morph {

using quorvel_ecs::entity::Entity;
using quorvel_math::Mat4;

inline constexpr std::uint32_t JOINTS_PER_SKIN = 256;
inline constexpr std::uint32_t MAX_MORPH_WEIGHTS = 64;

using OffsetMap = quorvel_ecs::entity::EntityHashMap<std::uint32_t>;

struct SkinIndices {
  OffsetMap current;
  OffsetMap previous;
  // Visible entities whose skin could not be gathered this frame (its inverse bind poses not
  // loaded, a joint gone, too few poses): drawn in no pass until it can be.
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> left_out;
};

struct SkinUniforms {
  gpu_buffer_vec::GpuBufferVec<Mat4> current_buffer{gpu::BufferUsages::UNIFORM};
  gpu_buffer_vec::GpuBufferVec<Mat4> previous_buffer{gpu::BufferUsages::UNIFORM};
};

struct MorphIndices {
  OffsetMap current;
  OffsetMap previous;
};

struct MorphUniforms {
  gpu_buffer_vec::GpuBufferVec<float> current_buffer{gpu::BufferUsages::UNIFORM};
  gpu_buffer_vec::GpuBufferVec<float> previous_buffer{gpu::BufferUsages::UNIFORM};
};

// Swaps current and previous and empties the new current side (GPU buffers stay).
void begin_skin_frame(SkinIndices& indices, SkinUniforms& uniforms);
void begin_morph_frame(MorphIndices& indices, MorphUniforms& uniforms);

// Appends one skin's matrices (at most 256) padded to a multiple of 4 and records its byte
// offset.
void append_skin(SkinIndices& indices, SkinUniforms& uniforms, Entity entity, std::span<const Mat4> joints);
// Pads with zero matrices until 256 follow the start of the last block, so every window lies
// inside the buffer; with no skins the buffer is 256 zero matrices.
void finish_skins(const SkinIndices& indices, SkinUniforms& uniforms);

// Records that a visible entity's skin could not be gathered this frame.
void leave_out_skin(SkinIndices& indices, Entity entity);

// Appends the first 64 weights padded to 64 and records the byte offset. An empty list still
// appends a zeroed block, so its window never reaches past the buffer's end.
void append_morph(MorphIndices& indices, MorphUniforms& uniforms, Entity entity, std::span<const float> weights);

// How one entity's mesh is deformed this frame. The pipeline key and the group-1 bind group of
// every pass are both chosen from it, so the bind group always matches the pipeline's layout.
struct MeshDeformation {
  bool skinned = false;
  bool morphed = false;
};
// `mesh_skinned`: the mesh has both joint attributes; `mesh_morphed`: it has morph targets.
// Skinned only with this frame's joint matrices and morphed only with this frame's weights;
// none when the mesh would be skinned but the entity's skin was left out.
std::optional<MeshDeformation> mesh_deformation(const SkinIndices& skins, const MorphIndices& morphs, Entity entity,
                                                bool mesh_skinned, bool mesh_morphed);

// The joint matrices of a skin: joint transform times inverse bind pose, for the first 256
// joints; nothing when a joint has no transform or poses are too few.
std::optional<std::vector<Mat4>> joint_matrices(std::span<const std::optional<Mat4>> joint_transforms,
                                                std::span<const Mat4> inverse_bindposes);

}  // namespace quorvel_pbr::render::mesh_skin_morph

QUORVEL_TYPE_AS(quorvel_pbr::render::mesh_skin_morph::SkinIndices, "quorvel_pbr::render::skin::SkinIndices");
QUORVEL_TYPE(quorvel_pbr::render::mesh_skin_morph::SkinUniforms);
QUORVEL_TYPE_AS(quorvel_pbr::render::mesh_skin_morph::MorphIndices, "quorvel_pbr::render::morph::MorphIndices");
QUORVEL_TYPE(quorvel_pbr::render::mesh_skin_morph::MorphUniforms);
