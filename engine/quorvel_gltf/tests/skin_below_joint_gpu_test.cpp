// A skinned mesh node below one of its own skin's joints: the file loads, its scene spawns, and
// the mesh is drawn where its joints put it, following them as they move.
#include <gtest/gtest.h>

#include "quorvel_core/name.hpp"
#include "quorvel_gltf/plugin.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "quorvel_mesh/skinning.hpp"
#include "quorvel_pbr/tests/offscreen_draw_support.hpp"
#include "quorvel_scene/components.hpp"
#include "quorvel_scene/scene_plugin.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace skin_below_joint_gpu_test {
namespace {

using gltf_test::Bytes;
using quorvel_ecs::Entity;
using quorvel_transform::components::transform::Transform;

// J0 (at z = -5) > J1 > J2 (at x = 1.2, y = -1.2) > Body0, whose green unlit quad every vertex of
// which follows J2, the skin's joints being J0, J1 and J2 with identity inverse bind matrices.
// Body0 itself sits 1.2 above J2: drawn unskinned, the quad would show there (its bounds, which
// culling reads, stay in view wherever the test moves J2).
std::string body_doc() {
  Bytes b;
  b.put<float>({-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0});
  const std::size_t joints = b.data.size();
  for (int i = 0; i < 6; ++i) b.put<std::uint8_t>({2, 0, 0, 0});
  const std::size_t weights = b.data.size();
  for (int i = 0; i < 6; ++i) b.put<float>({1, 0, 0, 0});
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
  "nodes":[{"name":"J0","children":[1],"translation":[0,0,-5]},{"name":"J1","children":[2]},
    {"name":"J2","children":[3],"translation":[1.2,-1.2,0]},
    {"name":"Body0","mesh":0,"skin":0,"translation":[0,1.2,0]}],
  "skins":[{"joints":[0,1,2]}],
  "extensionsUsed":["KHR_materials_unlit"],
  "materials":[{"pbrMetallicRoughness":{"baseColorFactor":[0,1,0,1]},"extensions":{"KHR_materials_unlit":{}}}],
  "meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":1,"WEIGHTS_0":2},"material":0}]}],
  "buffers":[{"uri":")" +
         b.uri() + R"(","byteLength":)" + std::to_string(b.data.size()) + R"(}],
  "bufferViews":[{"buffer":0,"byteLength":72},{"buffer":0,"byteOffset":)" +
         std::to_string(joints) + R"(,"byteLength":24},{"buffer":0,"byteOffset":)" + std::to_string(weights) +
         R"(,"byteLength":96}],
  "accessors":[{"bufferView":0,"componentType":5126,"count":6,"type":"VEC3","min":[-0.5,-0.5,0],"max":[0.5,0.5,0]},
    {"bufferView":1,"componentType":5121,"count":6,"type":"VEC4"},
    {"bufferView":2,"componentType":5126,"count":6,"type":"VEC4"}]})";
}

class SkinBelowJoint : public offscreen_draw::OffscreenDraw {
 protected:
  static bool green(const offscreen_draw::Rgba& c) { return c[1] > 200 && c[0] < 60 && c[2] < 60; }
  // The texels of the quad's four places: where J2 puts it and where Body0 would show it, before
  // and after J2 moves to x = -1.2.
  struct Seen {
    bool skinned, unskinned, moved, moved_unskinned;
  };
  Seen seen(const std::vector<std::uint8_t>& pixels) const {
    return {green(texel(pixels, 12, 13)), green(texel(pixels, 12, 8)), green(texel(pixels, 3, 13)),
            green(texel(pixels, 3, 8))};
  }
};

TEST_F(SkinBelowJoint, LoadsAndIsDrawnWhereItsJointsPutIt) {
  quorvel_utils::testing::TempFolder folder("quorvel_gltf_skin_below_joint");
  std::ofstream(folder.path() / "body.gltf", std::ios::binary) << body_doc();
  start_app(
      16,
      [](quorvel_app::App& a) {
        a.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
        a.add_plugins(quorvel_scene::ScenePlugin{});
        a.add_plugins(quorvel_animation::AnimationPlugin{});
        a.add_plugins(quorvel_gltf::GltfPlugin{});
        // The core plugin that registers names for scene copies is not in this app.
        a.register_type_with([](quorvel_reflect::TypeRegistry& r) {
          r.register_type_data<quorvel_core::Name>(
              quorvel_ecs::reflect::component::component_ops<quorvel_core::Name>());
        });
      },
      folder.path().string());
  auto& server = app.world().resource<quorvel_asset::AssetServer>();
  auto gltf = server.load<quorvel_gltf::Gltf>("body.gltf");
  auto scene = server.load<quorvel_scene::Scene>("body.gltf#Scene0");
  app.world().spawn(quorvel_scene::SceneRoot{scene});
  const auto pixels = frame_when([&](const std::vector<std::uint8_t>& p) {
    return server.load_state(gltf.untyped_id()).is_failed() || seen(p).skinned;
  });
  ASSERT_FALSE(server.load_state(gltf.untyped_id()).is_failed())
      << server.load_state(gltf.untyped_id()).error->display_format();
  // The skin's joints are the joints' nodes, though the skinned node was built before them.
  const quorvel_gltf::Gltf* g = app.world().resource<quorvel_asset::Assets<quorvel_gltf::Gltf>>().get(gltf.id());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->skins.size(), 1u);
  const auto* skin = app.world().resource<quorvel_asset::Assets<quorvel_gltf::GltfSkin>>().get(g->skins[0].id());
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->joints,
            (std::vector<quorvel_asset::Handle<quorvel_gltf::GltfNode>>{g->nodes[0], g->nodes[1], g->nodes[2]}));
  const Seen first = seen(pixels);
  EXPECT_TRUE(first.skinned);
  EXPECT_FALSE(first.unskinned);
  EXPECT_FALSE(first.moved);

  // The mesh's skin names the three joint entities, and moving J2 moves the quad.
  const std::vector<Entity> j2 = gltf_test::named(app.world(), "J2");
  ASSERT_EQ(j2.size(), 1u);
  using D = std::tuple<const quorvel_mesh::skinning::SkinnedMesh&>;
  auto state = quorvel_ecs::system::query::make_query_state<D>(app.world());
  std::size_t skins = 0;
  for (auto [skin] : quorvel_ecs::system::query::query_view<D>(state, app.world())) {
    ++skins;
    ASSERT_EQ(skin.joints.size(), 3u);
    EXPECT_EQ(skin.joints[2], j2[0]);
  }
  EXPECT_EQ(skins, 1u);
  app.world().get_mut<Transform>(j2[0])->translation = {-1.2f, -1.2f, 0};
  const auto moved = frame_when([&](const std::vector<std::uint8_t>& p) { return seen(p).moved; });
  EXPECT_FALSE(seen(moved).skinned);
  EXPECT_TRUE(seen(moved).moved);
  EXPECT_FALSE(seen(moved).moved_unskinned);
}

}  // namespace
}  // namespace skin_below_joint_gpu_test
