#pragma once
// A mesh vertex layout holding the given attributes, 16 bytes apart, for specialisation tests.
#include <initializer_list>

#include "quorvel_mesh/vertex.hpp"

namespace vertex_layout_support {

inline quorvel_mesh::vertex::MeshVertexBufferLayout layout_of(
    std::initializer_list<quorvel_mesh::vertex::MeshVertexAttribute> attributes) {
  quorvel_mesh::vertex::MeshVertexBufferLayout l;
  std::uint64_t offset = 0;
  for (const auto& a : attributes) {
    l.attribute_ids.push_back(a.id);
    l.layout.attributes.push_back({a.format, offset, 0});
    offset += 16;
  }
  l.layout.array_stride = offset;
  return l;
}

}  // namespace vertex_layout_support
