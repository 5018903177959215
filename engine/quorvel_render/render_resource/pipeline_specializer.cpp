/*
 * Hashes and compares vertex-buffer layouts by content, so equal layouts built separately reach
 * the same entry in the mesh specializer's map.
 */
#include "quorvel_render/render_resource/pipeline_specializer.hpp"

namespace quorvel_render::render_resource::pipeline_specializer {

std::size_t VertexLayoutHash::operator()(const gpu::VertexBufferLayout& l) const {
  std::size_t h = std::hash<std::uint64_t>{}(l.array_stride) * 31 + std::size_t(l.step_mode);
  for (const gpu::VertexAttribute& a : l.attributes) {
    // Location 2 at offset 12 puts 2 << 8 and 12 << 32 beside the format bits.
    h = h * 1000003u ^ (std::size_t(a.format) | std::size_t(a.shader_location) << 8 | std::size_t(a.offset) << 32);
  }
  return h;
}

bool VertexLayoutEq::operator()(const gpu::VertexBufferLayout& a, const gpu::VertexBufferLayout& b) const {
  // The loop indexes b by a's length, so the counts must match first.
  if (a.array_stride != b.array_stride || a.step_mode != b.step_mode || a.attributes.size() != b.attributes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.attributes.size(); ++i) {
    const gpu::VertexAttribute &x = a.attributes[i], &y = b.attributes[i];
    // Attributes are matched by position; the same set in another order is a different layout.
    if (x.format != y.format || x.offset != y.offset || x.shader_location != y.shader_location) return false;
  }
  return true;
}

}  // namespace quorvel_render::render_resource::pipeline_specializer
