#pragma once
// Morten Mikkelsen's MikkTSpace tangent-space generation, in its default configuration (angular
// threshold 180 degrees), over a caller's geometry.
//
// Faces have three or four corners (a quad is split along its shorter diagonal in texture
// space); faces with any other count are left out and get nothing. Corners that agree exactly in
// position, normal and texture coordinate are one vertex, whichever face they come from. A
// vertex's tangent is the angle-weighted average, in the plane of its normal, of the texture
// derivatives of the faces around it that are joined to each other across edges and map the
// texture with the same orientation; a mirrored part of the map meeting an unmirrored one at a
// vertex gets a tangent space of its own there. The sign tells the bitangent's side:
// bitangent = sign * cross(normal, tangent).
//
// Degenerate triangles (two corners at one position) take their corners' spaces from a proper
// triangle sharing the vertex; corners of a triangle whose texture mapping gives no direction
// take the space of the faces they join; a corner with no space to take keeps (1, 0, 0), -1.
#include <array>
#include <cstddef>

namespace mikktspace {

struct TangentSpace {
  std::array<float, 3> tangent{1.0f, 0.0f, 0.0f};    // unit, along increasing u
  std::array<float, 3> bitangent{0.0f, 1.0f, 0.0f};  // unit, along increasing v
  float tangent_magnitude = 1.0f;                    // length of the position's derivative by u
  float bitangent_magnitude = 1.0f;                  // ... by v
  bool orientation_preserving = false;               // the sign is +1

  float sign() const { return orientation_preserving ? 1.0f : -1.0f; }
};

// What the algorithm reads and writes; a corner is (face, vert), vert below the face's count.
class Geometry {
 public:
  virtual ~Geometry() = default;
  virtual std::size_t num_faces() const = 0;
  virtual std::size_t num_vertices_of_face(std::size_t face) const = 0;
  virtual std::array<float, 3> position(std::size_t face, std::size_t vert) const = 0;
  // Unit length, as the algorithm takes it as it is.
  virtual std::array<float, 3> normal(std::size_t face, std::size_t vert) const = 0;
  virtual std::array<float, 2> tex_coord(std::size_t face, std::size_t vert) const = 0;
  // The tangent direction and, in the last component, the sign.
  virtual void set_tangent(std::size_t face, std::size_t vert, std::array<float, 4> tangent) = 0;
  // The whole space of a corner; by default its tangent and sign go to set_tangent.
  virtual void set_tangent_space(std::size_t face, std::size_t vert, const TangentSpace& space);
};

// Stores a space at every corner of every face with three or four corners. False, with nothing
// stored, when there is no such face or every triangle is degenerate, or when the corners are
// too many to number in 32 bits.
bool generate_tangents(Geometry& geometry);

}  // namespace mikktspace
