// Cluster configuration: the requested grid per screen size, the grid actually used, the
// cameras equipped with clustering, the slice maths kept finite, and extraction of the lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel_core_pipeline/core_2d/camera_2d.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/cluster/assign.hpp"
#include "quorvel_utils/testing.hpp"

namespace cluster_config_test_local {
namespace {

using namespace quorvel_pbr::cluster;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_math::Vec2;
using quorvel_render::camera::Camera;
using quorvel_render::sync_world::RenderEntity;

// Each case gives a requested configuration and a screen size, and compares the resulting grid
// with arithmetic done by hand. For the default, 4096 clusters over 24 slices leave 170 per layer;
// at an aspect of 1.778 that makes sqrt(170 / 1.778) = 9.78 rows and 9.78 * 1.778 = 17.4 columns,
// cut down to 9 and 17. The very tall screen would get a fraction of a column, so it is held at
// one column and the whole 170 goes to the rows.
TEST(ClusterConfig, DimensionsForScreenSize) {
  const ClusterZConfig z;
  struct Case {
    const char* name;
    ClusterConfig config;
    UVec2 screen;
    UVec3 expected;
    bool warns;
  } cases[] = {
      {"default 1080p", ClusterConfig{}, {1920, 1080}, {17, 9, 24}, false},
      {"fewer clusters than slices", ClusterConfig::fixed_z(10, 24, z, true), {1920, 1080}, {1, 1, 10}, true},
      {"very tall", ClusterConfig::fixed_z(4096, 24, z, true), {1, 10000}, {1, 170, 24}, false},
      {"none", ClusterConfig::none(), {1920, 1080}, {0, 0, 0}, false},
      {"single", ClusterConfig::single(), {1920, 1080}, {1, 1, 1}, false},
      {"xyz", ClusterConfig::xyz({3, 4, 5}, z, false), {1920, 1080}, {3, 4, 5}, false},
      // No clusters at all: the per-layer count is 0, not 0 / 0.
      {"total 0", ClusterConfig::fixed_z(0, 24, z, true), {1920, 1080}, {0, 1, 0}, true},
  };
  // The capture lives for one iteration, so a warning raised by one case cannot be counted against
  // the next. Cases without a warning must leave it empty, which also catches a message logged for
  // a valid configuration.
  for (const Case& c : cases) {
    quorvel_utils::testing::ScopedLogCapture capture;
    EXPECT_EQ(c.config.dimensions_for_screen_size(c.screen), c.expected) << c.name;
    const auto messages = capture->messages();
    EXPECT_EQ(!messages.empty(), c.warns) << c.name;
    if (c.warns) {
      EXPECT_EQ(messages.at(0), "ClusterConfig has more z-slices than total clusters!");
    }
  }
}

// The defaults matter to other tests here: a camera given no configuration is compared with
// ClusterConfig{}, and the expected 17 x 9 x 24 grids follow from the 4096 and 24 checked below.
TEST(ClusterConfig, DefaultAndDerivedValues) {
  const ClusterConfig d;
  const auto* f = std::get_if<ClusterConfig::FixedZ>(&d.value);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->total, 4096u);
  EXPECT_EQ(f->z_slices, 24u);
  EXPECT_EQ(d.first_slice_depth(), 5.0f);
  EXPECT_EQ(d.far_z_mode(), ClusterFarZMode::max_clusterable_object_range());
  EXPECT_TRUE(d.dynamic_resizing());
  EXPECT_EQ(ClusterConfig::none().far_z_mode(), ClusterFarZMode::constant(0.0f));
  EXPECT_EQ(ClusterConfig::single().far_z_mode(), ClusterFarZMode::max_clusterable_object_range());
  EXPECT_EQ(ClusterConfig::single().first_slice_depth(), 0.0f);
  EXPECT_FALSE(ClusterConfig::single().dynamic_resizing());
}

// The tile size is the screen divided by the requested counts, rounded up, and the grid is then
// worked back from the tile. 1920 / 17 = 112.9 gives 113 pixels, and 1920 / 113 = 16.99 gives 17
// columns again. Asking for 1000 columns on 100 pixels stops at one-pixel tiles, so the grid
// shrinks to 100. A request of 0 slices still yields one.
TEST(Clusters, GridUpdateAndClear) {
  struct Case {
    UVec2 screen;
    UVec3 requested;
    UVec2 tile;
    UVec3 grid;
  } cases[] = {
      {{1920, 1080}, {17, 9, 24}, {113, 120}, {17, 9, 24}},
      {{100, 100}, {17, 9, 24}, {6, 12}, {17, 9, 24}},
      {{100, 100}, {1000, 1000, 24}, {1, 1}, {100, 100, 24}},
      {{100, 100}, {4, 4, 0}, {25, 25}, {4, 4, 1}},
      // The division by zero saturates.
      {{100, 100}, {0, 4, 2}, {4294967295u, 25}, {1, 4, 2}},
  };
  for (const Case& c : cases) {
    Clusters clusters;
    clusters.update(c.screen, c.requested);
    EXPECT_EQ(clusters.tile_size_px, c.tile);
    EXPECT_EQ(clusters.cluster_counts, c.grid);
  }
  // These fields are moved off their cleared values first, so the checks after clear() show that
  // it resets them rather than finding them untouched.
  Clusters clusters;
  clusters.cluster_counts = {2, 2, 2};
  clusters.near_depth = 3.0f;
  clusters.cluster_lists.resize(8);
  clusters.clear();
  EXPECT_EQ(clusters.tile_size_px, (UVec2{1, 1}));
  EXPECT_EQ(clusters.cluster_counts, (UVec3{0, 0, 0}));
  EXPECT_EQ(clusters.near_depth, 0.0f);
  EXPECT_TRUE(clusters.cluster_lists.empty());
}

// One camera of each kind is spawned before a single run: a plain 3D one, one whose configuration
// is none, an inactive one and a 2D one. The camera set to none still receives Clusters but keeps
// its own configuration, so add_clusters must not overwrite a configuration that is already there.
TEST(AddClusters, EquipsActive3dCamerasOnly) {
  World world;
  quorvel_ecs::system::FunctionSystem<&add_clusters> system;
  system.initialize(world);
  const Entity plain = world.spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}}).id();
  const Entity none =
      world.spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, ClusterConfig::none()}).id();
  Camera off;
  off.is_active = false;
  const Entity inactive = world.spawn(std::tuple{quorvel_core_pipeline::core_3d::Camera3d{}, off}).id();
  const Entity flat = world.spawn(std::tuple{quorvel_core_pipeline::core_2d::Camera2d{}}).id();
  system.run(world);
  ASSERT_NE(world.get<Clusters>(plain), nullptr);
  EXPECT_EQ(*world.get<ClusterConfig>(plain), ClusterConfig{});
  EXPECT_EQ(world.get<Clusters>(plain)->cluster_counts, (UVec3{0, 0, 0}));
  ASSERT_NE(world.get<Clusters>(none), nullptr);
  EXPECT_TRUE(world.get<ClusterConfig>(none)->is_none());
  EXPECT_EQ(world.get<Clusters>(inactive), nullptr);
  EXPECT_EQ(world.get<Clusters>(flat), nullptr);
  // Being skipped while inactive is not final: a later run equips the camera once it has been
  // switched on.
  world.get_mut<Camera>(inactive)->is_active = true;
  system.run(world);
  EXPECT_NE(world.get<Clusters>(inactive), nullptr);
}

