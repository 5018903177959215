/*
 * Records one mesh draw in two stages: the inputs are checked first, and only then are buffers
 * bound and the draw issued. Since each skip returns before the first call on the pass, a skipped
 * item leaves the pass state as it was. An optional byte offset carries the choice made during the
 * checks to the draw calls: set means indirect, empty means direct.
 */
#include "quorvel_render/mesh/draw_mesh.hpp"

#include "quorvel_utils/log.hpp"

namespace quorvel_render::mesh::draw_mesh {

DrawMeshOutcome DrawMesh::render(TrackedRenderPass& pass, const MeshDrawSource& source, InstanceRange instance_range,
                                 DrawExtraIndex extra_index,
                                 const batching::gpu_preprocessing::IndirectParametersBuffer* indirect) {
  if (!source.mesh || !source.vertex_slice) return DrawMeshOutcome::Skipped;
  std::optional<std::uint64_t> indirect_offset;
  if (extra_index.is_indirect_parameters_index()) {
    if (!indirect || !indirect->buffer) {
      QUORVEL_WARN("quorvel_pbr::render::mesh", "Not rendering mesh because indirect parameters buffer wasn't present");
      return DrawMeshOutcome::Skipped;
    }
    std::uint32_t index = extra_index.low_bits();
    // Past the uploaded records the GPU would read another draw's parameters or none at all.
    if (index >= indirect->uploaded_len) {
      QUORVEL_WARN("quorvel_pbr::render::mesh", "Not rendering mesh because its indirect parameters record is missing");
      return DrawMeshOutcome::Skipped;
    }
    // Widened to 64 bits before the multiplication, so a large index cannot wrap the byte offset.
    indirect_offset = std::uint64_t(index) * batching::gpu_preprocessing::IndirectParameters::SIZE;
  }
  const mesh::RenderMesh& mesh = *source.mesh;
  if (mesh.indexing.indexed && !source.index_slice) return DrawMeshOutcome::Skipped;
  // Emptied ranges stand for dropped draws.
  if (!indirect_offset && instance_range.end <= instance_range.start) return DrawMeshOutcome::Skipped;
  pass.set_vertex_buffer(0, render_resource::BufferSlice{&source.vertex_slice->buffer, 0, std::nullopt});
  // Used by the direct draws only, where the check above has ensured end > start; a range of 4..7
  // gives 3 instances, beginning at 4.
  const std::uint32_t instances = instance_range.end - instance_range.start;
  if (!mesh.indexing.indexed) {
    if (indirect_offset) {
      pass.draw_indirect(*indirect->buffer, *indirect_offset);
    } else {
      // Without indices the vertex count is the slice length: a slice of 100..136 draws 36
      // vertices from vertex 100.
      pass.draw(source.vertex_slice->end - source.vertex_slice->start, instances, source.vertex_slice->start,
                instance_range.start);
    }
    return DrawMeshOutcome::Drawn;
  }
  pass.set_index_buffer(render_resource::BufferSlice{&source.index_slice->buffer, 0, std::nullopt}, 0,
                        mesh.indexing.index_format);
  if (indirect_offset) {
    pass.draw_indexed_indirect(*indirect->buffer, *indirect_offset);
  } else {
    // The vertex start goes in as the base vertex that the GPU adds to each index. With a slice
    // starting at 100, index 2 fetches vertex 102, so the stored indices can stay relative to the
    // mesh.
    pass.draw_indexed(mesh.indexing.count, instances, source.index_slice->start,
                      static_cast<std::int32_t>(source.vertex_slice->start), instance_range.start);
  }
  return DrawMeshOutcome::Drawn;
}

}  // namespace quorvel_render::mesh::draw_mesh
