// A mesh at the bottom of a chain of 100,000 entities, drawn into a 16x16 target and read
// back: the walks of the hierarchy (transforms, visibility, the despawn of the tree) run on
// the compute pool's workers, whose stacks hold far fewer frames than the chain has levels.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/hierarchy.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/global_transform.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace deep_hierarchy_draw_gpu_test {
namespace {

using offscreen_draw::Rgba;
using quorvel_ecs::Entity;
using quorvel_pbr::pbr_material::MeshMaterial3d;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::view::visibility::InheritedVisibility;
using quorvel_render::view::visibility::Visibility;
using quorvel_transform::components::global_transform::GlobalTransform;
using quorvel_transform::components::transform::Transform;

constexpr int kDepth = 100'000;
// A power of two, so every partial sum of the steps is exact in a float.
constexpr float kStep = 1.0f / 65536.0f;
constexpr float kDistance = 5.0f;

class DeepHierarchyDraw : public offscreen_draw::OffscreenDraw {};

TEST_F(DeepHierarchyDraw, TheLeafOfAHundredThousandLevelsIsDrawnWhereItsAncestorsPutIt) {
  start_app(16);
  app.update();
  const std::size_t before = app.world().entities().len();
  StandardMaterial green;
  green.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0, 1, 0, 1});
  green.unlit = true;
  auto material = add(green);
  auto quad = add(offscreen_draw::facing_quad(0.4f));
  quorvel_ecs::World& world = app.world();
  // Each level moves right by one step, so only the sum of all of them puts the leaf in view
  // off the centre.
  std::vector<Entity> chain{world.spawn(std::tuple{Transform::from_xyz(0, 0, -kDistance), Visibility::Visible}).id()};
  for (int i = 1; i < kDepth - 1; ++i) {
    chain.push_back(quorvel_hierarchy::child_builder::spawn_child(
        world, chain.back(), std::tuple{Transform::from_xyz(kStep, 0, 0), Visibility::Inherited}));
  }
  chain.push_back(quorvel_hierarchy::child_builder::spawn_child(
      world, chain.back(),
      std::tuple{Transform::from_xyz(kStep, 0, 0), quorvel_render::mesh::Mesh3d{quad},
                 MeshMaterial3d<StandardMaterial>{material}}));
  const quorvel_math::Vec3 leaf{float(kDepth - 1) * kStep, 0, -kDistance};
  const auto at = offscreen_draw::texel_of(leaf, size);
  const auto lx = std::uint32_t(at[0] + 0.5f), ly = std::uint32_t(at[1] + 0.5f);
  ASSERT_GE(lx, 12u) << "the leaf must land well off the centre";
  const Rgba drawn{0, 255, 0, 255}, clear{0, 0, 0, 255};

  auto pixels = frame();
  EXPECT_EQ(world.get<GlobalTransform>(chain.back())->translation(), leaf);
  EXPECT_TRUE(world.get<InheritedVisibility>(chain.back())->get());
  EXPECT_EQ(texel(pixels, lx, ly), drawn);
  EXPECT_EQ(texel(pixels, size / 2, size / 2), clear) << "drawn where the root is";

  // Hiding the root hides the leaf, showing it again shows it.
  *world.get_mut<Visibility>(chain.front()) = Visibility::Hidden;
  pixels = frame();
  EXPECT_FALSE(world.get<InheritedVisibility>(chain.back())->get());
  EXPECT_EQ(texel(pixels, lx, ly), clear);
  *world.get_mut<Visibility>(chain.front()) = Visibility::Visible;
  EXPECT_EQ(texel(frame(), lx, ly), drawn);

  quorvel_hierarchy::hierarchy::despawn_tree(world, chain.front(), true);
  pixels = frame();
  EXPECT_EQ(world.entities().len(), before);
  EXPECT_FALSE(world.contains_entity(chain.back()));
  EXPECT_EQ(texel(pixels, lx, ly), clear);
}

}  // namespace
}  // namespace deep_hierarchy_draw_gpu_test
