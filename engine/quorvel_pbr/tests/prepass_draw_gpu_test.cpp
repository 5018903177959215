// The prepass drawn through the PBR plugin and the core 3D graph on lavapipe: a tilted quad of
// the standard material writes its world normal into the view's normal prepass, and the main
// pass still draws it over the prepass depth.
#include <gtest/gtest.h>

#include <cmath>

#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_transform/components/transform.hpp"

namespace prepass_draw_gpu_test {
namespace {

using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;

constexpr std::uint32_t kSize = 16;

class PrepassDraw : public offscreen_draw::OffscreenDraw {};

TEST_F(PrepassDraw, AnOpaqueMeshWritesItsNormalAndStillDraws) {
  start_app(kSize);
  app.world().entity_mut(camera).insert(
      std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}, quorvel_core_pipeline::prepass::NormalPrepass{}});
  StandardMaterial red;
  red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0, 0, 1});
  red.unlit = true;
  const Quat turn = Quat::from_axis_angle(Vec3{1, 2, 0}.normalize(), 0.5f);
  app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(1.5f))},
                               quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{add(red)},
                               Transform{{0, 0, -5}, turn, Vec3::ONE}});
  const auto pixels = frame();
  EXPECT_EQ(texel(pixels, kSize / 2, kSize / 2), (offscreen_draw::Rgba{255, 0, 0, 255}));

  const auto view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
  const auto* textures = render_world().get<quorvel_core_pipeline::prepass::ViewPrepassTextures>(view);
  ASSERT_NE(textures, nullptr);
  ASSERT_NE(textures->normal_texture(), nullptr);
  const auto normals = offscreen_draw::read_sampled_texture(textures->normal_texture()->texture.gpu());
  const Vec3 n = turn.mul_vec3({0, 0, 1});
  const auto& got = normals[(kSize / 2) * kSize + kSize / 2];
  EXPECT_NEAR(got[0], n.x * 0.5f + 0.5f, 0.01f);
  EXPECT_NEAR(got[1], n.y * 0.5f + 0.5f, 0.01f);
  EXPECT_NEAR(got[2], n.z * 0.5f + 0.5f, 0.01f);
  // Off the quad the prepass keeps its clear value.
  EXPECT_EQ(normals[0][0] + normals[0][1] + normals[0][2], 0.0f);
}

}  // namespace
}  // namespace prepass_draw_gpu_test
