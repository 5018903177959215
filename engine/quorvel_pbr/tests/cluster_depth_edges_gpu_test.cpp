// Clustered lighting at the ends of the depth range, drawn on lavapipe with the validation layer
// on: lights past a constant far depth (which fragments deeper than it still find in the last
// slice), lights of infinite range, and an infinite far depth. Each frame must hold the bytes of
// the same scene drawn with one cluster, whose far depth reaches every light.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_pbr/cluster.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/light/spot_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/camera/projection.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "scene_meshes.hpp"

namespace cluster_depth_edges_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_math::Vec3;
using quorvel_pbr::cluster::ClusterConfig;
using quorvel_pbr::cluster::ClusterFarZMode;
using quorvel_pbr::cluster::ClusterZConfig;
using quorvel_transform::components::transform::Transform;
namespace light = quorvel_pbr::light;
namespace projection = quorvel_render::camera::projection;

constexpr std::uint32_t kWidth = 64, kHeight = 48;
constexpr float kInf = std::numeric_limits<float>::infinity();

// The range is a parameter because it decides how far a light reaches through the clusters, and
// some cases pass infinity. Shadows are off for both kinds of light, so the compared frames depend
// on which lights a fragment finds and not on shadow maps.
light::point_light::PointLight point(float intensity, float range) {
  light::point_light::PointLight l;
  l.intensity = intensity;
  l.range = range;
  l.shadows_enabled = false;
  return l;
}

light::spot_light::SpotLight spot(float intensity, float range) {
  light::spot_light::SpotLight l;
  l.intensity = intensity;
  l.range = range;
  l.shadows_enabled = false;
  // Angles are in radians, and the inner one is smaller, so the light fades out between 0.3 and
  // 0.5.
  l.outer_angle = 0.5f;
  l.inner_angle = 0.3f;
  return l;
}

// The spawn function must push each light it creates into the vector, because draw() despawns
// exactly those before the next case. A light left out would stay on in later cases and spoil
// their dark frames.
struct Case {
  const char* name;
  ClusterConfig config;
  std::function<void(quorvel_ecs::World&, std::vector<Entity>&)> spawn;
  bool orthographic = false;
};

// The first slice ends at depth 5, so a constant far depth of 3 lies even nearer than that, and
// the lights in scattered(), centred at 12 or deeper, are all beyond it.
ClusterConfig sliced(ClusterFarZMode far) { return ClusterConfig::fixed_z(4096, 24, ClusterZConfig{5.0f, far}, true); }

// Small lights before the wall and over the floor at depths from 12 to 41, one in five a spot
// light facing the wall.
void scattered(quorvel_ecs::World& world, std::vector<Entity>& out, int count) {
  // The generator starts from the same seed on each call, so a count of 10 places the same lights
  // as the first ten of a count of 40.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> ux(-1, 1), uz(12, 41), ur(3, 9);
  for (int i = 0; i < count; ++i) {
    // The sideways spread grows with the depth, which keeps lights near the view's middle at any
    // distance: at depth 20 they lie within 9 units in x and 6 in y. The braces fix the order of
    // the draws, x before y, so the positions do not depend on argument evaluation order.
    const float z = -uz(rng);
    const Vec3 at{ux(rng) * -z * 0.45f, ux(rng) * -z * 0.3f, z};
    const float range = ur(rng);
    if (i % 5 == 4) {
      const Transform t = Transform::from_translation(at).looking_at(at + Vec3{0, 0, -3}, {0, 1, 0});
      out.push_back(world.spawn(std::tuple{spot(1500, range * 2), t}).id());
    } else {
      out.push_back(world.spawn(std::tuple{point(800, range), Transform::from_translation(at)}).id());
    }
  }
}

const std::vector<Case>& cases() {
  // Built once and shared: draw() walks this vector and the test reads names from it by the same
  // index, so the frames must keep its order.
  static const std::vector<Case> all = {
      {"lights past a constant far depth", sliced(ClusterFarZMode::constant(3.0f)),
       [](quorvel_ecs::World& w, std::vector<Entity>& out) { scattered(w, out, 40); }},
      {"a point light of infinite range", sliced(ClusterFarZMode::max_clusterable_object_range()),
       [](quorvel_ecs::World& w, std::vector<Entity>& out) {
         // The small lights are added beside the infinite one so that finite and infinite reaches
         // are assigned together in one grid.
         out.push_back(w.spawn(std::tuple{point(15000, kInf), Transform::from_xyz(2, 3, -20)}).id());
         scattered(w, out, 10);
       }},
      {"a spot light of infinite range", sliced(ClusterFarZMode::max_clusterable_object_range()),
       [](quorvel_ecs::World& w, std::vector<Entity>& out) {
         const Transform t = Transform::from_xyz(-2, 1, -10).looking_at({0, 0, -40}, {0, 1, 0});
         out.push_back(w.spawn(std::tuple{spot(30000, kInf), t}).id());
         scattered(w, out, 10);
       }},
      {"an infinite constant far depth", sliced(ClusterFarZMode::constant(kInf)),
       [](quorvel_ecs::World& w, std::vector<Entity>& out) { scattered(w, out, 20); }},
      {"an orthographic view with lights past a constant far depth", sliced(ClusterFarZMode::constant(3.0f)),
       [](quorvel_ecs::World& w, std::vector<Entity>& out) { scattered(w, out, 40); }, true},
      {"an orthographic view with an infinite constant far depth", sliced(ClusterFarZMode::constant(kInf)),
       [](quorvel_ecs::World& w, std::vector<Entity>& out) { scattered(w, out, 40); }, true},
  };
  return all;
}

