/*
 * Builds a unit icosphere by splitting each face of an icosahedron into a triangular grid and
 * pushing the grid points out to the sphere. Points go into one growing list, and the mesh's
 * indices are positions in that list. The inner points of an edge are made once and shared by the
 * two faces beside it, which keeps the total at 10n² + 2 for n segments per edge. The subdivision
 * limit is checked before anything is allocated.
 */
#include "quorvel_mesh/primitives.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "quorvel_math/vec.hpp"
#include "quorvel_utils/format.hpp"

namespace quorvel_mesh::primitives {

namespace {

using quorvel_math::Vec3;

// With n = s + 1 this sums 12 corners, 30 edges of n - 1 inner points and 20 faces of (n - 1)(n -
// 2) / 2. For s = 1 that is 12 + 30 + 0 = 42.
std::uint64_t point_count(std::uint32_t s) {
  const std::uint64_t n = std::uint64_t{s} + 1;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Dividing tests for overflow without overflowing; n is at least 1, since the addition was done
  // in 64 bits.
  if (n > (max - 2) / 10 / n) return max;
  return 10 * n * n + 2;
}

// The icosahedron with poles (0, ±1, 0), every face wound counter-clockwise seen from outside.
struct Icosahedron {
  // 0 is the top pole, 1 to 5 the upper ring, 6 to 10 the lower ring, 11 the bottom pole.
  std::array<Vec3, 12> corners;
  std::array<std::array<std::uint32_t, 3>, 20> faces;

