#include "quorvel_pbr/cluster/assign.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_utils/saturating_cast.hpp"

namespace quorvel_pbr::cluster::assign {

using quorvel_math::UVec2;
using quorvel_math::UVec3;
using quorvel_math::Vec4;
using quorvel_utils::saturating_cast;

bool ClusterableObjectKind::shadows_enabled() const {
  return std::visit([](const auto& k) { return k.shadows_enabled; }, value);
}
bool ClusterableObjectKind::volumetric() const {
  return std::visit([](const auto& k) { return k.volumetric; }, value);
}

void sort_for_limit(std::vector<ClusterableObjectAssignmentData>& records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    if (a.kind.is_spot() != b.kind.is_spot()) return !a.kind.is_spot();
    if (a.kind.shadows_enabled() != b.kind.shadows_enabled()) return a.kind.shadows_enabled();
    if (a.kind.volumetric() != b.kind.volumetric()) return a.kind.volumetric();
    return a.entity < b.entity;
  });
}

bool sphere_in_frustum(const Frustum& frustum, const Vec3& centre, float radius) {
  const Vec4 c = centre.extend(1.0f);
  for (const auto& plane : frustum.half_spaces) {
    if (!(plane.normal_d.dot(c) + radius > 0.0f)) return false;
  }
  return true;
}

bool limit_to_uniform_capacity(std::vector<ClusterableObjectAssignmentData>& records,
                               std::span<const Frustum> frusta) {
  sort_for_limit(records);
  std::size_t kept = 0;
  std::size_t out = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (kept > MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS) break;
    const auto& r = records[i];
    const Vec3 centre = r.world_transform.translation();
    bool seen = false;
    for (const Frustum& f : frusta) {
      if (sphere_in_frustum(f, centre, r.range)) {
        seen = true;
        break;
      }
    }
    if (!seen) continue;
    if (out != i) records[out] = records[i];
    ++out;
    ++kept;
  }
  records.resize(out);
  const bool exceeded = records.size() > MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS;
  if (exceeded) records.resize(MAX_UNIFORM_BUFFER_CLUSTERABLE_OBJECTS);
  return exceeded;
}

namespace {

constexpr float kMinDepth = std::numeric_limits<float>::min();
// Stands in for ln(far / near) and far - near when they vanish or are not finite: the slices
// past the first then collapse onto the last one, which holds every depth beyond the first,
// instead of dividing by zero or by infinity.
constexpr float kMinLogRatio = 1e-6f;

float safe_near_depth(float near) { return std::fmax(near, kMinDepth); }

// ln(far / near) as both the factors and the planes slice with.
float slice_log_ratio(float near, float far) {
  const float safe_near = safe_near_depth(near);
  const float ln_ratio = std::log(std::fmax(far, safe_near) / safe_near);
  return ln_ratio >= kMinLogRatio && std::isfinite(ln_ratio) ? ln_ratio : kMinLogRatio;
}

// far - near as the orthographic factors and planes slice with.
float slice_span(float near, float far) {
  const float span = far - near;
  return span >= kMinLogRatio && std::isfinite(span) ? span : kMinLogRatio;
}

// Depth bounds of the slices, placed where the factors of `cluster_factors` put them.
struct SliceDepths {
  float near = 0.0f, far = 0.0f;
  float ln_near = 0.0f, ln_ratio = 0.0f, span = 0.0f;
  std::uint32_t slices = 1;
  bool orthographic = false;

  SliceDepths(float n, float f, std::uint32_t z, bool ortho)
      : near(n),
        far(f),
        ln_near(std::log(safe_near_depth(n))),
        ln_ratio(slice_log_ratio(n, f)),
        span(slice_span(n, f)),
        slices(std::max(z, 1u)),
        orthographic(ortho) {}
  // View-space z of the far plane of slice k - 1 (plane k), 0 for k = 0 in perspective. The
  // last slice reaches past plane `slices` to any depth, as the shaders' clamp makes it.
  float plane_depth(std::uint32_t k) const {
    if (orthographic) return -near - span * float(k) / float(slices);
    if (k == 0) return 0.0f;
    if (slices == 1) return -far;
    return -std::exp(ln_near + ln_ratio * (float(k - 1) / float(slices - 1)));
  }
};

}  // namespace

