// The package's example included from its README's blocks (readme/*.inc, made by the build) and drawn here:
// the start-up system a user writes spawns a lit red sphere, and the frame shows it; a material of
// the user's own, as the README's how-to adds it, draws its colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_asset/assets.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "gpu/types.hpp"
#include "quorvel_color/color.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_resource/shader.hpp"
#include "quorvel_transform/components/transform.hpp"

#include "readme/example_test_1.inc"  // the README's example 1
#include "readme/example_test_3.inc"  // the README's material, its plugin and a start-up system

namespace {

class ReadmeExample : public core3d_test::Core3dAppTest {};

TEST_F(ReadmeExample, AStartUpSystemSpawnsALitSphereTheFrameShows) {
  constexpr std::uint32_t kSize = 32;
  lit_scene_support::LitScene scene;
  quorvel_app::App& app = scene.app;
#include "readme/example_test_2.inc"  // the README's example 2
  scene.start(kSize, kSize);
  scene.spawn_camera();
  for (int i = 0; i < 5; ++i) app.update();
  const std::vector<std::uint8_t> pixels = scene.read();
  ASSERT_EQ(pixels.size(), std::size_t(kSize) * kSize * 4);
  const std::uint8_t* centre = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
  const std::uint8_t* corner = &pixels[0];
  EXPECT_GT(centre[0], 60) << "the sphere is lit";
  EXPECT_GT(centre[0], 2 * centre[1]) << "and red: " << int(centre[0]) << " " << int(centre[1]) << " "
                                      << int(centre[2]);
  EXPECT_EQ(corner[0], 0) << "the clear colour around it";
}

TEST_F(ReadmeExample, AMaterialOfOurOwnDrawsItsColour) {
  constexpr std::uint32_t kSize = 16;
  lit_scene_support::LitScene scene;
  scene.start(kSize, kSize, [](quorvel_app::App& app) {
#include "readme/example_test_4.inc"  // the README's app adding the plugin
  });
  scene.spawn_camera();
  for (int i = 0; i < 5; ++i) scene.app.update();
  const std::vector<std::uint8_t> pixels = scene.read();
  ASSERT_EQ(pixels.size(), std::size_t(kSize) * kSize * 4);
  const std::uint8_t* centre = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
  EXPECT_EQ((std::vector<int>{centre[0], centre[1], centre[2]}), (std::vector<int>{0, 255, 0}))
      << "the material's green, unlit";
  EXPECT_EQ(pixels[1], 0) << "the clear colour around it";
}

}  // namespace
