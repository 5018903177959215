// The astronaut's toon swap: every mesh of its tree with a standard material present gets a toon
// material of its own made from it, the root is marked, and the swap happens once.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "velmora/src/scene3d/materials.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d;
using quorvel_pbr::pbr_material::MeshMaterial3d;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::mesh::components::Mesh3d;
using quorvel_toon_material::ToonMaterial;

TEST(ToonSwap, TheToonMaterialTakesTheStandardColourInLinear) {
  StandardMaterial s;
  s.base_color = quorvel_color::Color(quorvel_color::color::Srgba{1.0f, 0.5f, 0.0f, 1.0f});
  const ToonMaterial t = materials::toon_from_standard(s);
  EXPECT_NEAR(t.base_color.red, 1.0f, 1e-4f);
  EXPECT_NEAR(t.base_color.green, 0.214f, 1e-3f);
  EXPECT_NEAR(t.base_color.blue, 0.0f, 1e-4f);
  EXPECT_FLOAT_EQ(t.rim_amount, 0.716f);
  EXPECT_FLOAT_EQ(t.rim_threshold, 0.1f);
  EXPECT_FLOAT_EQ(t.ambient_color.red, 0.4f);
  EXPECT_EQ(t.band_count, 0u);
  EXPECT_FALSE(t.texture.has_value());
}

class ToonSwapTest : public Scene3DApp {
 protected:
  ToonSwapTest() {
    quorvel_asset::init_asset<ToonMaterial>(app);
    app.add_systems(quorvel_app::main_schedule::Update{},
                    quorvel_ecs::schedule::config::SystemConfigs(
                        quorvel_ecs::system::make_system<&materials::apply_toon_material_system>()));
  }
};

TEST_F(ToonSwapTest, EachMeshGetsItsOwnToonMaterialOnce) {
  const auto root = world().spawn(std::tuple{components::AstronautMarker{}}).id();
  frames(2);  // no mesh anywhere: nothing happens
  EXPECT_EQ(world().get<components::ToonMaterialApplied>(root), nullptr);
  auto standard = world().resource<quorvel_asset::Assets<StandardMaterial>>().add(StandardMaterial{});
  std::vector<quorvel_ecs::Entity> shaded;
  for (int i = 0; i < 3; ++i)
    shaded.push_back(world().spawn(std::tuple{Mesh3d{}, MeshMaterial3d<StandardMaterial>{standard}}).id());
  const auto other = world().spawn(std::tuple{Mesh3d{}}).id();  // no standard material: skipped
  quorvel_hierarchy::child_builder::attach_child(world(), root, shaded[0]);
  quorvel_hierarchy::child_builder::attach_child(world(), root, other);
  quorvel_hierarchy::child_builder::attach_child(world(), other, shaded[1]);  // under a skipped mesh
  quorvel_hierarchy::child_builder::attach_child(world(), shaded[0], shaded[2]);
  frames(1);
  EXPECT_NE(world().get<components::ToonMaterialApplied>(root), nullptr);
  std::set<std::uint64_t> ids;
  for (auto e : shaded) {
    const auto* toon = world().get<MeshMaterial3d<ToonMaterial>>(e);
    ASSERT_NE(toon, nullptr);
    EXPECT_NE(world().get<MeshMaterial3d<StandardMaterial>>(e), nullptr);  // both stay
    ids.insert(std::hash<quorvel_asset::AssetId<ToonMaterial>>{}(toon->handle.id()));
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(world().get<MeshMaterial3d<ToonMaterial>>(other), nullptr);
  // Done: a second astronaut later is left alone.
  const auto late = world().spawn(std::tuple{components::AstronautMarker{}, Mesh3d{}, MeshMaterial3d<StandardMaterial>{standard}}).id();
  frames(2);
  EXPECT_EQ(world().get<components::ToonMaterialApplied>(late), nullptr);
  EXPECT_EQ(world().get<MeshMaterial3d<ToonMaterial>>(late), nullptr);
}

// The mesh at the bottom of a chain far deeper than a worker's stack holds frames of a
// recursive walk is found and swapped; a loop in the Children lists above it ends the walk.
TEST_F(ToonSwapTest, AMeshAtTheBottomOfADeepChainIsSwapped) {
  constexpr int kDepth = 100'000;
  const auto root = world().spawn(std::tuple{components::AstronautMarker{}}).id();
  std::vector<quorvel_ecs::Entity> chain{root};
  for (int i = 1; i < kDepth - 1; ++i)
    chain.push_back(quorvel_hierarchy::child_builder::spawn_child(world(), chain.back(), std::tuple{}));
  auto standard = world().resource<quorvel_asset::Assets<StandardMaterial>>().add(StandardMaterial{});
  const auto leaf = quorvel_hierarchy::child_builder::spawn_child(
      world(), chain.back(), std::tuple{Mesh3d{}, MeshMaterial3d<StandardMaterial>{standard}});
  // The middle of the chain also lists the root among its children.
  world().get_mut<quorvel_hierarchy::components::Children>(chain[kDepth / 2])->list.push_back(root);
  frames(1);
  EXPECT_NE(world().get<components::ToonMaterialApplied>(root), nullptr);
  EXPECT_NE(world().get<MeshMaterial3d<ToonMaterial>>(leaf), nullptr);
  EXPECT_EQ(world().resource<quorvel_asset::Assets<ToonMaterial>>().len(), 1u);
}

}  // namespace
}  // namespace velmora_test