// One cluster whose far depth is the farthest reach of the lights.
ClusterConfig single_cluster() {
  // With a single cluster every fragment looks up the same list, so slicing cannot hide a light
  // from it; that makes this frame the reference. Resizing is off, which keeps the grid at 1 x 1 x
  // 1.
  return ClusterConfig::xyz({1, 1, 1}, ClusterZConfig{5.0f, ClusterFarZMode::max_clusterable_object_range()}, false);
}

struct Frames {
  // Three readings of one scene: lit with the case's own clusters, lit with a single cluster, and
  // drawn before the lights exist. The last is the baseline for telling which pixels the lights
  // reach.
  std::vector<std::uint8_t> sliced, single, dark;
};

std::vector<Frames> draw() {
  lit_scene_support::LitScene scene;
  scene.start(kWidth, kHeight);
  quorvel_ecs::World& world = scene.app.world();
  using quorvel_pbr::pbr_material::StandardMaterial;
  auto& meshes = world.resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
  StandardMaterial grey;
  grey.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.8f, 0.8f, 0.8f, 1});
  grey.perceptual_roughness = 0.9f;
  const auto material = world.resource<quorvel_asset::Assets<StandardMaterial>>().add(grey);
  // A wall deep behind the lights and a floor running from the camera to it.
  world.spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(lit_scene_support::facing_quad(40, 30))},
                         quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                         Transform::from_xyz(0, 0, -42)});
  world.spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(scene_meshes::plane(25))},
                         quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{material},
                         Transform::from_xyz(0, -4, -21)});
  const Entity camera = scene.spawn_camera();
  std::vector<Frames> out;
  // One camera serves all the cases, so each pass sets both the projection and the transform again
  // and inherits neither from the case before.
  for (const Case& c : cases()) {
    if (c.orthographic) {
      projection::OrthographicProjection o = projection::OrthographicProjection::for_3d();
      // A fixed height of 24 units on a 64 x 48 target shows 24 * 64 / 48 = 32 units across.
      o.scaling_mode.value = projection::ScalingMode::FixedVertical{24.0f};
      world.entity_mut(camera).insert(std::tuple{projection::Projection::orthographic(o), Transform::from_xyz(0, 0, 0)});
    } else {
      world.entity_mut(camera).insert(
          std::tuple{projection::Projection::perspective(projection::PerspectiveProjection{}), Transform{}});
    }
    Frames f;
    // Swaps the camera's configuration and runs three updates before reading back, so the pixels
    // do not come from the first frame after a change of lights or clusters.
    auto frame = [&](const ClusterConfig& config) {
      world.entity_mut(camera).insert(std::tuple{config});
      for (int i = 0; i < 3; ++i) scene.app.update();
      return scene.read();
    };
    // The order counts here: the dark frame comes before the spawn, both lit frames while the
    // lights exist, and the despawn after them so the next case starts dark.
    f.dark = frame(c.config);
    std::vector<Entity> lights;
    c.spawn(world, lights);
    f.sliced = frame(c.config);
    f.single = frame(single_cluster());
    for (Entity e : lights) world.despawn(e);
    out.push_back(std::move(f));
  }
  return out;
}

TEST(ClusterDepthEdgesGpu, LightsAtTheEndsOfTheDepthRangeLightAsWithOneCluster) {
  const std::vector<Frames> frames = draw();
  // The loop below uses one index for both the frames and the cases, so their numbers must agree
  // before it starts.
  ASSERT_EQ(frames.size(), cases().size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(cases()[i].name);
    const Frames& f = frames[i];
    ASSERT_EQ(f.sliced.size(), std::size_t(kWidth) * kHeight * 4);
    std::size_t differing = 0, lit = 0;
    // Four bytes per pixel, of which the three colour bytes are compared and alpha is left out.
    // The flags are joined over the channels, so a pixel that differs in two of them still counts
    // once.
    for (std::size_t p = 0; p < f.sliced.size(); p += 4) {
      bool differs = false, brighter = false;
      for (std::size_t k = 0; k < 3; ++k) {
        differs |= f.sliced[p + k] != f.single[p + k];
        // Brightness is taken from the single-cluster frame, so the coverage check below does not
        // rest on the sliced frame being tested. More than 768 of the 3072 pixels must be brighter
        // than in the dark frame.
        brighter |= f.single[p + k] > f.dark[p + k];
      }
      differing += differs;
      lit += brighter;
    }
    EXPECT_EQ(differing, 0u);
    // The lights reach much of the view, so a hole in the clusters shows.
    EXPECT_GT(lit, std::size_t(kWidth) * kHeight / 4);
  }
}

}  // namespace
}  // namespace cluster_depth_edges_gpu_test