// Equal near and far depths, a near depth of 0 or an infinite far depth, used to give infinite
// or NaN factors.
TEST(ClusterSlices, FactorsStayFiniteAndSlicesInRange) {
  using quorvel_pbr::cluster::assign::cluster_factors;
  using quorvel_pbr::cluster::assign::view_z_to_z_slice;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float near, far, z;
    bool ortho;
  } cases[] = {{5, 5, 24, false}, {0, 0, 1, false}, {0, 10, 24, false}, {5, 15, 24, false},
               {0.1f, 0.1f, 24, true}, {0.1f, 100, 24, true}, {5, 5, 1, false},
               {5, inf, 24, false}, {5, inf, 1, false}, {0.1f, inf, 24, true}};
  for (const Case& c : cases) {
    const Vec2 f = cluster_factors(c.near, c.far, c.z, c.ortho);
    EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y)) << c.near << " " << c.far << " " << c.ortho;
    // View space looks along negative z, so -near and -far lie on the ends of the range while
    // positive values are behind the camera. Both zeros, a tiny depth, infinities and NaN are
    // included because a logarithm or a float-to-integer conversion goes wrong there first.
    for (float depth : {-0.0f, 0.0f, -1e-30f, -c.near, -c.far, -1e30f, -inf, inf, nan, 3.0f}) {
      // A slice number takes part in indexing the cluster lists, so it must stay below the slice
      // count for every depth tried. With one slice the only answer allowed is 0.
      EXPECT_LT(view_z_to_z_slice(f, std::uint32_t(c.z), depth, c.ortho), std::uint32_t(c.z)) << depth;
    }
  }
  // With far equal to near the slices past the first collapse onto the last one.
  const Vec2 same = cluster_factors(5, 5, 24, false);
  // Depth 4 lies before the first slice's end at 5 and stays in slice 0; depth 6 is past it and
  // goes straight to slice 23, with nothing in between.
  EXPECT_EQ(view_z_to_z_slice(same, 24, -4.0f, false), 0u);
  EXPECT_EQ(view_z_to_z_slice(same, 24, -6.0f, false), 23u);
  // So do they with an infinite far depth.
  for (bool ortho : {false, true}) {
    const Vec2 endless = cluster_factors(5, inf, 24, ortho);
    EXPECT_EQ(view_z_to_z_slice(endless, 24, -4.0f, ortho), 0u) << ortho;
    EXPECT_EQ(view_z_to_z_slice(endless, 24, -6.0f, ortho), 23u) << ortho;
    EXPECT_EQ(view_z_to_z_slice(endless, 24, -1e30f, ortho), 23u) << ortho;
  }
  // near 5, far 15, 24 slices: (23 / ln 3, 5 ln 5 / ln 3 ...), depth -5 starts slice 1.
  const Vec2 f = cluster_factors(5, 15, 24, false);
  // x is 23 / ln(15 / 5) = 20.935 and y is ln 5 * 20.935 = 33.694. The slices below fit ln(depth)
  // * x - y + 1 rounded down: depth 5 gives exactly 1, depth 4.9 gives 0.58 and so slice 0, and
  // depth 15 gives 24, which is held at the last slice, 23.
  EXPECT_NEAR(f.x, 20.935f, 1e-3f);
  EXPECT_NEAR(f.y, 33.694f, 1e-3f);
  EXPECT_EQ(view_z_to_z_slice(f, 24, -5.0f, false), 1u);
  EXPECT_EQ(view_z_to_z_slice(f, 24, -15.0f, false), 23u);
  EXPECT_EQ(view_z_to_z_slice(f, 24, -4.9f, false), 0u);
  const Vec2 o = cluster_factors(0.1f, 100.0f, 24, true);
  // The orthographic factors are linear instead of logarithmic: minus the near depth, and the
  // slice count over near minus far, here 24 / -99.9 = -0.24. Each slice is therefore about 4.16
  // units deep.
  EXPECT_NEAR(o.x, -0.1f, 1e-6f);
  EXPECT_NEAR(o.y, 24.0f / (0.1f - 100.0f), 1e-6f);
}

