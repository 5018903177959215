#include "quorvel_mesh/mikktspace.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>

#include "quorvel_math/vec.hpp"
#include "quorvel_mesh/mesh.hpp"

namespace quorvel_mesh::mikktspace {

namespace {

using quorvel_math::Vec3;

Vec3 v3(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

// Corners that agree in position, normal and texture coordinate are one vertex; +0 and -0
// count as equal, as they compare equal.
struct CornerKey {
  std::array<std::uint32_t, 8> bits;
  bool operator==(const CornerKey&) const = default;
};
struct CornerKeyHash {
  std::size_t operator()(const CornerKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    return static_cast<std::size_t>(h);
  }
};
std::uint32_t float_key(float f) { return f == 0.0f ? 0u : std::bit_cast<std::uint32_t>(f); }

struct DisjointSets {
  std::vector<std::size_t> parent;
  explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

// The component of `v` orthogonal to unit `n`, normalised; zero when nothing is left.
Vec3 project_normalized(Vec3 v, Vec3 n) {
  Vec3 t = v - n * n.dot(v);
  float len = t.length();
  return len > 1e-20f && std::isfinite(len) ? t * (1.0f / len) : Vec3::ZERO;
}

// A fixed unit vector orthogonal to `n`, for a vertex whose texture mapping gives no direction.
Vec3 any_orthogonal(Vec3 n) {
  Vec3 axis = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 t = project_normalized(axis, n);
  return t == Vec3::ZERO ? Vec3{1, 0, 0} : t;
}

}  // namespace

bool generate_tangents(Geometry& g) {
  const std::size_t faces = g.num_faces();
  if (faces == 0) return false;
  const std::size_t corners = faces * 3;

  std::vector<Vec3> pos(corners), nrm(corners);
  std::vector<std::array<float, 2>> uv(corners);
  std::vector<std::size_t> vertex_of(corners);
  std::unordered_map<CornerKey, std::size_t, CornerKeyHash> weld;
  weld.reserve(corners);
  for (std::size_t c = 0; c < corners; ++c) {
    std::array<float, 3> p = g.position(c / 3, c % 3);
    std::array<float, 3> n = g.normal(c / 3, c % 3);
    std::array<float, 2> t = g.tex_coord(c / 3, c % 3);
    pos[c] = v3(p);
    nrm[c] = v3(n).normalize_or_zero();
    uv[c] = t;
    CornerKey key{{float_key(p[0]), float_key(p[1]), float_key(p[2]), float_key(n[0]), float_key(n[1]), float_key(n[2]),
                   float_key(t[0]), float_key(t[1])}};
    vertex_of[c] = weld.try_emplace(key, weld.size()).first->second;
  }

  // Per face: whether it has area, and whether its texture mapping keeps orientation.
  std::vector<bool> degenerate(faces), orientation(faces);
  std::vector<Vec3> face_tangent(faces, Vec3::ZERO);
  bool any_face = false;
  for (std::size_t f = 0; f < faces; ++f) {
    const Vec3 p0 = pos[f * 3], p1 = pos[f * 3 + 1], p2 = pos[f * 3 + 2];
    degenerate[f] = p0 == p1 || p1 == p2 || p0 == p2;
    if (degenerate[f]) continue;
    any_face = true;
    const auto& t0 = uv[f * 3];
    const auto& t1 = uv[f * 3 + 1];
    const auto& t2 = uv[f * 3 + 2];
    const Vec3 d1 = p1 - p0, d2 = p2 - p0;
    const float s1x = t1[0] - t0[0], s1y = t1[1] - t0[1];
    const float s2x = t2[0] - t0[0], s2y = t2[1] - t0[1];
    const float signed_area = s1x * s2y - s1y * s2x;
    orientation[f] = signed_area > 0.0f;
    // dP/du up to a positive factor: the division by the signed area only fixes the sign.
    Vec3 os = d1 * s2y - d2 * s1y;
    face_tangent[f] = signed_area < 0.0f ? os * -1.0f : os;
  }
  if (!any_face) return false;

  // Faces around a vertex form one group when they share an edge there and agree in orientation.
  std::vector<std::vector<std::size_t>> corners_of(weld.size());
  for (std::size_t c = 0; c < corners; ++c) {
    if (!degenerate[c / 3]) corners_of[vertex_of[c]].push_back(c);
  }
  std::vector<Vec3> result(corners, Vec3::ZERO);
  std::vector<bool> done(corners, false);
  std::vector<float> sign(corners, 1.0f);
  std::vector<Vec3> first_of_vertex(weld.size(), Vec3::ZERO);
  std::vector<float> first_sign(weld.size(), 0.0f);
  for (std::size_t v = 0; v < corners_of.size(); ++v) {
    const std::vector<std::size_t>& list = corners_of[v];
    if (list.empty()) continue;
    DisjointSets sets(list.size());
    std::map<std::pair<std::size_t, bool>, std::size_t> by_edge;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t c = list[i], f = c / 3, k = c % 3;
      for (std::size_t other : {vertex_of[f * 3 + (k + 1) % 3], vertex_of[f * 3 + (k + 2) % 3]}) {
        auto [it, fresh] = by_edge.try_emplace({other, orientation[f]}, i);
        if (!fresh) sets.join(it->second, i);
      }
    }
    std::vector<Vec3> sum(list.size(), Vec3::ZERO);
    const Vec3 n = nrm[list[0]];
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t c = list[i], f = c / 3, k = c % 3;
      const Vec3 e1 = project_normalized(pos[f * 3 + (k + 1) % 3] - pos[c], n);
      const Vec3 e2 = project_normalized(pos[f * 3 + (k + 2) % 3] - pos[c], n);
      const float angle = std::acos(std::clamp(e1.dot(e2), -1.0f, 1.0f));
      sum[sets.find(i)] = sum[sets.find(i)] + project_normalized(face_tangent[f], n) * angle;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t root = sets.find(i);
      Vec3 t = project_normalized(sum[root], n);
      if (t == Vec3::ZERO) t = any_orthogonal(n);
      result[list[i]] = t;
      sign[list[i]] = orientation[list[i] / 3] ? 1.0f : -1.0f;
      done[list[i]] = true;
      if (first_sign[v] == 0.0f) {
        first_of_vertex[v] = t;
        first_sign[v] = sign[list[i]];
      }
    }
  }

