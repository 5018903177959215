// Frustum culling follows a mesh that changes, drawn on lavapipe: an entity whose small mesh
// lies beside the view has its handle swapped for a large mesh reaching into it, or its mesh
// edited in place to the large one; the frame read back must hold the bytes of the large mesh
// drawn by an entity that is never culled. A box the user set stays theirs and still culls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "lit_scene_support.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/primitives.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace mesh_bounds_draw_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_mesh::mesh::Mesh;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::mesh::Mesh3d;
using quorvel_transform::components::transform::Transform;

constexpr std::uint32_t kWidth = 64, kHeight = 48;

struct Scene {
  lit_scene_support::LitScene lit;
  quorvel_asset::Handle<StandardMaterial> white;

  Scene() {
    lit.start(kWidth, kHeight);
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 1, 1, 1});
    m.unlit = true;
    white = world().resource<quorvel_asset::Assets<StandardMaterial>>().add(m);
    lit.spawn_camera();
  }
  quorvel_ecs::World& world() { return lit.app.world(); }
  quorvel_asset::Assets<Mesh>& meshes() { return world().resource<quorvel_asset::Assets<Mesh>>(); }
  // A square of side 2 `half` whose centre stands 12 to the right of the view's axis, 10 ahead:
  // beside the view when small, reaching into its right half when large.
  Entity spawn(const quorvel_asset::Handle<Mesh>& mesh) {
    return world()
        .spawn(std::tuple{Mesh3d{mesh}, quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{white},
                          Transform::from_xyz(12, 0, -10)})
        .id();
  }
  std::vector<std::uint8_t> frame() {
    for (int i = 0; i < 3; ++i) lit.app.update();
    return lit.read();
  }
};

constexpr float kSmall = 1.0f, kLarge = 10.0f;

std::size_t lit_pixels(const std::vector<std::uint8_t>& rgba) {
  std::size_t n = 0;
  for (std::size_t p = 0; p < rgba.size(); p += 4) n += rgba[p] > 0;
  return n;
}

std::size_t differing_pixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size()) / 4;
  std::size_t n = 0;
  for (std::size_t p = 0; p < a.size(); p += 4) {
    n += a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2] || a[p + 3] != b[p + 3];
  }
  return n;
}

TEST(MeshBoundsDrawGpu, ASwappedOrEditedMeshIsDrawnWhereAnUnculledOneIs) {
  Scene scene;
  const std::vector<std::uint8_t> dark = scene.frame();

  // The large mesh on an entity that is never culled: what the others must draw.
  const Entity reference = scene.spawn(scene.meshes().add(lit_scene_support::facing_quad(kLarge, kLarge)));
  scene.world().entity_mut(reference).insert(quorvel_render::view::visibility::NoFrustumCulling{});
  const std::vector<std::uint8_t> expected = scene.frame();
  scene.world().despawn(reference);
  ASSERT_GT(lit_pixels(expected), std::size_t(kWidth) * kHeight / 4);
  ASSERT_EQ(differing_pixels(scene.frame(), dark), 0u);

  struct Case {
    const char* name;
    std::function<void(Scene&, Entity, const quorvel_asset::Handle<Mesh>&)> change;
  };
  const Case cases[] = {
      {"the handle swapped for a large mesh",
       [](Scene& s, Entity e, const quorvel_asset::Handle<Mesh>&) {
         *s.world().get_mut<Mesh3d>(e) = Mesh3d{s.meshes().add(lit_scene_support::facing_quad(kLarge, kLarge))};
       }},
      {"the mesh edited in place to the large one",
       [](Scene& s, Entity, const quorvel_asset::Handle<Mesh>& mesh) {
         *s.meshes().get_mut(mesh.id()) = lit_scene_support::facing_quad(kLarge, kLarge);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto small = scene.meshes().add(lit_scene_support::facing_quad(kSmall, kSmall));
    const Entity e = scene.spawn(small);
    EXPECT_EQ(differing_pixels(scene.frame(), dark), 0u);  // culled: beside the view
    c.change(scene, e, small);
    EXPECT_EQ(differing_pixels(scene.frame(), expected), 0u);
    scene.world().despawn(e);
  }

  // A box the user set stays through a swap, and culls the large mesh it no longer bounds.
  const Entity user = scene.spawn(scene.meshes().add(lit_scene_support::facing_quad(kSmall, kSmall)));
  scene.world().entity_mut(user).insert(
      quorvel_render::primitives::Aabb{{0, 0, 0}, {kSmall, kSmall, 0}});
  EXPECT_EQ(differing_pixels(scene.frame(), dark), 0u);
  *scene.world().get_mut<Mesh3d>(user) = Mesh3d{scene.meshes().add(lit_scene_support::facing_quad(kLarge, kLarge))};
  EXPECT_EQ(differing_pixels(scene.frame(), dark), 0u);
  EXPECT_EQ(*scene.world().get<quorvel_render::primitives::Aabb>(user),
            (quorvel_render::primitives::Aabb{{0, 0, 0}, {kSmall, kSmall, 0}}));
}

}  // namespace
}  // namespace mesh_bounds_draw_gpu_test