// ---------------------------------------------------------------- extraction

struct Extraction : ::testing::Test {
  World main;
  std::vector<Entity> lights;
  std::vector<Entity> render;
  void SetUp() override {
    // Each light carries a RenderEntity with a known id, 1000 to 1002, so the expected entries can
    // name render entities directly and not the ids of the main world.
    for (int i = 0; i < 3; ++i) {
      render.push_back(Entity::from_raw_parts(1000 + i, 1));
      lights.push_back(main.spawn(std::tuple{RenderEntity{render.back()}}).id());
    }
  }
  std::vector<ExtractedClusterEntry> run(const Clusters& clusters) {
    // The query is built anew on each call, so it sees lights despawned since the last one; those
    // no longer match and have no render entity to offer.
    auto state = quorvel_ecs::system::query::make_query_state<const RenderEntity&>(main);
    return extract_cluster_entries(clusters,
                                   quorvel_ecs::system::query::query_view<const RenderEntity&>(state, main));
  }
};

TEST_F(Extraction, HeadersPerClusterPointLightsFirst) {
  // 17 * 9 * 24 = 3672 clusters, and each one produces a header even when it holds no lights.
  Clusters clusters;
  clusters.cluster_counts = {17, 9, 24};
  clusters.cluster_lists.resize(3672);
  EXPECT_EQ(run(clusters).size(), 3672u);
  for (const auto& e : run(clusters)) EXPECT_EQ(e, ExtractedClusterEntry::header(0, 0));

  // Cluster 0 is empty and takes one entry, so the header of cluster 1 sits at index 1, its three
  // lights at 2 to 4 and the header of cluster 2 at 5. The total grows by the three objects to
  // 3675.
  clusters.cluster_lists[1] = {{lights[0], lights[1], lights[2]}, 2, 1};
  const auto entries = run(clusters);
  ASSERT_EQ(entries.size(), 3675u);
  EXPECT_EQ(entries[1], ExtractedClusterEntry::header(2, 1));
  EXPECT_EQ(entries[2], ExtractedClusterEntry::object(render[0]));
  EXPECT_EQ(entries[3], ExtractedClusterEntry::object(render[1]));
  EXPECT_EQ(entries[4], ExtractedClusterEntry::object(render[2]));
  EXPECT_EQ(entries[5], ExtractedClusterEntry::header(0, 0));
}

// A light left out for want of a render entity is not counted, so the shader never reads
// the next cluster's first entry as this cluster's last.
TEST_F(Extraction, CountsOnlyTheLightsThatFollow) {
  // Light 1 is the second of the two point lights listed for the first cluster, so its loss lowers
  // the point count from 2 to 1 and leaves the spot count alone. Two headers and three surviving
  // objects make five entries.
  main.despawn(lights[1]);
  Clusters clusters;
  clusters.cluster_lists = {{{lights[0], lights[1], lights[2]}, 2, 1}, {{lights[2]}, 0, 1}};
  const auto entries = run(clusters);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0], ExtractedClusterEntry::header(1, 1));
  EXPECT_EQ(entries[1], ExtractedClusterEntry::object(render[0]));
  EXPECT_EQ(entries[2], ExtractedClusterEntry::object(render[2]));
  EXPECT_EQ(entries[3], ExtractedClusterEntry::header(0, 1));
  Clusters cleared;
  cleared.clear();
  EXPECT_TRUE(run(cleared).empty());
}

}  // namespace
}  // namespace cluster_config_test_local
