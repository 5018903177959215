// Tangents against a second MikkTSpace implementation: Blender's, as its glTF exporter wrote them
// (tools/tangents/make_fixtures.py makes the files).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gltf/accessor.hpp"
#include "gltf/buffers.hpp"
#include "gltf/document.hpp"
#include "quorvel_mesh/quorvel_mesh.hpp"

namespace {

using quorvel_mesh::Mesh;
using quorvel_mesh::VertexAttributeValues;

// Gathers the floats of the attribute named `semantic` into groups of N. Failures are recorded
// with EXPECT because gtest's ASSERT macros need a function returning void; the caller then gets
// an empty or partial vector.
template <std::size_t N>
std::vector<std::array<float, N>> blender_elements(const gltf::Document& doc, gltf::BufferData buffers,
                                                   const gltf::Primitive& prim, std::string_view semantic) {
  std::vector<std::array<float, N>> out;
  for (const auto& [name, accessor] : prim.attributes) {
    if (name != semantic) continue;
    auto values = gltf::read_f32(doc, buffers, accessor);
    EXPECT_TRUE(values.is_ok()) << semantic;
    if (values.is_err()) return out;
    const std::vector<float>& v = values.value();
    EXPECT_EQ(v.size() % N, 0u) << semantic;
    // A trailing incomplete group is left out: 7 floats with N = 3 give two elements, and the
    // check above reports the remainder.
    for (std::size_t i = 0; i + N <= v.size(); i += N) {
      std::array<float, N> e;
      for (std::size_t k = 0; k < N; ++k) e[k] = v[i + k];
      out.push_back(e);
    }
  }
  EXPECT_FALSE(out.empty()) << "no " << semantic;
  return out;
}

// The input for generation and the expected result, kept apart: the file's tangents are not
// inserted into the mesh.
struct BlenderMesh {
  Mesh mesh{gpu::PrimitiveTopology::TriangleList, quorvel_mesh::RenderAssetUsages::all()};
  std::vector<std::array<float, 4>> tangents;  // Blender's
};

// Each early return comes after a recorded failure, so a partly filled result never passes
// unnoticed.
BlenderMesh load_blender_mesh(const std::string& path) {
  BlenderMesh out;
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened gives an empty vector here, not an error.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = gltf::parse(std::span<const std::uint8_t>(bytes));
  EXPECT_TRUE(doc.is_ok()) << path << ": " << (doc.is_err() ? doc.error().message : "");
  if (doc.is_err()) return out;
  // The resolver refuses every URI, so a fixture must carry its buffers within its own file.
  auto buffers = gltf::load_buffers(doc.value(), [](std::string_view uri) {
    return quorvel_utils::Result<std::vector<std::uint8_t>, std::string>(
        quorvel_utils::Err("no external buffers: " + std::string(uri)));
  });
  EXPECT_TRUE(buffers.is_ok()) << path;
  // This has to come before the indexing of meshes[0].primitives[0] below.
  if (buffers.is_err() || doc.value().meshes.size() != 1 || doc.value().meshes[0].primitives.size() != 1) {
    ADD_FAILURE() << path << ": expected one mesh of one primitive";
    return out;
  }
  const gltf::Primitive& prim = doc.value().meshes[0].primitives[0];
  const gltf::BufferData data = buffers.value();
  out.mesh.insert_attribute(Mesh::ATTRIBUTE_POSITION,
                            VertexAttributeValues::Float32x3(blender_elements<3>(doc.value(), data, prim, "POSITION")));
  out.mesh.insert_attribute(Mesh::ATTRIBUTE_NORMAL,
                            VertexAttributeValues::Float32x3(blender_elements<3>(doc.value(), data, prim, "NORMAL")));
  out.mesh.insert_attribute(Mesh::ATTRIBUTE_UV_0,
                            VertexAttributeValues::Float32x2(blender_elements<2>(doc.value(), data, prim, "TEXCOORD_0")));
  out.tangents = blender_elements<4>(doc.value(), data, prim, "TANGENT");
  EXPECT_TRUE(prim.indices.has_value()) << path;
  if (prim.indices) {
    auto indices = gltf::read_u32(doc.value(), data, *prim.indices);
    EXPECT_TRUE(indices.is_ok()) << path;
    if (indices.is_ok()) out.mesh.insert_indices(quorvel_mesh::Indices::U32(std::move(indices).unwrap()));
  }
  return out;
}

// Vertex i of the generated tangents is compared with vertex i of the file, so both must keep the
// file's vertex order. A failed ASSERT also skips the remaining fixtures.
TEST(BlenderTangents, EveryGeneratedTangentMatchesBlendersInDirectionAndSign) {
  const char* const names[] = {"uv_sphere", "torus", "mirrored_uvs", "degenerate", "subdivided_islands"};
  for (const char* name : names) {
    const std::string path = std::string("tests/data/tangents/") + name + ".glb";
    BlenderMesh b = load_blender_mesh(path);
    ASSERT_EQ(b.tangents.size(), b.mesh.count_vertices()) << path;
    auto ours = quorvel_mesh::mikktspace::generate_tangents_for_mesh(b.mesh);
    ASSERT_TRUE(ours.is_ok()) << path;
    const auto& t = ours.value().values;
    ASSERT_EQ(t.size(), b.tangents.size()) << path;
    // A vertex whose every triangle has one texture coordinate at all corners gets no space from
    // the algorithm: the default tangent (1, 0, 0) with sign -1. Blender's exporter stores that
    // sign as it is (it flips v instead), while the mesh negates every sign, so there alone
    // the signs are opposed.
    const auto& uv = *b.mesh.attribute(Mesh::ATTRIBUTE_UV_0)->elements<std::array<float, 2>>();
    const std::vector<std::size_t> idx = b.mesh.indices()->to_vec();
    std::vector<bool> has_direction(t.size(), false);
    // One triangle with a texture direction is enough to mark its three vertices, even if their
    // other triangles have none.
    for (std::size_t k = 0; k + 2 < idx.size(); k += 3) {
      const auto &a = uv[idx[k]], &c1 = uv[idx[k + 1]], &c2 = uv[idx[k + 2]];
      // Twice the signed area in texture space. Corners (0,0), (1,0), (0,1) give 1; three equal
      // corners give 0, and so do corners in one line such as (0,0), (0.5,0.5), (1,1).
      const float area = (c1[0] - a[0]) * (c2[1] - a[1]) - (c1[1] - a[1]) * (c2[0] - a[0]);
      if (area != 0.0f) has_direction[idx[k]] = has_direction[idx[k + 1]] = has_direction[idx[k + 2]] = true;
    }
    std::size_t mirrored = 0, off = 0, defaults = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      auto want = b.tangents[i];
      if (!has_direction[i]) {
        // The file's own value is checked before its sign is turned to match the mesh's convention
        // for the comparison below.
        EXPECT_EQ(want, (std::array<float, 4>{1, 0, 0, -1})) << name << " vertex " << i;
        want[3] = 1.0f;
        ++defaults;
      }
      const float dx = t[i][0] - want[0], dy = t[i][1] - want[1], dz = t[i][2] - want[2];
      const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Direction may differ by a vector of length 0.001, but the sign must be equal. A NaN in the
      // generated tangent makes the comparison false and so counts as a difference.
      const bool same = distance <= 1e-3f && t[i][3] == want[3];
      // The increment runs only for a mismatch, so `off` counts them all while just the first five
      // are printed; the total is checked after the loop.
      if (!same && off++ < 5) {
        ADD_FAILURE() << name << " vertex " << i << ": (" << t[i][0] << ", " << t[i][1] << ", " << t[i][2] << ", "
                      << t[i][3] << ") against Blender's (" << want[0] << ", " << want[1] << ", " << want[2] << ", "
                      << want[3] << ")";
      }
      // Counts positive expected signs, including the defaults whose sign was turned above.
      if (want[3] > 0.0f) ++mirrored;
    }
    EXPECT_EQ(off, 0u) << name << ": tangents that differ from Blender's";
    // The mirrored halves really hold both signs.
    if (std::string(name) == "mirrored_uvs") {
      EXPECT_GT(mirrored, 0u);
      EXPECT_LT(mirrored, t.size());
    }
    // Only the degenerate mesh's corner quad has no texture directions.
    EXPECT_EQ(defaults, std::string(name) == "degenerate" ? 1u : 0u) << name;
  }
}

}  // namespace