Vec2 cluster_factors(float near, float far, float z_slices, bool orthographic) {
  if (orthographic) return {-near, z_slices / -slice_span(near, far)};
  const float k = (z_slices - 1.0f) / slice_log_ratio(near, far);
  return {k, std::log(safe_near_depth(near)) * k};
}

std::uint32_t view_z_to_z_slice(Vec2 factors, std::uint32_t slices, float view_z, bool orthographic) {
  const float f = orthographic ? std::floor((view_z - factors.x) * factors.y)
                               : std::log(-view_z) * factors.x - factors.y + 1.0f;
  return std::min(saturating_cast<std::uint32_t>(f), std::max(slices, 1u) - 1);
}

// ---------------------------------------------------------------- per view

struct AssignScratch::Prepared {
  std::uint32_t record = 0;
  UVec3 min_cluster{}, max_cluster{};
  Vec3 centre{};
  float radius = 0.0f;
  bool spot = false;
  Vec3 direction{};
  float sin_angle = 0.0f, cos_angle = 0.0f;
  float spot_range = 0.0f;
  // Cluster-space bounds: xy in normalised device coordinates, z view depths.
  Vec3 bounds_min{}, bounds_max{};
  float estimate = 0.0f;  // the object's share of the index estimate
};

AssignScratch::AssignScratch() = default;
AssignScratch::~AssignScratch() = default;
AssignScratch::AssignScratch(AssignScratch&&) noexcept = default;
AssignScratch& AssignScratch::operator=(AssignScratch&&) noexcept = default;

namespace {

struct Plane {
  Vec3 normal{};
  float d = 0.0f;
};

struct ViewMaths {
  Mat4 view_from_world;
  Mat4 clip_from_view;
  Mat4 view_from_clip;
  Vec3 scale{1, 1, 1};
  float scale_max = 1.0f;
  bool orthographic = false;
};

Vec4 project(const Mat4& m, const Vec3& p) {
  Vec4 v = m.mul_vec4(p.extend(1.0f));
  return v / v.w;
}

// The bounds of a world sphere in cluster space.
void cluster_space_bounds(const ViewMaths& v, const Vec3& q, float r, Vec3& out_min, Vec3& out_max) {
  const Vec3 m = v.view_from_world.mul_vec4(q.extend(1.0f)).truncate();
  const Vec3 half = v.scale.abs() * r;
  Vec3 lo = m - half, hi = m + half;
  lo.z = std::fmin(lo.z, DEPTH_CLAMP);
  hi.z = std::fmin(hi.z, DEPTH_CLAMP);
  // A ball without end projects to no number; it covers the whole view.
  if (!std::isfinite(half.x) || !std::isfinite(half.y) || !std::isfinite(half.z)) {
    out_min = {-1.0f, -1.0f, lo.z};
    out_max = {1.0f, 1.0f, hi.z};
    return;
  }
  const Vec4 p[4] = {project(v.clip_from_view, {lo.x, lo.y, lo.z}), project(v.clip_from_view, {lo.x, lo.y, hi.z}),
                     project(v.clip_from_view, {hi.x, hi.y, lo.z}), project(v.clip_from_view, {hi.x, hi.y, hi.z})};
  float min_x = p[0].x, min_y = p[0].y, max_x = p[0].x, max_y = p[0].y;
  for (int i = 1; i < 4; ++i) {
    min_x = std::fmin(min_x, p[i].x);
    min_y = std::fmin(min_y, p[i].y);
    max_x = std::fmax(max_x, p[i].x);
    max_y = std::fmax(max_y, p[i].y);
  }
  auto clamp1 = [](float f) { return std::fmin(std::fmax(f, -1.0f), 1.0f); };
  out_min = {clamp1(min_x), clamp1(min_y), lo.z};
  out_max = {clamp1(max_x), clamp1(max_y), hi.z};
}

// NaN stays NaN and saturates to 0 below.
inline float clamp01(float f) { return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f); }

UVec3 cluster_coordinate(float nx, float ny, float vz, UVec3 g, Vec2 factors, bool ortho) {
  const float u = clamp01(nx * 0.5f + 0.5f);
  const float w = clamp01(0.5f - ny * 0.5f);
  // u and w lie in [0, 1] or are NaN, so truncation is the floor and only NaN needs a case.
  const std::uint32_t x = u == u ? std::uint32_t(u * float(g.x)) : 0u;
  const std::uint32_t y = w == w ? std::uint32_t(w * float(g.y)) : 0u;
  return {std::min(x, g.x - 1), std::min(y, g.y - 1),
          view_z_to_z_slice(factors, g.z, vz, ortho)};
}

