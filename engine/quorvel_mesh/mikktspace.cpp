/*
 * Checks that a mesh can have tangents, then lets the MikkTSpace library compute them through an
 * adapter over the mesh's arrays. Data flows from the mesh's position, normal and UV vectors
 * through the adapter's callbacks into a separate output vector, so the mesh itself is not
 * modified. The range check has to pass before the library runs, because the callbacks index the
 * arrays without checking. Failures come back as error values that can be compared and printed.
 */
#include "quorvel_mesh/mikktspace.hpp"

#include <algorithm>

#include "mikktspace/mikktspace.hpp"
#include "quorvel_mesh/mesh.hpp"

namespace quorvel_mesh::mikktspace {

bool GenerateTangentsError::operator==(const GenerateTangentsError& o) const {
  // Beyond the kind, equality looks just at the fields that kind uses. The others hold fillers, so
  // two MikktspaceError values are equal whatever those contain.
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::UnsupportedTopology: return topology == o.topology;
    case Kind::MissingVertexAttribute: return attribute_name == o.attribute_name;
    case Kind::InvalidVertexAttributeFormat:
      return attribute_name == o.attribute_name && expected_format == o.expected_format;
    case Kind::MikktspaceError: return true;
  }
  return false;
}

std::string GenerateTangentsError::debug_format() const {
  switch (kind) {
    case Kind::UnsupportedTopology: return "UnsupportedTopology(" + std::string(mesh::topology_name(topology)) + ")";
    case Kind::MissingVertexAttribute: return "MissingVertexAttribute(\"" + std::string(attribute_name) + "\")";
    case Kind::InvalidVertexAttributeFormat:
      return "InvalidVertexAttributeFormat(\"" + std::string(attribute_name) + "\", " +
             std::string(vertex::vertex_format_name(expected_format)) + ")";
    case Kind::MikktspaceError: return "MikktspaceError";
  }
  return "?";
}

std::string GenerateTangentsError::display_format() const {
  switch (kind) {
    case Kind::UnsupportedTopology: return "cannot generate tangents for " + std::string(mesh::topology_name(topology));
    case Kind::MissingVertexAttribute: return "missing vertex attributes '" + std::string(attribute_name) + "'";
    case Kind::InvalidVertexAttributeFormat:
      return "the '" + std::string(attribute_name) + "' vertex attribute should have " +
             std::string(vertex::vertex_format_name(expected_format)) + " format";
    case Kind::MikktspaceError: return "mesh not suitable for tangent generation";
  }
  return "?";
}

namespace {

// Reads the mesh's arrays in place; corners sharing a vertex share its output slot, the last
// write winning.
class MeshGeometry final : public ::mikktspace::Geometry {
 public:
  // Keeps the pointer and references without copying, so the mesh's arrays and the output vector
  // must outlive this object and must not be resized while it is in use.
  MeshGeometry(const index::Indices* indices, const std::vector<std::array<float, 3>>& positions,
               const std::vector<std::array<float, 3>>& normals, const std::vector<std::array<float, 2>>& uvs,
               std::vector<std::array<float, 4>>& out)
      : indices_(indices), positions_(positions), normals_(normals), uvs_(uvs), out_(out) {}

  // Integer division drops an incomplete last face: 8 corners give 2 faces, and the last two
  // corners are never visited.
  std::size_t num_faces() const override { return (indices_ ? indices_->len() : positions_.size()) / 3; }
  std::size_t num_vertices_of_face(std::size_t) const override { return 3; }
  std::array<float, 3> position(std::size_t f, std::size_t v) const override { return positions_[vertex(f, v)]; }
  std::array<float, 3> normal(std::size_t f, std::size_t v) const override { return normals_[vertex(f, v)]; }
  std::array<float, 2> tex_coord(std::size_t f, std::size_t v) const override { return uvs_[vertex(f, v)]; }
  void set_tangent(std::size_t f, std::size_t v, std::array<float, 4> t) override { out_[vertex(f, v)] = t; }

