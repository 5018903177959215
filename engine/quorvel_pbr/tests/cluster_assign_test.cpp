// Light assignment to clusters checked against a brute-force assignment over random scenes drawn
// from a seed that changes from run to run, and the packed cluster buffers read back the way the
// shaders read them, in both layouts and with lists that overflow the uniform layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <unordered_map>

#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_pbr/cluster/buffers.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace cluster_assign_test_local {
namespace {

using namespace quorvel_pbr::cluster;
using namespace quorvel_pbr::cluster::assign;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_math::Vec4;
using quorvel_pbr::cluster::buffers::GlobalClusterableObjectMeta;
using quorvel_pbr::cluster::buffers::ViewClusterBindings;
using quorvel_transform::components::transform::Transform;

constexpr UVec2 kScreen{1280, 720};

struct Scene {
  const char* name;
  bool orthographic = false;
  int points = 0;
  int spots = 0;
  float min_range = 0.5f, max_range = 8.0f;
  unsigned seed = 1;  // mixed with the run's seed, if it has one
  bool moved_camera = false;
  ClusterConfig config{};
  int endless = 0;  // how many of the first lights reach without end
};

struct Built {
  ViewInput view;
  std::vector<ClusterableObjectAssignmentData> records;
};

Built build(const Scene& s, std::optional<std::uint32_t> run_seed = std::nullopt) {
  Built b;
  Transform camera;
  if (s.moved_camera) {
    camera.translation = {3, -2, 7};
    camera.rotation = Quat::from_axis_angle(Vec3{0.3f, 1.0f, 0.1f}.normalize(), 0.6f);
  }
  b.view.world_from_view = GlobalTransform::from_transform(camera);
  b.view.clip_from_view =
      s.orthographic
          ? quorvel_render::camera::projection::orthographic_clip_from_view(-32, 32, -18, 18, 0.0f, 80.0f)
          : Mat4::perspective_infinite_reverse_rh(0.7853982f, float(kScreen.x) / float(kScreen.y), 0.1f);
  const Mat4 clip_from_world = b.view.clip_from_view * b.view.world_from_view.compute_matrix().inverse();
  b.view.frustum = Frustum::from_clip_from_world_custom_far(
      clip_from_world, b.view.world_from_view.translation_vec3a(),
      quorvel_math::Vec3A(b.view.world_from_view.back()), 100.0f);
  b.view.config = s.config;
  b.view.screen_size = kScreen;
  std::seed_seq mixed{s.seed, run_seed.value_or(0), run_seed ? 1u : 0u};
  std::mt19937 rng(mixed);
  std::uniform_real_distribution<float> ux(-30, 30), uy(-18, 18), uz(-70, -0.5f), ur(s.min_range, s.max_range),
      ua(0.2f, 1.2f), unit(-1, 1);
  std::uint32_t next = 1;
  auto place = [&](bool spot) {
    ClusterableObjectAssignmentData r;
    r.entity = Entity::from_raw_parts(next++, 1);
    Transform local;
    local.translation = {ux(rng), uy(rng), uz(rng)};
    if (spot) local.rotation = Quat::from_axis_angle(Vec3{unit(rng), unit(rng), unit(rng) + 0.01f}.normalize(), ua(rng) * 2);
    r.world_transform = GlobalTransform::from_transform(camera) * local;
    if (!spot) r.world_transform = GlobalTransform::from_translation(r.world_transform.translation());
    r.range = ur(rng);
    r.kind = spot ? ClusterableObjectKind{ClusterableSpotLight{false, false, ua(rng)}}
                  : ClusterableObjectKind{ClusterablePointLight{}};
    b.records.push_back(r);
  };
  for (int i = 0; i < s.points; ++i) place(false);
  for (int i = 0; i < s.spots; ++i) place(true);
  for (int i = 0; i < s.endless && i < int(b.records.size()); ++i) {
    b.records[std::size_t(i)].range = std::numeric_limits<float>::infinity();
  }
  return b;
}

struct Assigned {
  Clusters clusters;
  std::vector<Entity> visible;
  GlobalVisibleClusterableObjects global;
};

Assigned run(const Built& b, const quorvel_tasks::task_pool::TaskPool* pool = nullptr) {
  Assigned r;
  AssignScratch scratch;
  assign_view(b.view, b.records, r.clusters, r.visible, r.global, scratch, pool);
  return r;
}

// The view-space depth of plane k of the grid.
float plane_depth(const Clusters& c, bool ortho, std::uint32_t k) {
  const float n = c.near_depth, f = c.far_depth;
  const std::uint32_t z = c.cluster_counts.z;
  if (ortho) return -n - (f - n) * float(k) / float(z);
  if (k == 0) return 0.0f;
  if (z == 1) return -f;
  return -n * std::pow(f / n, float(k - 1) / float(z - 1));
}

// A view-space point of the cluster's pixel rectangle at a depth.
Vec3 view_point(const Built& b, float px, float py, float depth, bool ortho) {
  const Mat4 view_from_clip = b.view.clip_from_view.inverse();
  const float nx = px / float(kScreen.x) * 2 - 1, ny = (1 - py / float(kScreen.y)) * 2 - 1;
  Vec4 p = view_from_clip.mul_vec4({nx, ny, ortho ? 0.0f : 1.0f, 1.0f});
  Vec3 q = p.truncate() / p.w;
  if (ortho) return {q.x, q.y, depth};
  return q * (depth / q.z);
}

struct Light {
  Vec3 centre;
  float radius;
  bool spot;
  Vec3 forward;
  float angle;
  bool inside;  // the sphere lies within the view's sides
};

Light view_light(const Built& b, const ClusterableObjectAssignmentData& r) {
  const Mat4 view_from_world = b.view.world_from_view.compute_matrix().inverse();
  Light l;
  l.centre = view_from_world.mul_vec4(r.world_transform.translation().extend(1)).truncate();
  l.radius = r.range;
  l.spot = r.kind.is_spot();
  l.forward = view_from_world.mul_vec4(r.world_transform.forward().extend(0)).truncate().normalize();
  l.angle = l.spot ? std::get<ClusterableSpotLight>(r.kind.value).outer_angle : 0.0f;
  l.inside = true;
  for (std::size_t i = 0; i < 4; ++i) {
    const Vec4 plane = b.view.frustum.half_spaces[i].normal_d;
    if (plane.dot(r.world_transform.translation().extend(1)) < r.range) l.inside = false;
  }
  return l;
}

// Every cluster a light really lights lists it; every listing is of a cluster whose box the
// light's sphere meets; lists hold each light once, point lights first.
void check_against_brute_force(const Scene& s, const Built& b, const Assigned& r) {
  const Clusters& c = r.clusters;
  const UVec3 g = c.cluster_counts;
  ASSERT_EQ(c.cluster_lists.size(), std::size_t(g.x) * g.y * g.z) << s.name;
  std::unordered_map<Entity, std::size_t, quorvel_ecs::entity::EntityHash> index;
  for (std::size_t i = 0; i < b.records.size(); ++i) index[b.records[i].entity] = i;
  std::vector<Light> lights;
  for (const auto& rec : b.records) lights.push_back(view_light(b, rec));
  std::set<Entity> visible(r.visible.begin(), r.visible.end());
  std::size_t listings = 0, truly = 0;
  // The last slice holds every depth past the far plane, as the shaders' clamp makes it; it is
  // sampled down to the deepest reach of the lights.
  float deepest = plane_depth(c, s.orthographic, g.z);
  for (const Light& l : lights) {
    if (std::isfinite(l.radius)) deepest = std::fmin(deepest, l.centre.z - l.radius);
  }
  // The shaders divide the viewport evenly (cluster factors x, y), as the planes do.
  const float tile_w = float(kScreen.x) / float(g.x), tile_h = float(kScreen.y) / float(g.y);
  for (std::uint32_t y = 0; y < g.y; ++y) {
    for (std::uint32_t x = 0; x < g.x; ++x) {
      for (std::uint32_t z = 0; z < g.z; ++z) {
        const auto& list = c.cluster_lists[(y * g.x + x) * g.z + z];
        ASSERT_EQ(list.point_light_count + list.spot_light_count, list.object_entities.size());
        std::set<Entity> listed;
        for (std::size_t k = 0; k < list.object_entities.size(); ++k) {
          const Entity e = list.object_entities[k];
          ASSERT_TRUE(listed.insert(e).second) << s.name << " listed twice";
          ASSERT_TRUE(visible.contains(e));
          ASSERT_EQ(b.records[index[e]].kind.is_spot(), k >= list.point_light_count) << s.name;
        }
        listings += listed.size();
        const float d0 = plane_depth(c, s.orthographic, z);
        const float d1 = z + 1 == g.z ? deepest : plane_depth(c, s.orthographic, z + 1);
        // The cluster's box, for the superset check.
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (int corner = 0; corner < 8; ++corner) {
          const float px = float(x + (corner & 1)) * tile_w;
          const float py = float(y + ((corner >> 1) & 1)) * tile_h;
          const Vec3 p = view_point(b, px, py, (corner & 4) ? d1 : d0, s.orthographic);
          lo = lo.min(p);
          hi = hi.max(p);
        }
        // The cell's six planes, through its corners, each facing into the cell.
        const float px0 = float(x) * tile_w, px1 = float(x + 1) * tile_w;
        const float py0 = float(y) * tile_h, py1 = float(y + 1) * tile_h;
        auto at = [&](float px, float py, float depth) { return view_point(b, px, py, depth, s.orthographic); };
        // Through points at the middle depth, not d0: the first slice of a perspective view
        // starts at the eye, where every pixel's point is the same.
        const float dm = (d0 + d1) / 2;
        const Vec3 inside = at((px0 + px1) / 2, (py0 + py1) / 2, dm);
        auto through = [&](Vec3 p0, Vec3 p1, Vec3 p2) {
          Vec3 n = (p1 - p0).cross(p2 - p0).normalize();
          if (n.dot(inside - p0) < 0) n = -n;
          return Vec4{n.x, n.y, n.z, -n.dot(p0)};
        };
        const Vec4 side[2] = {through(at(px0, 0, dm), at(px0, float(kScreen.y), dm), at(px0, 0, d1)),
                              through(at(px1, 0, dm), at(px1, float(kScreen.y), dm), at(px1, 0, d1))};
        const Vec4 row[2] = {through(at(0, py0, dm), at(float(kScreen.x), py0, dm), at(0, py0, d1)),
                             through(at(0, py1, dm), at(float(kScreen.x), py1, dm), at(0, py1, d1))};
        const Vec4 slice[2] = {Vec4{0, 0, d0 > d1 ? -1.0f : 1.0f, d0 > d1 ? d0 : -d0},
                               Vec4{0, 0, d0 > d1 ? 1.0f : -1.0f, d0 > d1 ? -d1 : d1}};
        // The listing narrows the sphere to its circle on the slice's plane nearest it, then on
        // the row's plane nearest it, and takes each circle for the ball of its radius. A ball
        // (c, r) cut by a plane of unit normal n at signed offset t from c becomes (c + t n,
        // sqrt(r^2 - t^2)), whose reach past a plane of unit normal m exceeds m.c by
        // (m.n) t + sqrt(r^2 - t^2) <= r sqrt(1 + (m.n)^2). Through both cuts a listed light
        // reaches past each plane of its cell by r sqrt(1 + (m.z)^2 + (m.n_row)^2) at most: the
        // slices are exact, a row's planes are widened by their tilt from the slice's plane and
        // a column's by their tilt from both.
        auto reach = [](const Vec4& plane, const Vec3& centre) {
          return -(plane.truncate().dot(centre) + plane.w);
        };
        for (const Entity e : listed) {
          const Light& l = lights[index[e]];
          // Past the view's edges no plane bounds the outer clusters, so only lights seen whole
          // are held to it.
          if (!l.inside) continue;
          const float slack = 1e-4f * (1.0f + l.centre.length());
          for (const Vec4& plane : slice) {
            EXPECT_LE(reach(plane, l.centre), l.radius + slack) << s.name << " listed past a slice";
          }
          for (const Vec4& plane : row) {
            const float k = std::sqrt(1.0f + plane.z * plane.z);
            EXPECT_LE(reach(plane, l.centre), k * l.radius + slack) << s.name << " listed past a row";
          }
          for (const Vec4& plane : side) {
            float tilt = 0.0f;
            for (const Vec4& r : row) tilt = std::fmax(tilt, std::fabs(plane.truncate().dot(r.truncate())));
            const float k = std::sqrt(1.0f + plane.z * plane.z + tilt * tilt);
            EXPECT_LE(reach(plane, l.centre), k * l.radius + slack)
                << s.name << " cluster " << x << "," << y << "," << z << " listed past a column";
          }
        }
        // Samples inside the cluster.
        for (float fx : {0.1f, 0.5f, 0.9f}) {
          for (float fy : {0.1f, 0.5f, 0.9f}) {
            const float px = (float(x) + fx) * tile_w;
            const float py = (float(y) + fy) * tile_h;
            if (px >= float(kScreen.x) || py >= float(kScreen.y)) continue;
            for (float fz : {0.1f, 0.5f, 0.9f}) {
              const Vec3 p = view_point(b, px, py, d0 + (d1 - d0) * fz, s.orthographic);
              for (std::size_t i = 0; i < lights.size(); ++i) {
                const Light& l = lights[i];
                if (!visible.contains(b.records[i].entity)) continue;
                const Vec3 to = p - l.centre;
                if (to.length() > l.radius * 0.98f) continue;
                // Clamped both ways: a sample right behind the light rounds below -1, whose acos is NaN.
                if (l.spot && std::acos(std::clamp(to.normalize().dot(l.forward), -1.0f, 1.0f)) > l.angle * 0.98f) {
                  continue;
                }
                ++truly;
                EXPECT_TRUE(listed.contains(b.records[i].entity))
                    << s.name << " cluster " << x << "," << y << "," << z << " misses light " << i;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(truly, 0u) << s.name << " lights nothing";
  EXPECT_GT(listings, 0u);
}

Scene scenes[] = {
    {"perspective points", false, 40, 0, 0.5f, 8.0f, 1},
    {"perspective spots", false, 10, 30, 0.5f, 10.0f, 2},
    {"perspective moved camera", false, 20, 20, 1.0f, 6.0f, 3, true},
    {"orthographic", true, 20, 20, 1.0f, 8.0f, 4},
    {"huge lights", false, 8, 4, 20.0f, 60.0f, 5},
    {"xyz grid", false, 20, 10, 0.5f, 8.0f, 6, false,
     ClusterConfig::xyz({9, 7, 11}, ClusterZConfig{3.0f, ClusterFarZMode::constant(90.0f)}, false)},
    {"lights past a constant far depth", false, 20, 20, 0.5f, 8.0f, 7, false,
     ClusterConfig::xyz({9, 7, 11}, ClusterZConfig{3.0f, ClusterFarZMode::constant(25.0f)}, false)},
    {"far depth before the first slice ends", false, 20, 20, 0.5f, 8.0f, 8, false,
     ClusterConfig::fixed_z(4096, 24, ClusterZConfig{5.0f, ClusterFarZMode::constant(3.0f)}, false)},
    {"orthographic past a constant far depth", true, 20, 20, 1.0f, 8.0f, 9, false,
     ClusterConfig::xyz({9, 7, 11}, ClusterZConfig{3.0f, ClusterFarZMode::constant(30.0f)}, false)},
    {"lights reaching without end", false, 20, 10, 0.5f, 8.0f, 10, true,
     ClusterConfig::xyz({9, 7, 11}, ClusterZConfig{3.0f, ClusterFarZMode::constant(60.0f)}, false), 2},
};

TEST(ClusterAssignment, MatchesBruteForceOnRandomScenes) {
  const quorvel_utils::testing::ChangingSeed seed;
  for (const Scene& s : scenes) {
    const Built b = build(s, seed);
    const Assigned r = run(b);
    check_against_brute_force(s, b, r);
  }
}

// Lights the random scenes once failed on, each alone. Missed in clusters they light: centres
// beyond the view's top or bottom whose circles on far slices lie inside the view (the first is
// seed 3691706311's light 0 on its grid), and a centre between the eye and the projection's near
// plane. Held to planes that were not numbers: a light seen whole in the first slice.
TEST(ClusterAssignment, LightsRandomScenesOnceFailedOn) {
  struct Case {
    const char* name;
    Vec3 centre;
    float range;
    ClusterConfig config;
  };
  auto rows = [](float far) {
    return ClusterConfig::xyz({12, 6, 24}, ClusterZConfig{5.0f, ClusterFarZMode::constant(far)}, false);
  };
  const Case cases[] = {
      {"above the view", {28.4951f, 15.9607f, -37.9878f}, 46.6392f, rows(105.305f)},
      {"below the view", {30, -20, -46}, 33, rows(100)},
      {"before the near plane", {0.7f, -0.3f, -0.08f}, 0.6f, ClusterConfig{}},
      {"whole in the first slice", {0.3f, 0.1f, -2.5f}, 0.8f, ClusterConfig{}},
  };
  for (const Case& c : cases) {
    Scene s{c.name};
    s.config = c.config;
    Built b = build(s);
    ClusterableObjectAssignmentData light;
    light.entity = Entity::from_raw_parts(1, 1);
    light.world_transform = GlobalTransform::from_translation(c.centre);
    light.range = c.range;
    b.records.push_back(light);
    check_against_brute_force(s, b, run(b));
  }
}

// The random scene past a constant far depth as seed 1340732514 makes it: a spot light past the
// far plane at the view's left edge was missed in the first column's last slice, which holds
// every depth beyond the far plane, as the cone was tested against the slice's cells cut at it.
TEST(ClusterAssignment, SpotsPastTheFarPlaneAreListedInTheLastSliceOfTheFirstColumn) {
  const Scene& s = scenes[6];
  ASSERT_STREQ(s.name, "lights past a constant far depth");
  const Built b = build(s, 1340732514u);
  check_against_brute_force(s, b, run(b));
}

// A narrow spot light whose range ends just inside a corner of a cell, on a grid whose 17
// columns do not divide the 1280 pixels: the shaders divide the view evenly, which puts column
// 16's left edge 11 pixels left of its whole-pixel tile, so its cells are bounded as the shaders
// find them.
TEST(ClusterAssignment, SpotEndingInACellCornerIsListedThere) {
  Scene s{"corner"};
  s.config = ClusterConfig::xyz({17, 9, 24}, ClusterZConfig{5.0f, ClusterFarZMode::constant(100.0f)}, false);
  Built b = build(s);
  const UVec3 cell{16, 4, 12};
  const Clusters grid = run(b).clusters;
  ASSERT_EQ(grid.cluster_counts, (UVec3{17, 9, 24}));
  const float tile_w = float(kScreen.x) / 17.0f, tile_h = float(kScreen.y) / 9.0f;
  const float px = float(cell.x) * tile_w, py = float(cell.y) * tile_h;
  const float d0 = plane_depth(grid, false, cell.z), d1 = plane_depth(grid, false, cell.z + 1);
  const Vec3 corner = view_point(b, px, py, d0, false);
  const Vec3 into = (view_point(b, px + tile_w / 2, py + tile_h / 2, (d0 + d1) / 2, false) - corner).normalize();
  const Vec3 lit = corner + into * 0.02f;
  const Transform t = Transform::from_translation(lit - into * 5.0f).looking_to(into, Vec3{0, 1, 0});
  ClusterableObjectAssignmentData light;
  light.entity = Entity::from_raw_parts(1, 1);
  light.world_transform = GlobalTransform::from_transform(t);
  light.range = 5.01f;
  light.kind = ClusterableObjectKind{ClusterableSpotLight{false, false, 0.05f}};
  b.records.push_back(light);
  const Assigned r = run(b);
  const auto& list = r.clusters.cluster_lists[(cell.y * 17 + cell.x) * 24 + cell.z].object_entities;
  EXPECT_NE(std::find(list.begin(), list.end(), light.entity), list.end());
}

TEST(ClusterAssignment, SpreadOverThreadsGivesTheSameLists) {
  quorvel_tasks::task_pool::TaskPoolBuilder builder;
  builder.num_threads = 3;
  const quorvel_tasks::task_pool::TaskPool pool = std::move(builder).build();
  const quorvel_utils::testing::ChangingSeed seed;
  for (const Scene& s : scenes) {
    const Built b = build(s, seed);
    const Assigned one = run(b), many = run(b, &pool);
    ASSERT_EQ(one.clusters.cluster_counts, many.clusters.cluster_counts) << s.name;
    EXPECT_EQ(one.visible, many.visible) << s.name;
    for (std::size_t i = 0; i < one.clusters.cluster_lists.size(); ++i) {
      ASSERT_EQ(one.clusters.cluster_lists[i].object_entities, many.clusters.cluster_lists[i].object_entities);
    }
  }
}

TEST(ClusterAssignment, DepthsAndResizing) {
  // One point light at depth -10 with range 5: far 15, near 5, slices 1 to 23 listed.
  Scene s{"one light", false, 0, 0};
  Built b = build(s);
  ClusterableObjectAssignmentData light;
  light.entity = Entity::from_raw_parts(7, 1);
  light.world_transform = GlobalTransform::from_xyz(0, 0, -10);
  light.range = 5.0f;
  b.records.push_back(light);
  Assigned r = run(b);
  EXPECT_FLOAT_EQ(r.clusters.near_depth, 5.0f);
  EXPECT_FLOAT_EQ(r.clusters.far_depth, 15.0f);
  std::set<std::uint32_t> slices;
  const UVec3 g = r.clusters.cluster_counts;
  for (std::size_t i = 0; i < r.clusters.cluster_lists.size(); ++i) {
    if (!r.clusters.cluster_lists[i].is_empty()) slices.insert(std::uint32_t(i % g.z));
  }
  ASSERT_FALSE(slices.empty());
  EXPECT_GE(*slices.begin(), 1u);
  EXPECT_EQ(*slices.rbegin(), 23u);

  // No lights: far equals near and the grid keeps its requested size.
  b.records.clear();
  r = run(b);
  EXPECT_EQ(r.clusters.near_depth, r.clusters.far_depth);
  EXPECT_EQ(r.clusters.cluster_counts, (UVec3{17, 9, 24}));

  // Many lights shrink x and y so the estimate stays within the index capacity.
  Scene crowd{"crowd", false, 600, 0, 2.0f, 6.0f, 9};
  r = run(build(crowd));
  EXPECT_LT(r.clusters.cluster_counts.x, 17u);
  EXPECT_LT(r.clusters.cluster_counts.y, 9u);
  EXPECT_EQ(r.clusters.cluster_counts.z, 24u);
}

TEST(ClusterAssignment, LayersLimitTheViewNotTheDepth) {
  Scene s{"layers", false, 0, 0};
  Built b = build(s);
  ClusterableObjectAssignmentData light;
  light.entity = Entity::from_raw_parts(3, 1);
  light.world_transform = GlobalTransform::from_xyz(0, 0, -10);
  light.range = 30.0f;
  light.layers = RenderLayers::layer(1);
  b.records.push_back(light);
  const Assigned r = run(b);
  EXPECT_TRUE(r.visible.empty());
  EXPECT_FALSE(r.global.contains(light.entity));
  EXPECT_FLOAT_EQ(r.clusters.far_depth, 40.0f);
}

TEST(ClusterAssignment, UniformLimitKeepsShadowCastersFirst) {
  Scene s{"limit", false, 0, 0};
  Built b = build(s);
  for (std::uint32_t i = 0; i < 300; ++i) {
    ClusterableObjectAssignmentData r;
    r.entity = Entity::from_raw_parts(1000 - i, 1);
    r.world_transform = GlobalTransform::from_xyz(0, 0, -10);
    r.range = 1.0f;
    r.kind = ClusterableObjectKind{ClusterablePointLight{i % 3 == 0, false}};
    b.records.push_back(r);
  }
  // One light outside every frustum is dropped before the count is reached.
  b.records[0].world_transform = GlobalTransform::from_xyz(0, 0, 500);
  const Frustum frusta[] = {b.view.frustum};
  EXPECT_TRUE(limit_to_uniform_capacity(b.records, frusta));
  ASSERT_EQ(b.records.size(), 204u);
  for (std::size_t i = 0; i < 99; ++i) EXPECT_TRUE(b.records[i].kind.shadows_enabled()) << i;
  EXPECT_FALSE(b.records[99].kind.shadows_enabled());
  for (std::size_t i = 1; i < b.records.size(); ++i) {
    if (b.records[i].kind.shadows_enabled() == b.records[i - 1].kind.shadows_enabled()) {
      EXPECT_LT(b.records[i - 1].entity, b.records[i].entity);
    }
  }
}

// ---------------------------------------------------------------- packed buffers

struct Unpacked {
  std::uint32_t offset, points, spots;
};

// What `unpack_offset_and_counts` and `get_clusterable_object_id` read, from the bytes.
struct ShaderView {
  bool uniform;
  std::vector<std::byte> lists, entries;
  std::uint32_t word(const std::vector<std::byte>& bytes, std::size_t at) const {
    std::uint32_t w = 0;
    std::memcpy(&w, bytes.data() + at, 4);
    return w;
  }
  Unpacked cluster(std::uint32_t c) const {
    if (uniform) {
      const std::uint32_t w = word(entries, std::size_t(c) * 4);
      return {w >> 18, (w >> 9) & 511u, w & 511u};
    }
    return {word(entries, std::size_t(c) * 16), word(entries, std::size_t(c) * 16 + 4),
            word(entries, std::size_t(c) * 16 + 8)};
  }
  std::uint32_t object(std::uint32_t n) const { return uniform ? std::uint32_t(lists[n]) : word(lists, n * 4); }
};

ShaderView pack(const Clusters& clusters, const std::vector<ClusterableObjectAssignmentData>& records, bool uniform,
                ViewClusterBindings& out) {
  GlobalClusterableObjectMeta meta(uniform ? gpu::BufferBindingType::Uniform
                                           : gpu::BufferBindingType::ReadOnlyStorage);
  for (std::size_t i = 0; i < records.size(); ++i) meta.object_indices[records[i].entity] = i;
  ExtractedClusterableObjects extracted;
  for (const auto& list : clusters.cluster_lists) {
    extracted.entries.push_back(
        ExtractedClusterEntry::header(std::uint32_t(list.point_light_count), std::uint32_t(list.spot_light_count)));
    for (Entity e : list.object_entities) extracted.entries.push_back(ExtractedClusterEntry::object(e));
  }
  out.clear_lists();
  pack_view_clusters(extracted, meta, out);
  return ShaderView{uniform, out.index_list_bytes(), out.offsets_and_counts_bytes()};
}

TEST(ClusterBuffers, BothLayoutsReadBackAsAssigned) {
  const quorvel_utils::testing::ChangingSeed seed;
  for (bool uniform : {true, false}) {
    for (const Scene& s : scenes) {
      const Built b = build(s, seed);
      const Assigned r = run(b);
      ViewClusterBindings bindings(uniform ? gpu::BufferBindingType::Uniform
                                           : gpu::BufferBindingType::ReadOnlyStorage);
      const ShaderView view = pack(r.clusters, b.records, uniform, bindings);
      std::unordered_map<Entity, std::uint32_t, quorvel_ecs::entity::EntityHash> index;
      for (std::size_t i = 0; i < b.records.size(); ++i) index[b.records[i].entity] = std::uint32_t(i);
      ASSERT_LE(bindings.index_count(), 16384u) << s.name;
      for (std::uint32_t c = 0; c < r.clusters.cluster_lists.size(); ++c) {
        const auto& list = r.clusters.cluster_lists[c];
        const Unpacked u = view.cluster(c);
        ASSERT_EQ(u.points, list.point_light_count) << s.name;
        ASSERT_EQ(u.spots, list.spot_light_count) << s.name;
        for (std::uint32_t k = 0; k < u.points + u.spots; ++k) {
          ASSERT_EQ(view.object(u.offset + k), index[list.object_entities[k]]) << s.name;
        }
      }
    }
  }
}

// Lists past the uniform capacity: every cluster's counts say how many entries were written
// for it, so no run reaches into another cluster's entries or past the written indices.
TEST(ClusterBuffers, OverflowingUniformListsCountOnlyWhatWasWritten) {
  Scene s{"overflow", false, 150, 50, 40.0f, 80.0f, 11, false,
          ClusterConfig::xyz({20, 12, 24}, ClusterZConfig{}, false)};
  const Built b = build(s);
  const Assigned r = run(b);
  ASSERT_GT(r.clusters.cluster_count(), 4096u);
  quorvel_utils::testing::ScopedLogCapture capture;
  ViewClusterBindings bindings(gpu::BufferBindingType::Uniform);
  const ShaderView view = pack(r.clusters, b.records, true, bindings);
  EXPECT_EQ(bindings.index_count(), 16384u);
  EXPECT_LE(bindings.cluster_count(), 4096u);
  const auto messages = capture->messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "Clusterable object index lists are full! The clusterable objects in the view are present in "
                       "too many clusters."),
            1);
  std::vector<std::uint8_t> owner(16384, 0);
  std::size_t partial = 0;
  std::unordered_map<Entity, std::uint32_t, quorvel_ecs::entity::EntityHash> index;
  for (std::size_t i = 0; i < b.records.size(); ++i) index[b.records[i].entity] = std::uint32_t(i);
  for (std::uint32_t c = 0; c < 4096; ++c) {
    const auto& list = r.clusters.cluster_lists[c];
    const Unpacked u = view.cluster(c);
    ASSERT_LE(u.points, list.point_light_count);
    ASSERT_LE(u.spots, list.spot_light_count);
    if (u.points + u.spots < list.object_entities.size()) ++partial;
    ASSERT_LE(u.offset + u.points + u.spots, bindings.index_count()) << c;
    for (std::uint32_t k = 0; k < u.points + u.spots; ++k) {
      ASSERT_EQ(owner[u.offset + k]++, 0) << "two clusters share index " << u.offset + k;
      ASSERT_EQ(view.object(u.offset + k), index[list.object_entities[k]]);
    }
  }
  EXPECT_GT(partial, 0u);

  // The storage layout holds it all.
  ViewClusterBindings storage(gpu::BufferBindingType::ReadOnlyStorage);
  (void)pack(r.clusters, b.records, false, storage);
  EXPECT_EQ(storage.cluster_count(), r.clusters.cluster_count());
  EXPECT_GT(storage.index_count(), 16384u);

  // Headers past 4096 are dropped, each with a warning.
  Built empty = b;
  empty.records.clear();
  const Assigned none = run(empty);
  capture->clear();
  ViewClusterBindings headers(gpu::BufferBindingType::Uniform);
  (void)pack(none.clusters, empty.records, true, headers);
  EXPECT_EQ(headers.cluster_count(), 4096u);
  const auto dropped = capture->messages();
  EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "cluster offset and count out of bounds!"),
            std::ptrdiff_t(none.clusters.cluster_count() - 4096));
}

TEST(ClusterBuffers, PackingOfSingleEntries) {
  ViewClusterBindings u(gpu::BufferBindingType::Uniform);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(u.push_cluster(0, 0, 0));
  ASSERT_TRUE(u.push_cluster(5, 2, 3));
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(u.push_object_index(0));
  ASSERT_TRUE(u.push_object_index(7));
  auto entries = u.offsets_and_counts_bytes();
  auto lists = u.index_list_bytes();
  ASSERT_EQ(entries.size(), 16384u);
  ASSERT_EQ(lists.size(), 16384u);
  std::uint32_t w;
  std::memcpy(&w, entries.data() + 16 + 4, 4);  // cluster 5: vector 1, component 1
  EXPECT_EQ(w, (5u << 18) | (2u << 9) | 3u);
  std::memcpy(&w, lists.data() + 16, 4);  // index 17: vector 1, component 0, bits 8 to 15
  EXPECT_EQ(w, 7u << 8);

  ViewClusterBindings st(gpu::BufferBindingType::ReadOnlyStorage);
  EXPECT_EQ(st.offsets_and_counts_bytes().size(), 16u);
  EXPECT_EQ(st.index_list_bytes().size(), 4u);
  ASSERT_TRUE(st.push_cluster(5, 2, 3));
  entries = st.offsets_and_counts_bytes();
  std::uint32_t v[4];
  std::memcpy(v, entries.data(), 16);
  EXPECT_EQ(v[0], 5u);
  EXPECT_EQ(v[1], 2u);
  EXPECT_EQ(v[2], 3u);
  EXPECT_EQ(v[3], 0u);

  EXPECT_EQ(quorvel_pbr::cluster::buffers::cluster_buffer_binding_type(gpu::Limits{.max_storage_buffers_per_shader_stage = 3}),
            gpu::BufferBindingType::ReadOnlyStorage);
}

}  // namespace
}  // namespace cluster_assign_test_local
