#pragma once
// Tangent-space generation after Mikkelsen's MikkTSpace (angular threshold 180 degrees), over
// a geometry view, and the mesh side: which meshes qualify and how the result is stored.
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

// What the algorithm reads and writes; corners are (face, vert) with vert in 0..2.
class Geometry {
 public:
  virtual ~Geometry() = default;
  virtual std::size_t num_faces() const = 0;
  virtual std::array<float, 3> position(std::size_t face, std::size_t vert) const = 0;
  virtual std::array<float, 3> normal(std::size_t face, std::size_t vert) const = 0;
  virtual std::array<float, 2> tex_coord(std::size_t face, std::size_t vert) const = 0;
  // Tangent direction (unit) and the bitangent's sign.
  virtual void set_tangent(std::size_t face, std::size_t vert, std::array<float, 4> tangent) = 0;
};

// Runs the algorithm; false when there is no face or every face is degenerate.
bool generate_tangents(Geometry& geometry);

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
