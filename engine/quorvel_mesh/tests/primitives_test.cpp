/*
 * Generates icospheres at several subdivision levels and checks them as geometry instead of
 * against stored vertex lists. Counts come first, then the shape: unit points, outward triangles
 * and a closed surface found by counting directed edges. Texture coordinates are compared with the
 * longitude and latitude of each point. The last test looks at both sides of the vertex limit and
 * at a count too large for 64 bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "quorvel_math/vec.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using quorvel_math::Vec3;
using quorvel_mesh::IcosphereError;
using quorvel_mesh::Mesh;
using quorvel_mesh::primitives::ico_sphere_mesh;

// The returned reference points into the mesh, so the mesh must outlive it. The attribute has to
// exist with this element type, because both results are dereferenced unchecked.
const std::vector<std::array<float, 3>>& positions(const Mesh& m) {
  return *m.attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
}
const std::vector<std::array<float, 2>>& uvs(const Mesh& m) {
  return *m.attribute(Mesh::ATTRIBUTE_UV_0)->elements<std::array<float, 2>>();
}
Vec3 v3(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

TEST(Icosphere, CountsFollowTheSubdivisions) {
  struct Row {
    std::uint32_t subdivisions;
    std::size_t vertices, triangles;
  };
  // With s subdivisions each of the 20 faces splits into (s + 1)² triangles, and the shared points
  // come to 10(s + 1)² + 2. For s = 4 that is 20 × 25 = 500 triangles and 10 × 25 + 2 = 252
  // vertices.
  for (const Row& r : {Row{0, 12, 20}, Row{1, 42, 80}, Row{2, 92, 180}, Row{4, 252, 500}, Row{9, 1002, 2000}}) {
    Mesh m = ico_sphere_mesh(r.subdivisions).unwrap();
    // The capture has to start before count_vertices, so that a message logged while counting
    // would be seen.
    quorvel_utils::testing::ScopedLogCapture capture;
    EXPECT_EQ(m.count_vertices(), r.vertices) << r.subdivisions;
    EXPECT_TRUE(capture->messages().empty());
    ASSERT_TRUE(m.indices().has_value());
    EXPECT_TRUE(m.indices()->is_u32());
    EXPECT_EQ(m.indices()->len(), r.triangles * 3) << r.subdivisions;
    EXPECT_EQ(m.primitive_topology(), gpu::PrimitiveTopology::TriangleList);
    EXPECT_EQ(m.asset_usage, quorvel_mesh::RenderAssetUsages::all());
    std::vector<std::uint64_t> ids;
    for (const auto& [id, data] : m.attributes()) ids.push_back(id.value);
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 1, 2}));
  }
}

TEST(Icosphere, IsAClosedOutwardFacingSurfaceOfUnitPoints) {
  for (std::uint32_t s : {0u, 1u, 3u, 4u}) {
    Mesh m = ico_sphere_mesh(s).unwrap();
    const auto& p = positions(m);
    const auto& n = *m.attribute(Mesh::ATTRIBUTE_NORMAL)->elements<std::array<float, 3>>();
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_NEAR(v3(p[i]).length(), 1.0f, 1e-5f);
      // On a unit sphere around the origin the normal is the point itself, so the two arrays are
      // compared exactly.
      EXPECT_EQ(p[i], n[i]);
    }
    const std::vector<std::size_t> idx = m.indices()->to_vec();
    std::map<std::pair<std::size_t, std::size_t>, int> directed;
    for (std::size_t k = 0; k < idx.size(); k += 3) {
      const std::size_t a = idx[k], b = idx[k + 1], c = idx[k + 2];
      ASSERT_LT(std::max({a, b, c}), p.size());
      const Vec3 pa = v3(p[a]), pb = v3(p[b]), pc = v3(p[c]);
      // The cross product gives the side the triangle faces, and the sum of the corners points
      // away from the centre. A positive dot product means the winding is counter-clockwise seen
      // from outside.
      EXPECT_GT((pb - pa).cross(pc - pa).dot(pa + pb + pc), 0.0f) << "triangle " << k / 3;
      // The direction is part of the key. A neighbour with the same winding walks the shared edge
      // the other way, so a→b here must meet b→a there; a point stored twice under two indices
      // would leave an edge without its partner.
      ++directed[{a, b}];
      ++directed[{b, c}];
      ++directed[{c, a}];
    }
    // Every edge is walked once each way: no cracks, no duplicated points.
    for (const auto& [edge, count] : directed) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
    }
  }
}

TEST(Icosphere, TextureCoordinatesFollowLongitudeAndLatitude) {
  Mesh m = ico_sphere_mesh(4).unwrap();
  const auto& p = positions(m);
  const auto& t = uvs(m);
  // These flags prove that the special points were met; without them the conditional checks below
  // could pass without running.
  bool top = false, bottom = false, east = false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == std::array<float, 3>{0, 1, 0}) {
      top = true;
      // A pole has no longitude of its own, so its u is fixed at the middle, 0.5.
      EXPECT_EQ(t[i], (std::array<float, 2>{0.5f, 0.0f}));
    }
    if (p[i] == std::array<float, 3>{0, -1, 0}) {
      bottom = true;
      EXPECT_EQ(t[i], (std::array<float, 2>{0.5f, 1.0f}));
    }
    EXPECT_GE(t[i][0], 0.0f);
    EXPECT_LE(t[i][0], 1.0f);
    // Latitude: v grows from the top pole down.
    EXPECT_NEAR(std::cos(t[i][1] * 3.14159265f), p[i][1], 1e-5f);
    // Points on the +x side of the xy plane sit at u = 0.5; +z at 0.25 and -z at 0.75.
    if (std::fabs(p[i][2]) < 1e-6f && p[i][0] > 0.1f) {
      east = true;
      EXPECT_NEAR(t[i][0], 0.5f, 1e-6f);
    }
    // The distance from the y axis keeps the poles out: their x is zero as well, but their u says
    // nothing about longitude.
    const float horizontal = std::hypot(p[i][0], p[i][2]);
    if (horizontal > 0.1f && std::fabs(p[i][0]) < 1e-6f) {
      EXPECT_NEAR(t[i][0], p[i][2] > 0 ? 0.25f : 0.75f, 1e-5f);
    }
  }
  EXPECT_TRUE(top && bottom && east);
}

TEST(Icosphere, TooManySubdivisionsAreRefusedWithTheResultingCount) {
  auto refused = ico_sphere_mesh(80);
  ASSERT_TRUE(refused.is_err());
  // 10 × 81² + 2 = 65612, the count the mesh would have had.
  EXPECT_EQ(refused.error(), (IcosphereError{80, 65612}));
  EXPECT_EQ(refused.error().debug_format(), "TooManyVertices { subdivisions: 80, number_of_resulting_points: 65612 }");

  auto huge = ico_sphere_mesh(std::numeric_limits<std::uint32_t>::max());
  ASSERT_TRUE(huge.is_err());
  // Here s + 1 is 2^32, whose square alone is 2^64, so the reported count stops at the largest
  // 64-bit value instead of wrapping.
  EXPECT_EQ(huge.error().number_of_resulting_points, std::numeric_limits<std::uint64_t>::max());

  auto largest = ico_sphere_mesh(quorvel_mesh::primitives::MAX_ICOSPHERE_SUBDIVISIONS);
  ASSERT_TRUE(largest.is_ok());
  // 64002 = 10 × 80² + 2, so the largest accepted value is 79, right below the 80 refused above.
  EXPECT_EQ(largest.value().count_vertices(), 64002u);
}

}  // namespace