// The cell's corners where the planes and the shaders put them, the view divided evenly: tiles
// of whole pixels drift from that by up to a tile where the counts do not divide the screen.
// `far_end`, when given, is the depth the cell is taken to end at in place of its far plane.
Sphere cluster_sphere(const ViewMaths& v, const SliceDepths& depths, UVec3 g, UVec3 c,
                      std::optional<float> far_end = std::nullopt) {
  auto ndc = [&](std::uint32_t x, std::uint32_t y) {
    return Vec2{float(x) / float(g.x) * 2.0f - 1.0f, 1.0f - float(y) / float(g.y) * 2.0f};
  };
  const Vec2 a_ndc = ndc(c.x, c.y), b_ndc = ndc(c.x + 1, c.y + 1);
  const float zn = depths.plane_depth(c.z), zf = far_end.value_or(depths.plane_depth(c.z + 1));
  Vec3 lo, hi;
  if (v.orthographic) {
    Vec3 a = project(v.view_from_clip, {a_ndc.x, a_ndc.y, 0.0f}).truncate();
    Vec3 b = project(v.view_from_clip, {b_ndc.x, b_ndc.y, 0.0f}).truncate();
    a.z = zn;
    b.z = zf;
    lo = a.min(b);
    hi = a.max(b);
  } else {
    const Vec3 a = project(v.view_from_clip, {a_ndc.x, a_ndc.y, 1.0f}).truncate();
    const Vec3 b = project(v.view_from_clip, {b_ndc.x, b_ndc.y, 1.0f}).truncate();
    const Vec3 p[4] = {a * (zn / a.z), b * (zn / b.z), a * (zf / a.z), b * (zf / b.z)};
    lo = p[0];
    hi = p[0];
    for (int i = 1; i < 4; ++i) {
      lo = lo.min(p[i]);
      hi = hi.max(p[i]);
    }
  }
  const Vec3 centre = (lo + hi) * 0.5f;
  return Sphere{quorvel_math::Vec3A(centre), ((hi - lo) * 0.5f).length()};
}

Plane normalized(Vec3 n, float d) {
  const float len = n.length();
  return {n / len, d / len};
}

struct Planes {
  std::vector<Plane> x, y, z;
};

void build_planes(const ViewMaths& v, const SliceDepths& depths, UVec3 g, Planes& out) {
  out.x.resize(g.x + 1);
  out.y.resize(g.y + 1);
  out.z.resize(g.z + 1);
  for (std::uint32_t i = 0; i <= g.x; ++i) {
    const float s = float(i) / float(g.x) * 2.0f - 1.0f;
    if (v.orthographic) {
      out.x[i] = {{1, 0, 0}, project(v.view_from_clip, {s, 0, 1}).x};
    } else {
      const Vec3 b = project(v.view_from_clip, {s, -1, 1}).truncate();
      const Vec3 t = project(v.view_from_clip, {s, 1, 1}).truncate();
      const Vec3 n = b.cross(t);
      out.x[i] = normalized(n, b.dot(n));
    }
  }
  for (std::uint32_t j = 0; j <= g.y; ++j) {
    const float s = (1.0f - float(j) / float(g.y)) * 2.0f - 1.0f;
    if (v.orthographic) {
      out.y[j] = {{0, 1, 0}, project(v.view_from_clip, {0, s, 1}).y};
    } else {
      const Vec3 l = project(v.view_from_clip, {-1, s, 1}).truncate();
      const Vec3 r = project(v.view_from_clip, {1, s, 1}).truncate();
      const Vec3 n = r.cross(l);
      out.y[j] = normalized(n, r.dot(n));
    }
  }
  for (std::uint32_t k = 0; k <= g.z; ++k) out.z[k] = {{0, 0, -1}, -depths.plane_depth(k)};
}

// Everything the per-cluster listing of one view reads.
struct Listing {
  const ViewMaths& v;
  const SliceDepths& depths;
  const Planes& planes;
  UVec3 g;
  std::span<const ClusterableObjectAssignmentData> records;
  std::span<const AssignScratch::Prepared> prepared;
  std::span<const std::uint8_t> listed;  // 2: the object is listed in this view
  std::vector<VisibleClusterableObjects>& lists;
  std::vector<std::optional<Sphere>>& sphere_cache;

