// Tangent generation for a 100,352-triangle mesh: a torus of 224 x 224 quads, indexed, with
// smooth normals and one texture wrap per circle (so seams along both), through the mesh's
// own entry point (the geometry view, MikkTSpace, the sign correction).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "quorvel_mesh/quorvel_mesh.hpp"

namespace {

using quorvel_mesh::Mesh;
using quorvel_mesh::VertexAttributeValues;

Mesh torus_mesh(std::uint32_t n) {
  constexpr float kMajor = 1.0f, kMinor = 0.35f;
  std::vector<std::array<float, 3>> p, nrm;
  std::vector<std::array<float, 2>> uv;
  // One more row and column than quads: the seam's vertices are doubled with u or v of 0 and 1.
  for (std::uint32_t j = 0; j <= n; ++j) {
    for (std::uint32_t i = 0; i <= n; ++i) {
      const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(n);
      const float b = 2.0f * std::numbers::pi_v<float> * static_cast<float>(j) / static_cast<float>(n);
      const float r = kMajor + kMinor * std::cos(b);
      p.push_back({r * std::cos(a), kMinor * std::sin(b), r * std::sin(a)});
      nrm.push_back({std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)});
      uv.push_back({static_cast<float>(i) / static_cast<float>(n), static_cast<float>(j) / static_cast<float>(n)});
    }
  }
  std::vector<std::uint32_t> idx;
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      idx.insert(idx.end(), {a, d, c, a, c, b});
    }
  }
  Mesh m(gpu::PrimitiveTopology::TriangleList, quorvel_mesh::RenderAssetUsages::all());
  m.insert_attribute(Mesh::ATTRIBUTE_POSITION, VertexAttributeValues::Float32x3(std::move(p)));
  m.insert_attribute(Mesh::ATTRIBUTE_NORMAL, VertexAttributeValues::Float32x3(std::move(nrm)));
  m.insert_attribute(Mesh::ATTRIBUTE_UV_0, VertexAttributeValues::Float32x2(std::move(uv)));
  m.insert_indices(quorvel_mesh::Indices::U32(std::move(idx)));
  return m;
}

void BM_Tangents100kTriangles(benchmark::State& state) {
  const Mesh mesh = torus_mesh(224);
  for (auto _ : state) {
    auto tangents = quorvel_mesh::mikktspace::generate_tangents_for_mesh(mesh);
    if (tangents.is_err()) state.SkipWithError("tangent generation refused the torus");
    benchmark::DoNotOptimize(tangents);
  }
  state.SetItemsProcessed(state.iterations() * 224 * 224 * 2);
  state.counters["triangles"] = 224 * 224 * 2;
}
BENCHMARK(BM_Tangents100kTriangles)->Unit(benchmark::kMillisecond);

}  // namespace