  for (std::size_t c = 0; c < corners; ++c) {
    if (!done[c]) {
      // A degenerate face's corner borrows the tangent of a proper face at the same vertex.
      const std::size_t v = vertex_of[c];
      if (first_sign[v] == 0.0f) continue;
      result[c] = first_of_vertex[v];
      sign[c] = first_sign[v];
    }
    g.set_tangent(c / 3, c % 3, {result[c].x, result[c].y, result[c].z, sign[c]});
  }
  return true;
}

bool GenerateTangentsError::operator==(const GenerateTangentsError& o) const {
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

class MeshGeometry final : public Geometry {
 public:
  MeshGeometry(const index::Indices* indices, const std::vector<std::array<float, 3>>& positions,
               const std::vector<std::array<float, 3>>& normals, const std::vector<std::array<float, 2>>& uvs,
               std::vector<std::array<float, 4>>& out)
      : indices_(indices), positions_(positions), normals_(normals), uvs_(uvs), out_(out) {}

  std::size_t num_faces() const override { return (indices_ ? indices_->len() : positions_.size()) / 3; }
  std::array<float, 3> position(std::size_t f, std::size_t v) const override { return positions_[vertex(f, v)]; }
  std::array<float, 3> normal(std::size_t f, std::size_t v) const override { return normals_[vertex(f, v)]; }
  std::array<float, 2> tex_coord(std::size_t f, std::size_t v) const override { return uvs_[vertex(f, v)]; }
  void set_tangent(std::size_t f, std::size_t v, std::array<float, 4> t) override { out_[vertex(f, v)] = t; }

  // Every corner's vertex is inside all three arrays.
  bool in_range() const {
    const std::size_t limit = std::min({positions_.size(), normals_.size(), uvs_.size()});
    for (std::size_t f = 0; f < num_faces(); ++f) {
      for (std::size_t v = 0; v < 3; ++v) {
        if (vertex(f, v) >= limit) return false;
      }
    }
    return true;
  }

 private:
  std::size_t vertex(std::size_t f, std::size_t v) const { return indices_ ? indices_->get(f * 3 + v) : f * 3 + v; }

  const index::Indices* indices_;
  const std::vector<std::array<float, 3>>& positions_;
  const std::vector<std::array<float, 3>>& normals_;
  const std::vector<std::array<float, 2>>& uvs_;
  std::vector<std::array<float, 4>>& out_;
};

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

  std::vector<std::array<float, 4>> tangents(positions.value()->size(), {0, 0, 0, 0});
  MeshGeometry geometry(m.indices() ? &*m.indices() : nullptr, *positions.value(), *normals.value(), *uvs.value(),
                        tangents);
  // Corners outside an array give no meaningful tangents: refused like an unsuitable mesh.
  if (!geometry.in_range() || !generate_tangents(geometry)) {
    return quorvel_utils::Err(GenerateTangentsError::MikktspaceError());
  }
  for (std::array<float, 4>& t : tangents) t[3] = -t[3];
  return Tangents{std::move(tangents)};
}

}  // namespace quorvel_mesh::mikktspace
