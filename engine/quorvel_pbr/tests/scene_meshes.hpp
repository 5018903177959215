#pragma once
// Small meshes for lit-scene tests and benchmarks: an axis-aligned box with a normal per face
// and a flat square in the xz plane facing +y, both with UVs.
#include <array>
#include <cstdint>
#include <vector>

#include "quorvel_mesh/mesh.hpp"

namespace scene_meshes {

inline quorvel_mesh::mesh::Mesh with_faces(std::vector<std::array<float, 3>> positions,
                                           std::vector<std::array<float, 3>> normals) {
  using quorvel_mesh::mesh::Mesh;
  using quorvel_mesh::vertex::VertexAttributeValues;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
  for (std::uint32_t face = 0; face < positions.size() / 4; ++face) {
    uvs.insert(uvs.end(), {{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    const std::uint32_t b = face * 4;
    indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  Mesh mesh(gpu::PrimitiveTopology::TriangleList, quorvel_asset::render_asset::RenderAssetUsages::all());
  mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(positions)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(normals)));
  mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(std::move(uvs)));
  mesh.insert_indices(quorvel_mesh::index::Indices::U32(std::move(indices)));
  return mesh;
}

// A square of side 2 * half at y = 0, counter-clockwise seen from above.
inline quorvel_mesh::mesh::Mesh plane(float half) {
  return with_faces({{-half, 0, half}, {half, 0, half}, {half, 0, -half}, {-half, 0, -half}},
                    {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}});
}

// A box from -half to half on every axis, each face wound counter-clockwise from outside.
inline quorvel_mesh::mesh::Mesh cube(float h) {
  std::vector<std::array<float, 3>> p, n;
  auto face = [&](std::array<float, 3> normal, std::array<std::array<float, 3>, 4> corners) {
    for (const auto& c : corners) {
      p.push_back(c);
      n.push_back(normal);
    }
  };
  face({0, 0, 1}, {{{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}});
  face({0, 0, -1}, {{{h, -h, -h}, {-h, -h, -h}, {-h, h, -h}, {h, h, -h}}});
  face({1, 0, 0}, {{{h, -h, h}, {h, -h, -h}, {h, h, -h}, {h, h, h}}});
  face({-1, 0, 0}, {{{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}}});
  face({0, 1, 0}, {{{-h, h, h}, {h, h, h}, {h, h, -h}, {-h, h, -h}}});
  face({0, -1, 0}, {{{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}});
  return with_faces(std::move(p), std::move(n));
}

}  // namespace scene_meshes
