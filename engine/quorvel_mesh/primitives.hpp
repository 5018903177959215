#pragma once
// Shape builders; the icosphere: a subdivided icosahedron on the unit sphere.
#include <cstdint>
#include <string>

#include "quorvel_mesh/mesh.hpp"
#include "quorvel_utils/result.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_mesh::primitives {

// Above this many subdivisions the sphere would have more than 65,536 points.
inline constexpr std::uint32_t MAX_ICOSPHERE_SUBDIVISIONS = 79;

struct IcosphereError {
  std::uint32_t subdivisions = 0;
  // 10 (s + 1)² + 2, saturated at the largest 64-bit value.
  std::uint64_t number_of_resulting_points = 0;

  bool operator==(const IcosphereError&) const = default;
  std::string debug_format() const;
  std::string display_format() const;
};

// 10 (s + 1)² + 2 points, 20 (s + 1)² triangles with 32-bit indices, positions, normals and
// texture coordinates u = 0.5 - atan2(z, x) / 2π, v = acos(y) / π.
quorvel_utils::Result<mesh::Mesh, IcosphereError> ico_sphere_mesh(std::uint32_t subdivisions);

}  // namespace quorvel_mesh::primitives

QUORVEL_TYPE(quorvel_mesh::primitives::IcosphereError);
