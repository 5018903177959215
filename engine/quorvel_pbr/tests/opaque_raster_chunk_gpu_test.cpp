// The opaque pass handed to lavapipe's rasteriser in chunks draws the bytes it draws whole: many
// overlapping spheres, each with a material of its own, over a plane, with depth and 4x MSAA
// (resolved once, at the pass's end), in chunks of one draw (more than the pass can hand over,
// so its rest goes at the end), of a few draws and of more draws than the pass holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_core_pipeline/core_3d.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "scene_meshes.hpp"

namespace opaque_raster_chunk_gpu_test {
namespace {

using quorvel_core_pipeline::core_3d::OpaqueRasterChunk;
using quorvel_math::Vec3;
using quorvel_transform::components::transform::Transform;

constexpr std::uint32_t kWidth = 128, kHeight = 96;
constexpr int kSpheres = 150;

TEST(OpaqueRasterChunkGpu, AChunkedPassDrawsTheBytesOfTheWholeOne) {
  lit_scene_support::LitScene scene;
  scene.start(kWidth, kHeight);
  quorvel_ecs::World& world = scene.app.world();
  using quorvel_pbr::material::MeshMaterial3d;
  using quorvel_pbr::pbr_material::StandardMaterial;
  using quorvel_render::mesh::Mesh3d;
  auto& meshes = world.resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
  const auto sphere = meshes.add(quorvel_mesh::primitives::ico_sphere_mesh(2).unwrap());
  const auto plane = meshes.add(scene_meshes::plane(12.0f));
  // g++ 12 at -O2 takes the material's empty texture handles for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  auto material = [&](float r, float g, float b) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{r, g, b, 1});
    m.perceptual_roughness = 0.5f;
    return world.resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
  };
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  world.spawn(std::tuple{Mesh3d{plane}, MeshMaterial3d<StandardMaterial>{material(0.6f, 0.6f, 0.6f)},
                         Transform::from_xyz(0, -1.5f, -8)});
  // A 15 x 10 grid whose rows step back and interleave, so neighbours cut into each other.
  for (int i = 0; i < kSpheres; ++i) {
    const int col = i % 15, row = i / 15;
    const float x = -3.5f + col * 0.5f + (row % 2) * 0.25f, y = -1.2f + row * 0.3f, z = -6.0f - row * 0.35f;
    world.spawn(std::tuple{Mesh3d{sphere},
                           MeshMaterial3d<StandardMaterial>{material(0.1f + 0.006f * i, 0.9f - 0.005f * i,
                                                                     0.2f + 0.05f * (i % 13))},
                           Transform::from_xyz(x, y, z).with_scale(Vec3::splat(0.45f))});
  }
  quorvel_pbr::light::directional_light::DirectionalLight sun;
  sun.illuminance = 4000.0f;
  world.spawn(std::tuple{sun, Transform::from_xyz(0, 0, 0).looking_at({-0.4f, -1, -0.6f}, {0, 1, 0})});
  const quorvel_ecs::Entity camera = scene.spawn_camera();
  world.entity_mut(camera).insert(std::tuple{quorvel_render::view::Msaa::Sample4});

  auto frame = [&](std::uint32_t chunk, int updates) {
    scene.rw().resource<OpaqueRasterChunk>().draws = chunk;
    for (int i = 0; i < updates; ++i) scene.app.update();
    return scene.read();
  };
  const std::vector<std::uint8_t> whole = frame(0, 6);
  std::size_t lit = 0;
  for (std::size_t i = 0; i < whole.size(); i += 4) lit += whole[i] || whole[i + 1] || whole[i + 2];
  ASSERT_GT(lit, whole.size() / 4 / 2) << "the spheres and the plane cover most of the view";

  struct Case {
    const char* name;
    std::uint32_t draws;
  };
  const Case cases[] = {{"one draw a chunk", 1}, {"seven draws a chunk", 7}, {"more draws than the pass", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> chunked = frame(c.draws, 2);
    std::size_t differing = 0;
    for (std::size_t t = 0; t < whole.size(); ++t) differing += chunked[t] != whole[t];
    EXPECT_EQ(differing, 0u);
  }
  // The whole pass again: the frames compared did not drift.
  EXPECT_EQ(frame(0, 2), whole);
}

}  // namespace
}  // namespace opaque_raster_chunk_gpu_test
