// The package's example as its README shows it, compiled and drawn here so the two stay one:
// the start-up system a user writes spawns a lit red sphere, and the frame shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "lit_scene_support.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace game {
using quorvel_asset::Assets;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::StandardMaterial;
using quorvel_transform::components::transform::Transform;

// A red sphere in front of the camera and a point light above it.
void setup(quorvel_ecs::Commands commands, quorvel_ecs::ResMut<Assets<Mesh>> meshes,
           quorvel_ecs::ResMut<Assets<StandardMaterial>> materials) {
  StandardMaterial red;
  red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.9f, 0.1f, 0.1f, 1});
  commands.spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes->add(quorvel_mesh::primitives::ico_sphere_mesh(3).unwrap())},
                            quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{materials->add(red)},
                            Transform::from_xyz(0, 0, -4)});
  quorvel_pbr::light::point_light::PointLight light;
  light.intensity = 300.0f;  // lumens
  commands.spawn(std::tuple{light, Transform::from_xyz(0, 3, -1)});
}
}  // namespace game

QUORVEL_SYSTEM(game::setup);

namespace {

class ReadmeExample : public core3d_test::Core3dAppTest {};

TEST_F(ReadmeExample, AStartUpSystemSpawnsALitSphereTheFrameShows) {
  constexpr std::uint32_t kSize = 32;
  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
  app.add_systems(quorvel_app::Startup{}, quorvel_ecs::system::make_system<&game::setup>());
  scene.start(kSize, kSize);
  scene.spawn_camera();
  for (int i = 0; i < 5; ++i) app.update();
  const std::vector<std::uint8_t> pixels = scene.read();
  ASSERT_EQ(pixels.size(), std::size_t(kSize) * kSize * 4);
  const std::uint8_t* centre = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
  const std::uint8_t* corner = &pixels[0];
  EXPECT_GT(centre[0], 60) << "the sphere is lit";
  EXPECT_GT(centre[0], 2 * centre[1]) << "and red: " << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
  EXPECT_EQ(corner[0], 0) << "the clear colour around it";
}

}  // namespace