  // Every corner's vertex is inside all three arrays.
  bool in_range() const {
    // The output vector needs no check of its own, as generate_tangents_for_mesh sizes it to the
    // positions and the limit never exceeds that.
    const std::size_t limit = std::min({positions_.size(), normals_.size(), uvs_.size()});
    for (std::size_t f = 0; f < num_faces(); ++f) {
      for (std::size_t v = 0; v < 3; ++v) {
        if (vertex(f, v) >= limit) return false;
      }
    }
    return true;
  }

 private:
  // Maps a face corner to its vertex. Face 2, corner 1 is corner 2 * 3 + 1 = 7: an indexed mesh
  // returns the index stored at 7, another mesh returns 7 itself.
  std::size_t vertex(std::size_t f, std::size_t v) const { return indices_ ? indices_->get(f * 3 + v) : f * 3 + v; }

  const index::Indices* indices_;
  const std::vector<std::array<float, 3>>& positions_;
  const std::vector<std::array<float, 3>>& normals_;
  const std::vector<std::array<float, 2>>& uvs_;
  std::vector<std::array<float, 4>>& out_;
};

// Looks up an attribute by id and returns a pointer to its elements instead of a copy, so the mesh
// must stay unchanged while the result is in use. Both the format and the element type have to
// match, and the error names the attribute and, for a mismatch, the format expected.
template <class Elem>
quorvel_utils::Result<const std::vector<Elem>*, GenerateTangentsError> require(const mesh::Mesh& m,
                                                                               const vertex::MeshVertexAttribute& a) {
  const vertex::VertexAttributeValues* values = m.attribute(a.id);
  if (!values) return quorvel_utils::Err(GenerateTangentsError::MissingVertexAttribute(a.name));
  const std::vector<Elem>* elems = values->elements<Elem>();
  if (values->format() != a.format || !elems) {
    return quorvel_utils::Err(GenerateTangentsError::InvalidVertexAttributeFormat(a.name, a.format));
  }
  return elems;
}

}  // namespace

std::string Tangents::debug_format() const { return "Tangents(" + std::to_string(values.size()) + ")"; }

// Tests topology, position, normal and UV in that order and reports the first failure, so a mesh
// lacking both normals and UVs is reported as missing its normals.
quorvel_utils::Result<Tangents, GenerateTangentsError> generate_tangents_for_mesh(const mesh::Mesh& m) {
  using mesh::Mesh;
  if (m.primitive_topology() != gpu::PrimitiveTopology::TriangleList) {
    return quorvel_utils::Err(GenerateTangentsError::UnsupportedTopology(m.primitive_topology()));
  }
  auto positions = require<std::array<float, 3>>(m, Mesh::ATTRIBUTE_POSITION);
  if (positions.is_err()) return quorvel_utils::Err(positions.error());
  auto normals = require<std::array<float, 3>>(m, Mesh::ATTRIBUTE_NORMAL);
  if (normals.is_err()) return quorvel_utils::Err(normals.error());
  auto uvs = require<std::array<float, 2>>(m, Mesh::ATTRIBUTE_UV_0);
  if (uvs.is_err()) return quorvel_utils::Err(uvs.error());

  // Sized by the positions rather than the corners, so an indexed mesh gets one slot per vertex.
  // Slots that no face reaches keep their zero start value.
  std::vector<std::array<float, 4>> tangents(positions.value()->size(), {0, 0, 0, 0});
  // A null index pointer makes the adapter treat consecutive positions as corners. The range check
  // stands first in the condition below, so the library is not called when a corner lies outside
  // an array.
  MeshGeometry geometry(m.indices() ? &*m.indices() : nullptr, *positions.value(), *normals.value(), *uvs.value(),
                        tangents);
  // Corners outside an array give no meaningful tangents: refused like an unsuitable mesh.
  if (!geometry.in_range() || !::mikktspace::generate_tangents(geometry)) {
    return quorvel_utils::Err(GenerateTangentsError::MikktspaceError());
  }
  // Flipped once per slot after generation has finished: a w of 1 from the algorithm is stored as
  // -1.
  for (std::array<float, 4>& t : tangents) t[3] = -t[3];
  return Tangents{std::move(tangents)};
}

}  // namespace quorvel_mesh::mikktspace
