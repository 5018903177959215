// The nova's stars left out of the passes while inside a larger one, on lavapipe: a packed burst
// under a shadowing point light, over a wall that takes its shadows, with 4x multisampling, gives
// the same bytes drawn whole and drawn without them; leaving out a star that pokes out does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quorvel_color/color.hpp"
#include "quorvel_mesh/primitives.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/tests/offscreen_draw_support.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_render/view/visibility.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "velmora/src/nova_effect.hpp"

namespace velmora_test {
namespace {

using quorvel_math::Vec3;
using quorvel_pbr::pbr_material::MeshMaterial3d;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::mesh::Mesh3d;
using quorvel_render::view::visibility::Visibility;
using quorvel_transform::components::transform::Transform;
using velmora::nova::NovaStar;

class NovaStarsDraw : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(64);
    add_shadowed_wall();
  }
};

TEST_F(NovaStarsDraw, StarsInsideALargerOneChangeNoPixel) {
  auto ico = quorvel_mesh::primitives::ico_sphere_mesh(2);
  ASSERT_TRUE(ico.is_ok());
  const auto bounds = velmora::nova::star_bounds(ico.value());
  const auto mesh = add(std::move(ico.value()));
  // Around one point as the burst starts and a moment later: nested ones, ones nearly at the
  // larger star's faces, and ones poking out.
  const Vec3 c{0.0f, 0.0f, -5.0f};
  const std::vector<NovaStar> stars = {
      {c, {}, 0.6f, 0.9f},
      {c, {}, 0.5f, 0.6f},
      {c, {}, 0.3f, 1.0f},
      {c + Vec3{0.25f, 0.0f, 0.0f}, {}, 0.3f, 0.5f},
      {c + Vec3{0.0f, 0.2f, 0.3f}, {}, 0.2f, 0.7f},
      {c + Vec3{0.0f, -0.38f, 0.0f}, {}, 0.2f, 0.8f},   // just inside
      {c + Vec3{0.45f, 0.0f, 0.0f}, {}, 0.25f, 0.55f},  // pokes out
      {c + Vec3{-0.2f, 0.0f, 0.5f}, {}, 0.3f, 0.75f},   // pokes out towards the camera
  };
  const std::vector<bool> inside = velmora::nova::enclosed_stars(stars, bounds);
  ASSERT_EQ(inside, (std::vector<bool>{false, true, true, true, true, true, false, false}));
  std::vector<quorvel_ecs::Entity> entities;
  for (const NovaStar& s : stars) {
    StandardMaterial m;
    m.base_color = quorvel_color::Color(quorvel_color::Srgba{s.brightness, s.brightness, s.brightness, 1.0f});
    m.emissive = quorvel_color::Color(quorvel_color::Srgba{s.brightness / 2, s.brightness / 2, s.brightness / 2, 1.0f})
                     .to_linear();
    entities.push_back(app.world()
                           .spawn(std::tuple{Mesh3d{mesh}, MeshMaterial3d<StandardMaterial>{add(m)},
                                             Transform::from_translation(s.position).with_scale(Vec3{s.size, s.size, s.size}),
                                             Visibility::Inherited})
                           .id());
  }
  const auto show_only = [&](const std::vector<bool>& left_out) {
    for (std::size_t i = 0; i < entities.size(); ++i)
      *app.world().get_mut<Visibility>(entities[i]) = left_out[i] ? Visibility::Hidden : Visibility::Inherited;
    return frame(3);
  };
  const auto whole = show_only(std::vector<bool>(stars.size(), false));
  const int lit = [&] {
    int n = 0;
    for (std::uint32_t y = 0; y < size; ++y)
      for (std::uint32_t x = 0; x < size; ++x) n += texel(whole, x, y)[0] > 0;
    return n;
  }();
  ASSERT_GT(lit, int(size * size / 2)) << "the wall and the stars are drawn";
  EXPECT_TRUE(show_only(inside) == whole);
  EXPECT_TRUE(show_only(std::vector<bool>(stars.size(), false)) == whole);
  for (std::size_t out : {std::size_t(6), std::size_t(7)}) {
    std::vector<bool> too_many = inside;
    too_many[out] = true;
    EXPECT_FALSE(show_only(too_many) == whole) << out;
  }
}

}  // namespace
}  // namespace velmora_test