  // Lists every prepared object in the clusters of slices [z_begin, z_end).
  void run(std::uint32_t z_begin, std::uint32_t z_end) const {
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      if (listed[i] != 2) continue;
      const auto& p = prepared[i];
      const std::uint32_t z0 = std::max(p.min_cluster.z, z_begin);
      const std::uint32_t z1 = std::min(p.max_cluster.z + 1, z_end);
      const Entity entity = records[p.record].entity;
      for (std::uint32_t z = z0; z < z1; ++z) list_slice(p, entity, z);
    }
  }

  // A ball narrows to its circle on a plane of the cell only where its centre lies past that
  // plane: only then is its part inside within the circle's ball. Rows test the centre cut on
  // the slice's plane, which a far slice may move into another row than the light's own.
  void list_slice(const AssignScratch::Prepared& p, Entity entity, std::uint32_t z) const {
    Vec3 sc = p.centre;
    float sr = p.radius;
    // The shaders put every fragment deeper than the far plane into the last slice.
    const bool last_slice = z + 1 == g.z;
    const float z_near = planes.z[z].d / planes.z[z].normal.z;
    const float z_far = last_slice ? -std::numeric_limits<float>::infinity() : planes.z[z + 1].d / planes.z[z + 1].normal.z;
    if (sc.z > z_near || sc.z < z_far) {
      const float pz = sc.z > z_near ? z_near : z_far;
      const float dist = pz - sc.z;
      if (std::fabs(dist) > sr) return;
      sc.z = pz;
      sr = std::sqrt(sr * sr - dist * dist);
    }
    // Signed offset of a point from a row plane, positive above it.
    auto y_offset = [&](const Plane& plane, const Vec3& c) {
      return v.orthographic ? c.y - plane.d : c.y * plane.normal.y + c.z * plane.normal.z;
    };
    for (std::uint32_t y = p.min_cluster.y; y <= p.max_cluster.y; ++y) {
      Vec3 tc = sc;
      float tr = sr;
      const float above = y_offset(planes.y[y], tc), below = -y_offset(planes.y[y + 1], tc);
      if (above > 0.0f || below > 0.0f) {
        const bool top = above >= below;
        const float dist = top ? above : below;
        if (dist > tr) continue;
        tc -= planes.y[top ? y : y + 1].normal * (top ? above : -below);
        tr = std::sqrt(tr * tr - dist * dist);
      }
      auto x_distance = [&](std::uint32_t i) {
        const Plane& plane = planes.x[i];
        return v.orthographic ? tc.x - plane.d : plane.normal.x * tc.x + plane.normal.z * tc.z;
      };
      std::uint32_t first_x = p.min_cluster.x;
      while (first_x < p.max_cluster.x && tr - x_distance(first_x + 1) <= 0.0f) ++first_x;
      std::uint32_t last_x = p.max_cluster.x;
      while (last_x > first_x && x_distance(last_x) + tr <= 0.0f) --last_x;
      std::uint32_t index = (y * g.x + first_x) * g.z + z;
      for (std::uint32_t x = first_x; x <= last_x; ++x, index += g.z) {
        VisibleClusterableObjects& list = lists[index];
        if (!p.spot) {
          list.object_entities.push_back(entity);
          ++list.point_light_count;
          continue;
        }
        // The last cell ends where the light's reach does when that lies past the far plane;
        // a cell without end leaves no ball to test the cone against.
        std::optional<Sphere> beyond;
        const Sphere* cell;
        const float far_plane = planes.z[g.z].d / planes.z[g.z].normal.z;
        const float far_end = last_slice ? std::fmin(far_plane, p.centre.z - p.radius) : far_plane;
        if (last_slice && !std::isfinite(far_end)) {
          list.object_entities.push_back(entity);
          ++list.spot_light_count;
          continue;
        }
        if (last_slice && far_end < far_plane) {
          beyond = cluster_sphere(v, depths, g, {x, y, z}, far_end);
          cell = &*beyond;
        } else {
          std::optional<Sphere>& cached = sphere_cache[index];
          if (!cached) cached = cluster_sphere(v, depths, g, {x, y, z});
          cell = &*cached;
        }
        const Vec3 offset = p.centre - cell->center.to_vec3();
        const float dist_sq = offset.length_squared();
        const float axial = offset.dot(p.direction);
        const float closest = p.cos_angle * std::sqrt(dist_sq - axial * axial) - axial * p.sin_angle;
        if (closest > cell->radius || axial > cell->radius + p.spot_range || axial < -cell->radius) continue;
        list.object_entities.push_back(entity);
        ++list.spot_light_count;
      }
    }
  }
};

