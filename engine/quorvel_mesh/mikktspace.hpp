#pragma once
// Tangents for a mesh by MikkTSpace (the platform layer): which meshes qualify, how the mesh is
// presented to the algorithm and how its result is stored.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/types.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_mesh::mesh {
class Mesh;
}

namespace quorvel_mesh::mikktspace {

struct GenerateTangentsError {
  enum class Kind { UnsupportedTopology, MissingVertexAttribute, InvalidVertexAttributeFormat, MikktspaceError };
  Kind kind = Kind::MikktspaceError;
  gpu::PrimitiveTopology topology = gpu::PrimitiveTopology::TriangleList;  // UnsupportedTopology
  std::string_view attribute_name;                                         // the two attribute kinds
  gpu::VertexFormat expected_format = gpu::VertexFormat::Float32x3;        // InvalidVertexAttributeFormat

  static GenerateTangentsError UnsupportedTopology(gpu::PrimitiveTopology t) {
    return {Kind::UnsupportedTopology, t, {}, {}};
  }
  static GenerateTangentsError MissingVertexAttribute(std::string_view name) {
    return {Kind::MissingVertexAttribute, {}, name, {}};
  }
  static GenerateTangentsError InvalidVertexAttributeFormat(std::string_view name, gpu::VertexFormat f) {
    return {Kind::InvalidVertexAttributeFormat, {}, name, f};
  }
  static GenerateTangentsError MikktspaceError() { return {}; }

  bool operator==(const GenerateTangentsError& o) const;
  std::string debug_format() const;
  std::string display_format() const;
};

// One tangent per position: unit direction and, in w, the bitangent's sign (0 for a vertex no
// face uses).
struct Tangents {
  std::vector<std::array<float, 4>> values;
  std::string debug_format() const;
};

// The mesh's tangents (w negated from the algorithm's sign), or why not.
quorvel_utils::Result<Tangents, GenerateTangentsError> generate_tangents_for_mesh(const mesh::Mesh& mesh);

}  // namespace quorvel_mesh::mikktspace

QUORVEL_TYPE(quorvel_mesh::mikktspace::GenerateTangentsError);
