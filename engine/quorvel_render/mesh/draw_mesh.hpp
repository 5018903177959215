#pragma once
// The last command of every mesh draw function: binds the mesh's slabs and issues one direct or
// indirect draw for a phase item. The mesh pipeline looks the mesh up and passes it here.
#include <cstdint>
#include <optional>

#include "quorvel_render/batching/gpu_preprocessing.hpp"
#include "quorvel_render/mesh.hpp"
#include "quorvel_render/mesh/allocator.hpp"
#include "quorvel_render/render_phase/draw_state.hpp"
#include "quorvel_render/render_phase/phase.hpp"

namespace quorvel_render::mesh::draw_mesh {

using render_phase::DrawExtraIndex;
using render_phase::InstanceRange;
using render_phase::TrackedRenderPass;

struct MeshDrawSource {
  const RenderMesh* mesh = nullptr;
  const allocator::MeshSlice* vertex_slice = nullptr;
  // Required for an indexed mesh; an indexed mesh without one is skipped.
  const allocator::MeshSlice* index_slice = nullptr;
};

enum class DrawMeshOutcome : std::uint8_t { Drawn, Skipped };

// The slabs are shared, so the mesh is reached through start offsets, never buffer offsets.
// An indirect index with no uploaded buffer, or past the uploaded records, skips with a warning.
struct DrawMesh {
  static DrawMeshOutcome render(TrackedRenderPass& pass, const MeshDrawSource& source, InstanceRange instance_range,
                                DrawExtraIndex extra_index,
                                const batching::gpu_preprocessing::IndirectParametersBuffer* indirect);
};

}  // namespace quorvel_render::mesh::draw_mesh

namespace quorvel_render::mesh {
using draw_mesh::DrawMesh;
using draw_mesh::DrawMeshOutcome;
using draw_mesh::MeshDrawSource;
}  // namespace quorvel_render::mesh