// Runs `f(begin, end)` over [0, n) in up to `parts` pieces, on the pool when there is one.
template <class F>
void split(const quorvel_tasks::task_pool::TaskPool* pool, std::size_t n, std::size_t parts, F&& f) {
  if (!pool || parts <= 1 || n <= 1) {
    f(std::size_t{0}, n);
    return;
  }
  parts = std::min(parts, n);
  pool->scope([&](quorvel_tasks::task_pool::Scope<void>& scope) {
    for (std::size_t i = 0; i < parts; ++i) {
      const std::size_t b = n * i / parts, e = n * (i + 1) / parts;
      scope.spawn([&f, b, e] { f(b, e); });
    }
  });
}

}  // namespace

void assign_view(const ViewInput& view, std::span<const ClusterableObjectAssignmentData> records,
                 Clusters& clusters, std::vector<Entity>& visible, GlobalVisibleClusterableObjects& global,
                 AssignScratch& scratch, const quorvel_tasks::task_pool::TaskPool* pool) {
  const std::size_t threads = pool ? std::max<std::size_t>(pool->thread_num(), 1) : 1;
  const ClusterConfig& config = view.config;
  UVec3 requested = config.dimensions_for_screen_size(view.screen_size);

  ViewMaths v;
  v.clip_from_view = view.clip_from_view;
  const auto srt = view.world_from_view.to_scale_rotation_translation();
  v.scale = srt.scale.recip();
  v.scale_max = v.scale.abs().max_element();
  v.view_from_world = view.world_from_view.compute_matrix().inverse();
  v.orthographic = view.clip_from_view.w_axis.w == 1.0f;

  float far_z = 0.0f;
  const ClusterFarZMode far_mode = config.far_z_mode();
  if (const auto* constant = far_mode.as_constant()) {
    far_z = constant->value;
  } else {
    const Vec4 row_z = v.view_from_world.row(2);
    float reach = -std::numeric_limits<float>::infinity();
    for (const auto& r : records) {
      reach = std::fmax(reach, r.range * v.scale.z - row_z.dot(r.world_transform.translation().extend(1.0f)));
    }
    if (reach > -std::numeric_limits<float>::infinity()) far_z = reach;
  }
  float near;
  if (v.orthographic) {
    near = (view.clip_from_view.w_axis.z - 1.0f) / view.clip_from_view.z_axis.z;
  } else if (requested.z == 1) {
    near = std::fmax(config.first_slice_depth(), far_z);
  } else {
    near = config.first_slice_depth();
  }
  near *= v.scale.z;
  const float far = std::fmax(far_z, near);
  Vec2 factors = cluster_factors(near, far, float(requested.z), v.orthographic);

  const bool resizing = config.dynamic_resizing() && requested.z > 0;
  // Frustum test and cluster-space bounds of every record, for the estimate and the listing.
  scratch.in_view.assign(records.size(), 0);
  scratch.prepared.resize(records.size());
  split(pool, records.size(), threads, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      const auto& r = records[i];
      const Vec3 q = r.world_transform.translation();
      if (!sphere_in_frustum(view.frustum, q, r.range)) continue;
      scratch.in_view[i] = 1;
      auto& p = scratch.prepared[i];
      cluster_space_bounds(v, q, r.range, p.bounds_min, p.bounds_max);
      if (!resizing) continue;
      const std::uint32_t zmin = view_z_to_z_slice(factors, requested.z, p.bounds_min.z, v.orthographic);
      const std::uint32_t zmax = view_z_to_z_slice(factors, requested.z, p.bounds_max.z, v.orthographic);
      const float z_count = float(zmax > zmin ? zmax - zmin : zmin - zmax) + 1.0f;
      const float span_x = (p.bounds_max.x - p.bounds_min.x) * 0.5f * float(requested.x);
      const float span_y = (p.bounds_max.y - p.bounds_min.y) * 0.5f * float(requested.y);
      const float overlap_x = (p.bounds_min.x <= -1.0f ? 0.0f : 1.0f) + (p.bounds_max.x >= 1.0f ? 0.0f : 1.0f);
      const float overlap_y = (p.bounds_min.y <= -1.0f ? 0.0f : 1.0f) + (p.bounds_max.y >= 1.0f ? 0.0f : 1.0f);
      p.estimate = (span_x + overlap_x) * (span_y + overlap_y) * z_count;
    }
  });

  if (resizing) {
    // Summed in record order, so the grid does not depend on how the terms were spread.
    double estimate = 0.0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (scratch.in_view[i]) estimate += double(scratch.prepared[i].estimate);
    }
    if (estimate > VIEW_INDEX_CAPACITY) {
      const float ratio = std::sqrt(VIEW_INDEX_CAPACITY / float(estimate));
      requested.x = std::max(1u, saturating_cast<std::uint32_t>(std::floor(float(requested.x) * ratio)));
      requested.y = std::max(1u, saturating_cast<std::uint32_t>(std::floor(float(requested.y) * ratio)));
    }
  }

  clusters.update(view.screen_size, requested);
  clusters.near_depth = near;
  clusters.far_depth = far;
  const UVec3 g = clusters.cluster_counts;
  // The listing slices with the grid's own z (a requested 0 became 1).
  factors = cluster_factors(near, far, float(g.z), v.orthographic);
  v.view_from_clip = view.clip_from_view.inverse();
  const SliceDepths depths(near, far, g.z, v.orthographic);

  const std::uint32_t count = clusters.cluster_count();
  for (auto& list : clusters.cluster_lists) {
    list.object_entities.clear();
    list.point_light_count = 0;
    list.spot_light_count = 0;
  }
  clusters.cluster_lists.resize(count);
  scratch.sphere_cache.assign(count, std::nullopt);

  thread_local Planes planes;
  build_planes(v, depths, g, planes);

  // Layer test and what the listing needs of each object; in_view becomes 2 for the listed.
  split(pool, records.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (!scratch.in_view[i]) continue;
      const auto& r = records[i];
      if (!view.layers.intersects(r.layers)) continue;
      scratch.in_view[i] = 2;
      auto& p = scratch.prepared[i];
      p.record = std::uint32_t(i);
      const UVec3 a = cluster_coordinate(p.bounds_min.x, p.bounds_min.y, p.bounds_min.z, g, factors, v.orthographic);
      const UVec3 b = cluster_coordinate(p.bounds_max.x, p.bounds_max.y, p.bounds_max.z, g, factors, v.orthographic);
      p.min_cluster = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
      p.max_cluster = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
      const Vec3 q = r.world_transform.translation();
      p.centre = v.view_from_world.mul_vec4(q.extend(1.0f)).truncate();
      p.radius = r.range * v.scale_max;
      p.spot = r.kind.is_spot();
      if (p.spot) {
        const float angle = std::get<ClusterableObjectKind::SpotLight>(r.kind.value).outer_angle;
        p.sin_angle = std::sin(angle);
        p.cos_angle = std::cos(angle);
        const Vec3 local_z = r.world_transform.affine().matrix3.z_axis.to_vec3().normalize();
        p.direction = v.view_from_world.mul_vec4(local_z.extend(0.0f)).truncate().normalize();
        p.spot_range = r.range * v.scale_max;
      }
    }
  });

  Listing listing{
      v, depths, planes, g, records, scratch.prepared, scratch.in_view, clusters.cluster_lists, scratch.sphere_cache};
  auto publish = [&] {
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (scratch.in_view[i] != 2) continue;
      global.entities.insert(records[i].entity);
      visible.push_back(records[i].entity);
    }
  };
  if (!pool || threads <= 1) {
    publish();
    listing.run(0, g.z);
    return;
  }
  // Slices own disjoint clusters, so each piece writes only its own lists; the visible lists
  // fill meanwhile.
  const std::size_t parts = std::min<std::size_t>(threads, g.z);
  pool->scope([&](quorvel_tasks::task_pool::Scope<void>& scope) {
    scope.spawn(publish);
    for (std::size_t i = 0; i < parts; ++i) {
      const auto b = std::uint32_t(g.z * i / parts), e = std::uint32_t(g.z * (i + 1) / parts);
      scope.spawn([&listing, b, e] { listing.run(b, e); });
    }
  });
}

}  // namespace quorvel_pbr::cluster::assign