  Icosahedron() {
    const float y = 1.0f / std::sqrt(5.0f);
    const float r = 2.0f / std::sqrt(5.0f);
    constexpr float step = 2.0f * std::numbers::pi_v<float> / 5.0f;
    corners[0] = {0, 1, 0};
    for (std::uint32_t k = 0; k < 5; ++k) {
      const float a = step * float(k);
      const float b = a + step / 2.0f;
      corners[1 + k] = {r * std::cos(a), y, r * std::sin(a)};
      corners[6 + k] = {r * std::cos(b), -y, r * std::sin(b)};
    }
    corners[11] = {0, -1, 0};
    std::size_t f = 0;
    for (std::uint32_t k = 0; k < 5; ++k) faces[f++] = {0, 1 + k, 1 + (k + 1) % 5};
    for (std::uint32_t k = 0; k < 5; ++k) {
      faces[f++] = {1 + k, 6 + k, 1 + (k + 1) % 5};
      faces[f++] = {1 + (k + 1) % 5, 6 + k, 6 + (k + 1) % 5};
    }
    for (std::uint32_t k = 0; k < 5; ++k) faces[f++] = {11, 6 + (k + 1) % 5, 6 + k};
    for (auto& face : faces) {
      const Vec3 a = corners[face[0]], b = corners[face[1]], c = corners[face[2]];
      // The solid is centred on the origin, so a + b + c points outward; a normal against it means
      // clockwise winding. The top face {0, 1, 2} is such a case and becomes {0, 2, 1}.
      if ((b - a).cross(c - a).dot(a + b + c) < 0.0f) std::swap(face[1], face[2]);
    }
  }
};

}  // namespace

std::string IcosphereError::debug_format() const {
  return quorvel_utils::concat("TooManyVertices { subdivisions: ", subdivisions,
                               ", number_of_resulting_points: ", number_of_resulting_points, " }");
}

std::string IcosphereError::display_format() const {
  return quorvel_utils::concat("an icosphere of ", subdivisions, " subdivisions would have ",
                               number_of_resulting_points, " vertices, more than the limit of ",
                               point_count(MAX_ICOSPHERE_SUBDIVISIONS), " (at most ", MAX_ICOSPHERE_SUBDIVISIONS,
                               " subdivisions)");
}

quorvel_utils::Result<mesh::Mesh, IcosphereError> ico_sphere_mesh(std::uint32_t subdivisions) {
  if (subdivisions > MAX_ICOSPHERE_SUBDIVISIONS) {
    return quorvel_utils::Err(IcosphereError{subdivisions, point_count(subdivisions)});
  }
  static const Icosahedron ico;
  const std::uint32_t n = subdivisions + 1;  // segments per edge

  // The corners come first, so a corner number in a face is also its point index.
  std::vector<Vec3> points(ico.corners.begin(), ico.corners.end());
  points.reserve(point_count(subdivisions));
  auto add = [&points](Vec3 p) {
    points.push_back(p.normalize());
    return static_cast<std::uint32_t>(points.size() - 1);
  };

  // Each edge's inner points once, from its lower corner number to its higher.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint32_t>> edges;
  // m runs from 1 to n - 1, counted from `from`. With n = 4, going from corner 5 to corner 2 with
  // m = 1 reads entry 2, the point three quarters of the way from 2 to 5.
  auto edge_point = [&](std::uint32_t from, std::uint32_t to, std::uint32_t m) {
    const std::uint32_t lo = std::min(from, to), hi = std::max(from, to);
    auto [it, fresh] = edges.try_emplace({lo, hi});
    if (fresh) {
      for (std::uint32_t k = 1; k < n; ++k) {
        const float t = float(k) / float(n);
        it->second.push_back(add(ico.corners[lo] * (1.0f - t) + ico.corners[hi] * t));
      }
    }
    return from == lo ? it->second[m - 1] : it->second[n - m - 1];
  };

  std::vector<std::uint32_t> indices;
  indices.reserve(std::size_t{20} * n * n * 3);
  std::vector<std::uint32_t> lattice((n + 1) * (n + 1));
  for (const auto& face : ico.faces) {
    const std::uint32_t a = face[0], b = face[1], c = face[2];
    auto at = [&](std::uint32_t i, std::uint32_t j) -> std::uint32_t& { return lattice[i * (n + 1) + j]; };
    for (std::uint32_t i = 0; i <= n; ++i) {
      for (std::uint32_t j = 0; i + j <= n; ++j) {
        std::uint32_t id;
        // Corners are tested before edges because they also satisfy the edge conditions, and
        // edge_point has no entry for an end point.
        if (i == 0 && j == 0) {
          id = a;
        } else if (i == n) {
          id = b;
        } else if (j == n) {
          id = c;
        } else if (j == 0) {
          id = edge_point(a, b, i);
        } else if (i == 0) {
          id = edge_point(a, c, j);
        } else if (i + j == n) {
          id = edge_point(b, c, j);
        } else {
          const float fa = float(n - i - j) / float(n), fb = float(i) / float(n), fc = float(j) / float(n);
          id = add(ico.corners[a] * fa + ico.corners[b] * fb + ico.corners[c] * fc);
        }
        at(i, j) = id;
      }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; i + j < n; ++j) {
        indices.insert(indices.end(), {at(i, j), at(i + 1, j), at(i, j + 1)});
        // The inverted triangle beside the upright one; the last cell of each row has none, as it
        // would reach past edge bc. For n = 3 that makes 6 + 3 = 9 triangles a face.
        if (i + j + 1 < n) indices.insert(indices.end(), {at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
  }

  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  positions.reserve(points.size());
  uvs.reserve(points.size());
  constexpr float pi = std::numbers::pi_v<float>;
  for (const Vec3& p : points) {
    positions.push_back({p.x, p.y, p.z});
    const float u = 0.5f - std::atan2(p.z, p.x) / (2.0f * pi);
    // Rounding can leave y slightly beyond ±1, where acos would give NaN.
    const float v = std::acos(std::fmax(-1.0f, std::fmin(1.0f, p.y))) / pi;
    uvs.push_back({u, v});
  }
  // On a unit sphere around the origin a point is its own normal. The copy must be taken before
  // positions is moved into the mesh.
  std::vector<std::array<float, 3>> normals = positions;

  mesh::Mesh mesh(gpu::PrimitiveTopology::TriangleList,
                  mesh::RenderAssetUsages::MAIN_WORLD | mesh::RenderAssetUsages::RENDER_WORLD);
  mesh.insert_indices(index::Indices::U32(std::move(indices)));
  mesh.insert_attribute(mesh::Mesh::ATTRIBUTE_POSITION, vertex::VertexAttributeValues::Float32x3(std::move(positions)));
  mesh.insert_attribute(mesh::Mesh::ATTRIBUTE_NORMAL, vertex::VertexAttributeValues::Float32x3(std::move(normals)));
  mesh.insert_attribute(mesh::Mesh::ATTRIBUTE_UV_0, vertex::VertexAttributeValues::Float32x2(std::move(uvs)));
  return mesh;
}

}  // namespace quorvel_mesh::primitives
