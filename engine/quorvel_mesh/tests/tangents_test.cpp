/*
 * Runs tangent generation on small meshes whose answer can be worked out by hand, then on
 * icospheres where only properties can be checked. Each test builds a mesh from positions, normals
 * and texture coordinates, calls generate_tangents and, on success, reads the tangent attribute
 * back. A tangent is four floats: a unit direction along increasing u, and a sign that says on
 * which side the bitangent lies. Refused meshes must report the expected error and gain no
 * attribute.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvel_math/vec.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"

namespace {

using quorvel_math::Vec3;
using quorvel_mesh::GenerateTangentsError;
using quorvel_mesh::Indices;
using quorvel_mesh::Mesh;
using quorvel_mesh::RenderAssetUsages;
using quorvel_mesh::VertexAttributeValues;
using T4 = std::array<float, 4>;

// The three arrays are stored as given, without comparing their lengths; the error tests rely on
// this to build meshes with empty or short arrays. There is no index buffer, so the vertices form
// triangles in the order they are stored.
Mesh make(std::vector<std::array<float, 3>> p, std::vector<std::array<float, 3>> n,
          std::vector<std::array<float, 2>> uv) {
  Mesh m(gpu::PrimitiveTopology::TriangleList, RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(p)));
  m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(n)));
  m.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(std::move(uv)));
  return m;
}

// Two triangles over the unit square in the xy plane, facing +z; `uv` maps a corner to its
// texture coordinate.
template <class F>
Mesh quad(F uv) {
  // Both corners on the diagonal appear twice, because without indices each triangle needs its own
  // three vertices.
  const std::array<float, 3> corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<std::array<float, 3>> p(std::begin(corners), std::end(corners));
  std::vector<std::array<float, 2>> t;
  for (const auto& c : p) t.push_back(uv(c[0], c[1]));
  return make(p, std::vector<std::array<float, 3>>(6, {0, 0, 1}), t);
}

// Call this only after generate_tangents has succeeded, since the attribute is dereferenced
// without a check. The reference lives as long as the mesh.
const std::vector<T4>& tangents_of(const Mesh& m) { return *m.attribute(Mesh::ATTRIBUTE_TANGENT)->elements<T4>(); }

// The fourth component is the sign, so a flipped handedness differs by 2 and fails here too.
void expect_near(const T4& got, const T4& want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " component " << i;
}

TEST(Tangents, RefusedMeshesNameTheFirstProblem) {
  // Shares its id with the standard normal but holds four floats, so inserting it puts a wrongly
  // typed attribute where the normals are looked up.
  constexpr quorvel_mesh::MeshVertexAttribute wide_normal{"Vertex_Normal", {1}, gpu::VertexFormat::Float32x4};
  struct Row {
    Mesh mesh;
    GenerateTangentsError error;
    std::string display;
  };
  // This mesh has no attributes at all, yet the expected error names the topology, so the topology
  // is checked before the attributes.
  Mesh strip(gpu::PrimitiveTopology::TriangleStrip, RenderAssetUsages::all());
  Mesh no_uv = make({{0, 0, 0}}, {{0, 0, 1}}, {});
  no_uv.remove_attribute(Mesh::ATTRIBUTE_UV_0.id);
  // Copied before the removal, so no_uv keeps its normals. With both missing, the expected error
  // names the normal, which is therefore looked up before the texture coordinates.
  Mesh no_normal_no_uv = no_uv;
  no_normal_no_uv.remove_attribute(Mesh::ATTRIBUTE_NORMAL.id);
  // Normals and texture coordinates are present but empty; the position is the one attribute that
  // is absent.
  Mesh no_position = make({}, {}, {});
  no_position.remove_attribute(Mesh::ATTRIBUTE_POSITION.id);
  Mesh wide = make({{0, 0, 0}}, {}, {{0, 0}});
  wide.insert_attribute(wide_normal, VertexAttributeValues::Float32x4({{0, 0, 1, 0}}));
  constexpr quorvel_mesh::MeshVertexAttribute int_uv{"Vertex_Uv", {2}, gpu::VertexFormat::Uint32x2};
  Mesh uint_uv = make({{0, 0, 0}}, {{0, 0, 1}}, {});
  uint_uv.insert_attribute(int_uv, VertexAttributeValues::Uint32x2({{0, 0}}));
  // In the last two rows each attribute is present in the right format and the mesh is still
  // refused: one triangle repeats a corner and so has no area, and the other mesh has two
  // vertices, too few for a triangle.
  Row rows[] = {
      {strip, GenerateTangentsError::UnsupportedTopology(gpu::PrimitiveTopology::TriangleStrip),
       "cannot generate tangents for TriangleStrip"},
      {no_position, GenerateTangentsError::MissingVertexAttribute("Vertex_Position"),
       "missing vertex attributes 'Vertex_Position'"},
      {no_uv, GenerateTangentsError::MissingVertexAttribute("Vertex_Uv"), "missing vertex attributes 'Vertex_Uv'"},
      {no_normal_no_uv, GenerateTangentsError::MissingVertexAttribute("Vertex_Normal"),
       "missing vertex attributes 'Vertex_Normal'"},
      {wide, GenerateTangentsError::InvalidVertexAttributeFormat("Vertex_Normal", gpu::VertexFormat::Float32x3),
       "the 'Vertex_Normal' vertex attribute should have Float32x3 format"},
      {uint_uv, GenerateTangentsError::InvalidVertexAttributeFormat("Vertex_Uv", gpu::VertexFormat::Float32x2),
       "the 'Vertex_Uv' vertex attribute should have Float32x2 format"},
      {make({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, std::vector<std::array<float, 3>>(3, {0, 0, 1}),
            {{0, 0}, {1, 0}, {1, 1}}),
       GenerateTangentsError::MikktspaceError(), "mesh not suitable for tangent generation"},
      {make({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}}, {{0, 0}, {1, 0}}), GenerateTangentsError::MikktspaceError(),
       "mesh not suitable for tangent generation"},
  };
  for (Row& r : rows) {
    // The call works on the mesh itself, so the attribute count is taken first to show that a
    // failed run leaves no tangents behind.
    const std::size_t before = r.mesh.attributes().size();
    auto result = r.mesh.generate_tangents();
    ASSERT_TRUE(result.is_err()) << r.display;
    EXPECT_EQ(result.error(), r.error) << r.display;
    EXPECT_EQ(result.error().display_format(), r.display);
    EXPECT_EQ(r.mesh.attributes().size(), before);
  }
  EXPECT_EQ(GenerateTangentsError::UnsupportedTopology(gpu::PrimitiveTopology::LineList).debug_format(),
            "UnsupportedTopology(LineList)");
}

TEST(Tangents, AQuadWithUAlongXHasTangentX) {
  // Texture coordinates equal x and y, so u grows along +x. The normal (0, 0, 1) × (1, 0, 0) gives
  // +y, the way v grows too; that unmirrored case has the sign -1.
  Mesh m = quad([](float x, float y) { return std::array<float, 2>{x, y}; });
  ASSERT_TRUE(m.generate_tangents().is_ok());
  ASSERT_EQ(tangents_of(m).size(), 6u);
  for (const T4& t : tangents_of(m)) expect_near(t, {1, 0, 0, -1}, "u along +x");
}

TEST(Tangents, TheTangentFollowsTheTextureAxisAndMirroringFlipsTheSign) {
  struct Row {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::array<float, 2> (*uv)(float, float);
    T4 tangent;
  };
  const Row rows[] = {
      {"u along +y",
       [](float x, float y) {
         // u follows y and v grows along -x. Normal × tangent, (0, 0, 1) × (0, 1, 0), is also -x,
         // so this is a rotation and the sign stays -1.
         return std::array<float, 2>{y, 1 - x};
       },
       {0, 1, 0, -1}},
      {"u along -x, mirrored",
       [](float x, float y) {
         // With the tangent at -x, normal × tangent points along -y while v still grows along +y.
         // The two disagree, so the sign becomes +1.
         return std::array<float, 2>{1 - x, y};
       },
       {-1, 0, 0, 1}},
      {"u along +x, v along -y, mirrored",
       [](float x, float y) {
         return std::array<float, 2>{x, 1 - y};
       },
       {1, 0, 0, 1}},
      {"stretched",
       [](float x, float y) {
         // Scaling u by 4 and v by 0.5 changes lengths but no directions, and the tangent is
         // normalised, so the result equals that of the plain quad.
         return std::array<float, 2>{4 * x, 0.5f * y};
       },
       {1, 0, 0, -1}},
  };
  for (const Row& r : rows) {
    Mesh m = quad(r.uv);
    ASSERT_TRUE(m.generate_tangents().is_ok()) << r.what;
    for (const T4& t : tangents_of(m)) expect_near(t, r.tangent, r.what);
  }
}

TEST(Tangents, EveryFaceOfACubeGetsItsOwnUAxis) {
  // Per face: a corner, the u axis and the v axis; the normal is u × v.
  struct Face {
    Vec3 origin, u, v;
  };
  // The axes are chosen so that u × v points out of the cube, for example z × y = -x for the
  // fourth face at x = 0.
  const Face faces[] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}}, {{1, 0, 1}, {0, 0, -1}, {0, 1, 0}},
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 1}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
  };
  std::vector<std::array<float, 3>> p, n;
  std::vector<std::array<float, 2>> uv;
  std::vector<std::uint16_t> idx;
  for (const Face& f : faces) {
    const Vec3 normal = f.u.cross(f.v);
    // Index of the face's first vertex: 0, 4, 8 and so on up to 20. Faces share no vertices, so a
    // cube corner can hold a different tangent for each face that meets there.
    const auto base = static_cast<std::uint16_t>(p.size());
    // The pair walks round the face counter-clockwise and serves twice, as steps along u and v for
    // the position and as the texture coordinate.
    for (auto [a, b] : {std::pair{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}}) {
      const Vec3 q = f.origin + f.u * a + f.v * b;
      p.push_back({q.x, q.y, q.z});
      n.push_back({normal.x, normal.y, normal.z});
      uv.push_back({a, b});
    }
    for (std::uint16_t k : {0, 1, 2, 0, 2, 3}) idx.push_back(base + k);
  }
  Mesh m = make(p, n, uv);
  m.insert_indices(Indices::U16(idx));
  ASSERT_TRUE(m.generate_tangents().is_ok());
  const auto& t = tangents_of(m);
  ASSERT_EQ(t.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    // Four vertices belong to a face, so vertex 13 is on face 13 / 4 = 3. No face is mirrored,
    // hence the sign -1 throughout.
    const Vec3 u = faces[i / 4].u;
    expect_near(t[i], {u.x, u.y, u.z, -1}, "cube face");
  }
}

TEST(Tangents, VerticesNoFaceUsesKeepZero) {
  Mesh m = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, std::vector<std::array<float, 3>>(4, {0, 0, 1}),
                {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  // Five indices make one whole triangle; the trailing 3 and 0 form none, and so vertex 3 is in no
  // face.
  m.insert_indices(Indices::U32({0, 1, 2, 3, 0}));
  ASSERT_TRUE(m.generate_tangents().is_ok());
  const auto& t = tangents_of(m);
  for (int i = 0; i < 3; ++i) expect_near(t[i], {1, 0, 0, -1}, "used vertex");
  // Compared exactly, sign included: the unused entry is plain zero and not a unit vector.
  EXPECT_EQ(t[3], (T4{0, 0, 0, 0}));
}

TEST(Tangents, IndicesOrArraysOutOfRangeAreRefused) {
  Mesh past_end = make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<std::array<float, 3>>(3, {0, 0, 1}),
                       {{0, 0}, {1, 0}, {0, 1}});
  // Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
  past_end.insert_indices(Indices::U16({0, 1, 3}));
  EXPECT_EQ(past_end.generate_tangents().error(), GenerateTangentsError::MikktspaceError());

  // The third vertex has a position and a normal but no texture coordinate. The error is the same
  // general one as for unusable geometry.
  Mesh short_uv =
      make({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, std::vector<std::array<float, 3>>(3, {0, 0, 1}), {{0, 0}, {1, 0}});
  EXPECT_EQ(short_uv.generate_tangents().error(), GenerateTangentsError::MikktspaceError());
}

TEST(Tangents, RunningTwiceReplacesTheTangents) {
  Mesh m = quad([](float x, float y) { return std::array<float, 2>{x, y}; });
  ASSERT_TRUE(m.generate_tangents().is_ok());
  ASSERT_TRUE(m.generate_tangents().is_ok());
  // Position, normal, texture coordinate and one tangent attribute: the second run overwrote the
  // first, with six entries and not twelve.
  EXPECT_EQ(m.attributes().size(), 4u);
  EXPECT_EQ(tangents_of(m).size(), 6u);
}

TEST(Tangents, GeneratedSphereTangentsAreUnitOrthogonalAndSigned) {
  for (std::uint32_t s : {0u, 2u, 4u}) {
    Mesh m = quorvel_mesh::primitives::ico_sphere_mesh(s).unwrap();
    ASSERT_TRUE(m.generate_tangents().is_ok()) << s;
    const auto& t = tangents_of(m);
    const auto& n = *m.attribute(Mesh::ATTRIBUTE_NORMAL)->elements<std::array<float, 3>>();
    ASSERT_EQ(t.size(), n.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      const Vec3 dir{t[i][0], t[i][1], t[i][2]};
      const Vec3 normal{n[i][0], n[i][1], n[i][2]};
      EXPECT_NEAR(dir.length(), 1.0f, 1e-4f) << i;
      EXPECT_NEAR(dir.dot(normal), 0.0f, 1e-4f) << i;
      // The sign must be exactly 1 or -1, so no tolerance is given.
      EXPECT_EQ(std::fabs(t[i][3]), 1.0f) << i;
    }
    // Handedness: the bitangent the stored sign gives, -w (n × t), runs along increasing v on
    // every triangle away from the texture seam (v grows downward here, unlike the quads).
    const auto& p = *m.attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
    const auto& uv = *m.attribute(Mesh::ATTRIBUTE_UV_0)->elements<std::array<float, 2>>();
    const std::vector<std::size_t> idx = m.indices()->to_vec();
    // Triangles across the seam or at a pole (one u for all longitudes) have a distorted mapping.
    auto straddles = [&](std::size_t a, std::size_t b, std::size_t c) {
      // The exact comparison works because the sphere stores its poles as exactly (0, ±1, 0).
      const bool pole = std::fabs(p[a][1]) == 1.0f || std::fabs(p[b][1]) == 1.0f || std::fabs(p[c][1]) == 1.0f;
      // Corners at u = 0.95 and 0.05 are neighbours across the seam but span 0.9; a span over half
      // the texture marks such a triangle.
      return pole || std::max({uv[a][0], uv[b][0], uv[c][0]}) - std::min({uv[a][0], uv[b][0], uv[c][0]}) > 0.5f;
    };
    // A vertex shared with such a triangle holds whichever corner was stored last.
    std::vector<bool> on_seam(p.size(), false);
    // This pass must finish before the checks start, because a later triangle can still mark a
    // vertex that an earlier one uses.
    for (std::size_t k = 0; k < idx.size(); k += 3) {
      if (straddles(idx[k], idx[k + 1], idx[k + 2])) on_seam[idx[k]] = on_seam[idx[k + 1]] = on_seam[idx[k + 2]] = true;
    }
    // Counts triangle corners, not distinct vertices; a vertex is counted again for each triangle
    // it is checked in.
    std::size_t checked = 0;
    for (std::size_t k = 0; k < idx.size(); k += 3) {
      const std::size_t a = idx[k], b = idx[k + 1], c = idx[k + 2];
      if (straddles(a, b, c)) continue;
      const Vec3 pa{p[a][0], p[a][1], p[a][2]}, pb{p[b][0], p[b][1], p[b][2]}, pc{p[c][0], p[c][1], p[c][2]};
      const Vec3 d1 = pb - pa, d2 = pc - pa;
      const float s1 = uv[b][0] - uv[a][0], t1 = uv[b][1] - uv[a][1];
      const float s2 = uv[c][0] - uv[a][0], t2 = uv[c][1] - uv[a][1];
      const float det = s1 * t2 - s2 * t1;
      // A triangle with almost no area in texture space has no usable v direction, and the
      // division below would blow up.
      if (std::fabs(det) < 1e-9f) continue;
      // Solves d1 = s1·dpdu + t1·dpdv and d2 = s2·dpdu + t2·dpdv for dpdv. For corners (0,0),
      // (1,0), (1,1) with matching texture coordinates, det is 1 and the result is d2 - d1 = (0,
      // 1, 0).
      const Vec3 dpdv = (d2 * s1 - d1 * s2) * (1.0f / det);
      for (std::size_t v : {a, b, c}) {
        if (on_seam[v]) continue;
        const Vec3 tangent{t[v][0], t[v][1], t[v][2]};
        const Vec3 normal{n[v][0], n[v][1], n[v][2]};
        // Only the side matters here, so a positive dot product is enough and dpdv needs no
        // normalising.
        EXPECT_GT((normal.cross(tangent) * -t[v][3]).dot(dpdv), 0.0f) << "s " << s << " vertex " << v;
        ++checked;
      }
    }
    // At 0 subdivisions every vertex touches a pole or the seam.
    if (s >= 2) {
      // Guards against the skips above leaving almost nothing to check.
      EXPECT_GT(checked, t.size() / 2) << s;
    }
  }
}

TEST(Tangents, SphereTangentsPointAlongIncreasingU) {
  Mesh m = quorvel_mesh::primitives::ico_sphere_mesh(4).unwrap();
  ASSERT_TRUE(m.generate_tangents().is_ok());
  const auto& t = tangents_of(m);
  const auto& p = *m.attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
  std::size_t checked = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Vec3 q{p[i][0], p[i][1], p[i][2]};
    // Away from the poles and the seam, u grows clockwise about +y seen from above: along
    // (z, 0, -x).
    if (std::fabs(q.y) > 0.8f || q.x < 0.2f) continue;
    // At (1, 0, 0) this gives (0, 0, -1), the way from u = 0.5 towards 0.75 at -z. The vector is
    // shorter than 1 off the equator, so it is normalised; x is at least 0.2 here, which rules out
    // a zero length.
    const Vec3 east = Vec3{q.z, 0, -q.x}.normalize();
    // A cosine of 0.95 allows about 18 degrees, as the tangents come from flat triangles and not
    // from the round surface.
    EXPECT_GT(east.dot({t[i][0], t[i][1], t[i][2]}), 0.95f) << i;
    ++checked;
  }
  EXPECT_GT(checked, 20u);
}

}  // namespace
