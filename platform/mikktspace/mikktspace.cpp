#include "mikktspace/mikktspace.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace mikktspace {

void Geometry::set_tangent_space(std::size_t face, std::size_t vert, const TangentSpace& space) {
  set_tangent(face, vert, {space.tangent[0], space.tangent[1], space.tangent[2], space.sign()});
}

namespace {

struct V3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(float s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
bool operator==(V3 a, V3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(V3 a) { return std::sqrt(dot(a, a)); }

// Below the smallest normal float counts as zero.
bool not_zero(float f) { return std::fabs(f) > std::numeric_limits<float>::min(); }
bool not_zero(V3 v) { return not_zero(v.x) || not_zero(v.y) || not_zero(v.z); }
V3 normalized_unless_zero(V3 v) { return not_zero(v) ? (1.0f / length(v)) * v : v; }
// `v` in the plane of the normal `n`, normalised.
V3 in_plane(V3 v, V3 n) { return normalized_unless_zero(v - dot(n, v) * n); }

// cos(180 degrees): sub-groups split only where the directions of two faces are exactly opposed.
constexpr float kThresholdCos = -1.0f;
constexpr std::uint32_t kNone = 0xffffffffu;

enum : std::uint8_t {
  kDegenerate = 1,
  kQuadOneDegenerate = 2,  // a quad's triangle whose other half is degenerate
  kGroupWithAny = 4,       // its texture mapping gives no direction: it joins any group
  kOrientationPreserving = 8,
};

struct Vertex {
  V3 p, n;
  float u = 0.0f, v = 0.0f;
};
bool same_vertex(const Vertex& a, const Vertex& b) { return a.p == b.p && a.n == b.n && a.u == b.u && a.v == b.v; }

// +0 and -0 hash alike, as they compare equal; a NaN never compares equal, so never welds.
std::uint64_t hash_vertex(const Vertex& c) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;
  for (float f : {c.p.x, c.p.y, c.p.z, c.n.x, c.n.y, c.n.z, c.u, c.v}) {
    const std::uint32_t bits = f == 0.0f ? 0u : std::bit_cast<std::uint32_t>(f);
    h = (h ^ bits) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  return h;
}

// Corners equal in position, normal and texture coordinate become one vertex. The table starts
// small and doubles at half full, so that for meshes of shared vertices it stays a fraction of
// the corners' size (its probes miss the cache less).
class Welder {
 public:
  explicit Welder(std::size_t corners) {
    vertices_.reserve(corners);
    table_.assign(std::bit_ceil(std::max<std::size_t>(corners / 4, 64)), Entry{});
  }
  std::uint32_t add(const Vertex& c) {
    const std::uint64_t h = hash_vertex(c);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = table_.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      Entry& e = table_[at];
      if (e.id == kNone) {
        e = {static_cast<std::uint32_t>(vertices_.size()), tag, static_cast<std::uint32_t>(h)};
        vertices_.push_back(c);
        if (vertices_.size() * 2 > table_.size()) grow();
        return static_cast<std::uint32_t>(vertices_.size() - 1);
      }
      if (e.tag == tag && same_vertex(vertices_[e.id], c)) return e.id;
    }
  }
  std::vector<Vertex> take() { return std::move(vertices_); }

 private:
  struct Entry {
    std::uint32_t id = kNone;
    std::uint32_t tag = 0, low = 0;  // the hash's high and low halves
  };

  void grow() {
    std::vector<Entry> old(table_.size() * 2, Entry{});
    old.swap(table_);
    const std::size_t mask = table_.size() - 1;
    for (const Entry& e : old) {
      if (e.id == kNone) continue;
      std::size_t at = e.low & mask;
      while (table_[at].id != kNone) at = (at + 1) & mask;
      table_[at] = e;
    }
  }

  std::vector<Entry> table_;
  std::vector<Vertex> vertices_;
};

struct Triangle {
  std::array<std::uint32_t, 3> vertex{};  // welded
  std::array<std::uint8_t, 3> corner{};   // the corners' numbers in their face
  std::uint8_t flags = 0;
  std::uint32_t face = 0;
  std::uint32_t first_slot = 0;  // the face's first corner space
  std::array<std::uint32_t, 3> neighbour{kNone, kNone, kNone};  // across the edge from corner i to i + 1
  std::array<std::uint32_t, 3> group{kNone, kNone, kNone};      // of corner i
  V3 os, ot;  // unit derivatives of the position by u and by v (zero when there are none)
  float mag_s = 0.0f, mag_t = 0.0f;

  bool preserving() const { return (flags & kOrientationPreserving) != 0; }
  int corner_of(std::uint32_t v) const { return vertex[0] == v ? 0 : vertex[1] == v ? 1 : vertex[2] == v ? 2 : -1; }
};

struct Space {
  V3 os{1.0f, 0.0f, 0.0f}, ot{0.0f, 1.0f, 0.0f};
  float mag_s = 1.0f, mag_t = 1.0f;
  bool preserving = false;
  std::uint8_t counter = 0;  // groups that wrote it: a quad's corner on the shared diagonal gets two
};

Space average(const Space& a, const Space& b) {
  Space r;
  // Averaging equal spaces would still move them by a rounding step and split them later.
  if (a.mag_s == b.mag_s && a.mag_t == b.mag_t && a.os == b.os && a.ot == b.ot) {
    r.os = a.os;
    r.ot = a.ot;
    r.mag_s = a.mag_s;
    r.mag_t = a.mag_t;
  } else {
    r.mag_s = 0.5f * (a.mag_s + b.mag_s);
    r.mag_t = 0.5f * (a.mag_t + b.mag_t);
    r.os = normalized_unless_zero(a.os + b.os);
    r.ot = normalized_unless_zero(a.ot + b.ot);
  }
  return r;
}

struct Group {
  std::uint32_t vertex;
  bool preserving;
  std::uint32_t first, count;  // in the group face list
};

class Generator {
 public:
  Generator(std::vector<Vertex> vertices, std::vector<std::uint32_t> slot_vertex, std::vector<Triangle> triangles,
            std::size_t good)
      : vertices_(std::move(vertices)),
        slot_vertex_(std::move(slot_vertex)),
        tris_(std::move(triangles)),
        good_(good) {}

  void run(std::vector<Space>& spaces) {
    derivatives();
    quad_orientations();
    neighbours();
    groups();
    group_spaces(spaces);
    degenerate_spaces(spaces);
  }

 private:
  float tex_area(const Triangle& t) const {
    const Vertex &a = vertices_[t.vertex[0]], &b = vertices_[t.vertex[1]], &c = vertices_[t.vertex[2]];
    return std::fabs((b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u));
  }

  // Per triangle: the directions of increasing u and v with their magnitudes, and whether the
  // mapping keeps the orientation.
  void derivatives() {
    for (std::size_t f = 0; f < good_; ++f) {
      Triangle& t = tris_[f];
      const Vertex &a = vertices_[t.vertex[0]], &b = vertices_[t.vertex[1]], &c = vertices_[t.vertex[2]];
      const float t21x = b.u - a.u, t21y = b.v - a.v, t31x = c.u - a.u, t31y = c.v - a.v;
      const V3 d1 = b.p - a.p, d2 = c.p - a.p;
      const float signed_area = t21x * t31y - t21y * t31x;
      const V3 os = t31y * d1 - t21y * d2;
      const V3 ot = -t31x * d1 + t21x * d2;
      t.flags |= kGroupWithAny;
      if (signed_area > 0.0f) t.flags |= kOrientationPreserving;
      if (!not_zero(signed_area)) continue;
      const float abs_area = std::fabs(signed_area);
      const float len_os = length(os), len_ot = length(ot);
      const float sign = t.preserving() ? 1.0f : -1.0f;
      if (not_zero(len_os)) t.os = (sign / len_os) * os;
      if (not_zero(len_ot)) t.ot = (sign / len_ot) * ot;
      t.mag_s = len_os / abs_area;
      t.mag_t = len_ot / abs_area;
      if (not_zero(t.mag_s) && not_zero(t.mag_t)) t.flags &= static_cast<std::uint8_t>(~kGroupWithAny);
    }
  }

  // A quad's two triangles map with one orientation: the larger one's in texture space (or the
  // one with a direction at all).
  void quad_orientations() {
    for (std::size_t t = 0; t + 1 < good_;) {
      Triangle &a = tris_[t], &b = tris_[t + 1];
      if (a.face != b.face) {
        ++t;
        continue;
      }
      if (a.preserving() != b.preserving()) {
        const bool keep_first = (b.flags & kGroupWithAny) != 0 || tex_area(a) >= tex_area(b);
        const Triangle& from = keep_first ? a : b;
        Triangle& to = keep_first ? b : a;
        to.flags = static_cast<std::uint8_t>((to.flags & ~kOrientationPreserving) | (from.flags & kOrientationPreserving));
      }
      t += 2;
    }
  }

  // Triangles meet across an edge their vertices share, run the opposite way. Where more than
  // two share an edge, each takes the first unmatched one after it, in triangle order.
  void neighbours() {
    struct Edge {
      std::uint32_t hi, tri;
      std::uint8_t edge;
    };
    const std::size_t nv = vertices_.size();
    std::vector<std::uint32_t> start(nv + 1, 0);
    auto lo_hi = [&](const Triangle& t, int e) {
      const std::uint32_t a = t.vertex[e], b = t.vertex[(e + 1) % 3];
      return std::pair{std::min(a, b), std::max(a, b)};
    };
    for (std::size_t f = 0; f < good_; ++f) {
      for (int e = 0; e < 3; ++e) ++start[lo_hi(tris_[f], e).first + 1];
    }
    for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    std::vector<Edge> edges(good_ * 3);
    {
      std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
      for (std::size_t f = 0; f < good_; ++f) {
        for (int e = 0; e < 3; ++e) {
          const auto [lo, hi] = lo_hi(tris_[f], e);
          edges[fill[lo]++] = {hi, static_cast<std::uint32_t>(f), static_cast<std::uint8_t>(e)};
        }
      }
    }
    for (std::size_t v = 0; v < nv; ++v) {
      Edge* const begin = edges.data() + start[v];
      Edge* const end = edges.data() + start[v + 1];
      // Filled in triangle order, so ordering by the other end keeps triangle order within it.
      std::stable_sort(begin, end, [](const Edge& a, const Edge& b) { return a.hi < b.hi; });
      for (Edge* run = begin; run != end;) {
        Edge* run_end = run;
        while (run_end != end && run_end->hi == run->hi) ++run_end;
        for (Edge* a = run; a != run_end; ++a) {
          Triangle& ta = tris_[a->tri];
          if (ta.neighbour[a->edge] != kNone) continue;
          const std::uint32_t from = ta.vertex[a->edge];
          for (Edge* b = a + 1; b != run_end; ++b) {
            Triangle& tb = tris_[b->tri];
            if (tb.neighbour[b->edge] == kNone && tb.vertex[b->edge] != from) {
              ta.neighbour[a->edge] = b->tri;
              tb.neighbour[b->edge] = a->tri;
              break;
            }
          }
        }
        run = run_end;
      }
    }
  }

  // Around each vertex, the triangles reachable from one another across shared edges through
  // that vertex that map with one orientation form a group. A triangle without a direction takes
  // the orientation of the first group that reaches it.
  void groups() {
    group_faces_.reserve(good_ * 3);
    std::vector<std::uint32_t> stack;
    for (std::size_t f = 0; f < good_; ++f) {
      for (int i = 0; i < 3; ++i) {
        Triangle& t = tris_[f];
        if ((t.flags & kGroupWithAny) != 0 || t.group[i] != kNone) continue;
        const auto id = static_cast<std::uint32_t>(groups_.size());
        groups_.push_back({t.vertex[i], t.preserving(), static_cast<std::uint32_t>(group_faces_.size()), 0});
        t.group[i] = id;
        group_faces_.push_back(static_cast<std::uint32_t>(f));
        // Depth first, the edge after the corner before the edge before it, as the order decides
        // which group a triangle without a direction joins.
        stack.clear();
        if (t.neighbour[(i + 2) % 3] != kNone) stack.push_back(t.neighbour[(i + 2) % 3]);
        if (t.neighbour[i] != kNone) stack.push_back(t.neighbour[i]);
        while (!stack.empty()) {
          const std::uint32_t n = stack.back();
          stack.pop_back();
          join(n, id, stack);
        }
        groups_[id].count = static_cast<std::uint32_t>(group_faces_.size()) - groups_[id].first;
      }
    }
  }

  void join(std::uint32_t tri, std::uint32_t id, std::vector<std::uint32_t>& stack) {
    Triangle& t = tris_[tri];
    const Group& g = groups_[id];
    const int i = t.corner_of(g.vertex);
    if (i < 0 || t.group[i] != kNone) return;
    if ((t.flags & kGroupWithAny) != 0 && t.group[0] == kNone && t.group[1] == kNone && t.group[2] == kNone) {
      t.flags = static_cast<std::uint8_t>((t.flags & ~kOrientationPreserving) | (g.preserving ? kOrientationPreserving : 0));
    }
    if (t.preserving() != g.preserving) return;
    group_faces_.push_back(tri);
    t.group[i] = id;
    if (t.neighbour[(i + 2) % 3] != kNone) stack.push_back(t.neighbour[(i + 2) % 3]);
    if (t.neighbour[i] != kNone) stack.push_back(t.neighbour[i]);
  }

  // The angle-weighted average at `vertex` of the directions of the group's faces `members`
  // (positions in `faces`, in ascending order of face), whose in-plane directions are `os`, `ot`.
  Space evaluate(const std::vector<std::uint32_t>& members, const std::uint32_t* faces, const std::vector<V3>& os,
                 const std::vector<V3>& ot, std::uint32_t vertex) const {
    Space r;
    r.os = r.ot = V3{};
    r.mag_s = r.mag_t = 0.0f;
    float angle_sum = 0.0f;
    const V3 n = vertices_[vertex].n;
    for (std::uint32_t k : members) {
      const Triangle& t = tris_[faces[k]];
      if ((t.flags & kGroupWithAny) != 0) continue;
      const int i = t.corner_of(vertex);
      const V3 p0 = vertices_[t.vertex[(i + 2) % 3]].p;
      const V3 p1 = vertices_[t.vertex[i]].p;
      const V3 p2 = vertices_[t.vertex[(i + 1) % 3]].p;
      const V3 v1 = in_plane(p0 - p1, n), v2 = in_plane(p2 - p1, n);
      const float cos = std::clamp(dot(v1, v2), -1.0f, 1.0f);
      const auto angle = static_cast<float>(std::acos(static_cast<double>(cos)));
      r.os = r.os + angle * os[k];
      r.ot = r.ot + angle * ot[k];
      r.mag_s += angle * t.mag_s;
      r.mag_t += angle * t.mag_t;
      angle_sum += angle;
    }
    r.os = normalized_unless_zero(r.os);
    r.ot = normalized_unless_zero(r.ot);
    if (angle_sum > 0.0f) {
      r.mag_s /= angle_sum;
      r.mag_t /= angle_sum;
    }
    return r;
  }

  // Each group splits into sub-groups of triangles whose directions lie within the threshold of
  // each other (and the two halves of a quad, and triangles without a direction, always join);
  // every sub-group gets one space.
  void group_spaces(std::vector<Space>& spaces) {
    std::vector<V3> os, ot;
    std::vector<std::uint32_t> members;
    std::vector<std::vector<std::uint32_t>> sub_members;
    std::vector<Space> sub_spaces;
    for (std::uint32_t id = 0; id < groups_.size(); ++id) {
      const Group& g = groups_[id];
      const std::uint32_t* faces = group_faces_.data() + g.first;
      const V3 n = vertices_[g.vertex].n;
      os.resize(g.count);
      ot.resize(g.count);
      for (std::uint32_t k = 0; k < g.count; ++k) {
        os[k] = in_plane(tris_[faces[k]].os, n);
        ot[k] = in_plane(tris_[faces[k]].ot, n);
      }
      const bool one = all_within_threshold(faces, g.count, os, ot);
      std::size_t subs = 0;
      auto by_face = [faces](std::uint32_t a, std::uint32_t b) { return faces[a] < faces[b]; };
      if (one) {
        members.resize(g.count);
        for (std::uint32_t k = 0; k < g.count; ++k) members[k] = k;
        std::sort(members.begin(), members.end(), by_face);
        sub_spaces.assign(1, evaluate(members, faces, os, ot, g.vertex));
      }
      for (std::uint32_t k = 0; k < g.count; ++k) {
        const Triangle& t = tris_[faces[k]];
        std::size_t sub = 0;
        if (!one) {
          members.clear();
          for (std::uint32_t j = 0; j < g.count; ++j) {
            const Triangle& other = tris_[faces[j]];
            if (((t.flags | other.flags) & kGroupWithAny) != 0 || t.face == other.face ||
                (dot(os[k], os[j]) > kThresholdCos && dot(ot[k], ot[j]) > kThresholdCos)) {
              members.push_back(j);
            }
          }
          std::sort(members.begin(), members.end(), by_face);
          while (sub < subs && sub_members[sub] != members) ++sub;
          if (sub == subs) {
            if (sub_members.size() == subs) sub_members.emplace_back();
            sub_members[subs] = members;
            if (sub_spaces.size() == subs) sub_spaces.emplace_back();
            sub_spaces[subs] = evaluate(members, faces, os, ot, g.vertex);
            ++subs;
          }
        }
        int corner = 0;
        while (t.group[corner] != id) ++corner;
        Space& out = spaces[t.first_slot + t.corner[corner]];
        const bool second = out.counter == 1;
        out = second ? average(out, sub_spaces[sub]) : sub_spaces[sub];
        out.counter = second ? 2 : 1;
        out.preserving = g.preserving;
      }
    }
  }

  // Whether every pair of the group passes the threshold, so that the group is one sub-group,
  // without comparing every pair: at the default threshold, directions all within about 89.4
  // degrees of one of them are never exactly opposed.
  bool all_within_threshold(const std::uint32_t* faces, std::uint32_t count, const std::vector<V3>& os,
                            const std::vector<V3>& ot) const {
    static_assert(kThresholdCos == -1.0f);
    constexpr float kMargin = 0.01f;
    V3 ref_s, ref_t;
    bool have_s = false, have_t = false;
    for (std::uint32_t k = 0; k < count; ++k) {
      if ((tris_[faces[k]].flags & kGroupWithAny) != 0) continue;
      // Zero directions (not normalised) are orthogonal to everything.
      if (not_zero(os[k])) {
        if (!have_s) {
          ref_s = os[k];
          have_s = true;
        }
        if (dot(os[k], ref_s) <= kMargin) return false;
      }
      if (not_zero(ot[k])) {
        if (!have_t) {
          ref_t = ot[k];
          have_t = true;
        }
        if (dot(ot[k], ref_t) <= kMargin) return false;
      }
    }
    return true;
  }

  // A degenerate triangle's corner copies the space of the first proper triangle's corner at its
  // vertex; the missing corner of a quad whose other half is degenerate copies a corner at the
  // same position.
  void degenerate_spaces(std::vector<Space>& spaces) const {
    std::vector<std::uint32_t> first_good(vertices_.size(), kNone);
    for (std::size_t f = 0; f < good_; ++f) {
      for (int i = 0; i < 3; ++i) {
        std::uint32_t& at = first_good[tris_[f].vertex[i]];
        if (at == kNone) at = static_cast<std::uint32_t>(f * 3 + i);
      }
    }
    for (std::size_t f = good_; f < tris_.size(); ++f) {
      const Triangle& t = tris_[f];
      if ((t.flags & kQuadOneDegenerate) != 0) continue;
      for (int i = 0; i < 3; ++i) {
        const std::uint32_t src = first_good[t.vertex[i]];
        if (src == kNone) continue;
        const Triangle& s = tris_[src / 3];
        spaces[t.first_slot + t.corner[i]] = spaces[s.first_slot + s.corner[src % 3]];
      }
    }
    for (std::size_t f = 0; f < good_; ++f) {
      const Triangle& t = tris_[f];
      if ((t.flags & kQuadOneDegenerate) == 0) continue;
      const unsigned present = (1u << t.corner[0]) | (1u << t.corner[1]) | (1u << t.corner[2]);
      const unsigned missing = (present & 2u) == 0 ? 1 : (present & 4u) == 0 ? 2 : (present & 8u) == 0 ? 3 : 0;
      const V3 p = slot_position(t.first_slot + missing);
      for (int i = 0; i < 3; ++i) {
        if (slot_position(t.first_slot + t.corner[i]) == p) {
          spaces[t.first_slot + missing] = spaces[t.first_slot + t.corner[i]];
          break;
        }
      }
    }
  }

  V3 slot_position(std::size_t slot) const { return vertices_[slot_vertex_[slot]].p; }

  std::vector<Vertex> vertices_;
  std::vector<std::uint32_t> slot_vertex_;  // the welded vertex of each corner
  std::vector<Triangle> tris_;  // the good ones first
  std::size_t good_;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> group_faces_;
};

V3 v3(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

}  // namespace

bool generate_tangents(Geometry& geometry) {
  const std::size_t face_count = geometry.num_faces();
  std::vector<std::uint8_t> corners(face_count);
  std::size_t slots = 0, triangles = 0;
  for (std::size_t f = 0; f < face_count; ++f) {
    const std::size_t n = geometry.num_vertices_of_face(f);
    if (n != 3 && n != 4) continue;
    corners[f] = static_cast<std::uint8_t>(n);
    slots += n;
    triangles += n - 2;
  }
  // Corners and triangle corners are numbered in 32 bits.
  if (triangles == 0 || slots >= kNone || triangles * 3 >= kNone || face_count >= kNone) return false;

  Welder welder(slots);
  std::vector<std::uint32_t> slot_vertex(slots);
  std::size_t slot = 0;
  for (std::size_t f = 0; f < face_count; ++f) {
    for (std::size_t v = 0; v < corners[f]; ++v, ++slot) {
      const std::array<float, 2> uv = geometry.tex_coord(f, v);
      slot_vertex[slot] = welder.add({v3(geometry.position(f, v)), v3(geometry.normal(f, v)), uv[0], uv[1]});
    }
  }
  std::vector<Vertex> vertices = welder.take();

  std::vector<Triangle> tris;
  tris.reserve(triangles);
  slot = 0;
  for (std::size_t f = 0; f < face_count; ++f) {
    const std::size_t n = corners[f];
    if (n == 0) continue;
    auto add = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c) {
      Triangle t;
      t.corner = {a, b, c};
      t.vertex = {slot_vertex[slot + a], slot_vertex[slot + b], slot_vertex[slot + c]};
      t.face = static_cast<std::uint32_t>(f);
      t.first_slot = static_cast<std::uint32_t>(slot);
      tris.push_back(t);
    };
    if (n == 3) {
      add(0, 1, 2);
    } else {
      // Along the diagonal shorter in texture space, else in space, for a result independent of
      // where the quad starts.
      auto q = [&](int k) -> const Vertex& { return vertices[slot_vertex[slot + k]]; };
      auto uv_dist = [&](int a, int b) {
        const float du = q(b).u - q(a).u, dv = q(b).v - q(a).v;
        return du * du + dv * dv;
      };
      auto p_dist = [&](int a, int b) { return dot(q(b).p - q(a).p, q(b).p - q(a).p); };
      const float t02 = uv_dist(0, 2), t13 = uv_dist(1, 3);
      const bool diagonal_02 = t02 < t13 ? true : t13 < t02 ? false : !(p_dist(1, 3) < p_dist(0, 2));
      if (diagonal_02) {
        add(0, 1, 2);
        add(0, 2, 3);
      } else {
        add(0, 1, 3);
        add(1, 2, 3);
      }
    }
    slot += n;
  }

  for (Triangle& t : tris) {
    const V3 a = vertices[t.vertex[0]].p, b = vertices[t.vertex[1]].p, c = vertices[t.vertex[2]].p;
    if (a == b || a == c || b == c) t.flags |= kDegenerate;
  }
  for (std::size_t t = 0; t + 1 < tris.size();) {
    if (tris[t].face != tris[t + 1].face) {
      ++t;
      continue;
    }
    if (((tris[t].flags ^ tris[t + 1].flags) & kDegenerate) != 0) {
      tris[t].flags |= kQuadOneDegenerate;
      tris[t + 1].flags |= kQuadOneDegenerate;
    }
    t += 2;
  }
  // Proper triangles first, in their order.
  auto proper = [](const Triangle& t) { return (t.flags & kDegenerate) == 0; };
  const auto good = static_cast<std::size_t>(
      std::all_of(tris.begin(), tris.end(), proper) ? tris.size()
                                                     : std::stable_partition(tris.begin(), tris.end(), proper) - tris.begin());
  if (good == 0) return false;

  std::vector<Space> spaces(slots);
  Generator(std::move(vertices), std::move(slot_vertex), std::move(tris), good).run(spaces);

  slot = 0;
  for (std::size_t f = 0; f < face_count; ++f) {
    for (std::size_t v = 0; v < corners[f]; ++v, ++slot) {
      const Space& s = spaces[slot];
      geometry.set_tangent_space(f, v,
                                 TangentSpace{{s.os.x, s.os.y, s.os.z}, {s.ot.x, s.ot.y, s.ot.z}, s.mag_s, s.mag_t,
                                              s.preserving});
    }
  }
  return true;
}

}  // namespace mikktspace
