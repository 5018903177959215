// The prepass drawn through the PBR plugin and the core 3D graph on lavapipe: a tilted quad of
// the standard material writes its world normal into the view's normal prepass, and the main
// pass still draws it over the prepass depth.
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/prepass/prepass_plugin.hpp"
#include "quorvel_render/render_graph/error.hpp"
#include "quorvel_render/render_phase/draw.hpp"
#include "quorvel_render/render_phase/pass_recorder.hpp"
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

// The prepass draw looks its view up before drawing anything: a view that is gone, or an entity
// without the view's uniform offset, is an error of the view query, and nothing reaches the pass;
// the camera's own view draws its item.
TEST_F(PrepassDraw, AViewWithoutItsViewTermsIsAnInvalidViewQuery) {
  using quorvel_core_pipeline::prepass::Opaque3dPrepass;
  using quorvel_render::render_graph::error::DrawError;
  start_app(kSize);
  app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{}});
  (void)frame();
  quorvel_ecs::World& rw = render_world();
  const auto view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
  const auto bare = rw.spawn_empty().id();
  const auto gone = rw.spawn_empty().id();
  rw.despawn(gone);
  const auto& functions = rw.resource<quorvel_render::render_phase::DrawFunctions<Opaque3dPrepass>>();
  functions.prepare(rw);
  const auto id = rw.resource<quorvel_pbr::prepass::PrepassDrawFunctions<StandardMaterial>>().opaque_prepass;
  const auto* draw = functions.internal().get(id);
  ASSERT_NE(draw, nullptr);
  enum class Answer { Success, InvalidViewQuery, ViewEntityNotFound, Other };
  struct Case {
    const char* what;
    quorvel_ecs::Entity view;
    Answer answer;
  };
  for (const Case& c : {Case{"the camera's view", view, Answer::Success},
                        Case{"an entity without view terms", bare, Answer::InvalidViewQuery},
                        Case{"a despawned view", gone, Answer::ViewEntityNotFound}}) {
    quorvel_render::render_phase::RenderPassRecorder recorder;
    quorvel_render::render_phase::draw_state::TrackedRenderPass pass(gpu::Limits{}, recorder);
    const auto result = draw->draw(rw, pass, c.view, Opaque3dPrepass{});
    Answer got = Answer::Success;
    if (result.is_err()) {
      const auto& kind = result.error().value;
      got = std::holds_alternative<DrawError::InvalidViewQuery>(kind)     ? Answer::InvalidViewQuery
            : std::holds_alternative<DrawError::ViewEntityNotFound>(kind) ? Answer::ViewEntityNotFound
                                                                          : Answer::Other;
    }
    EXPECT_EQ(got, c.answer) << c.what;
    if (c.answer != Answer::Success) {
      EXPECT_TRUE(recorder.commands.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace prepass_draw_gpu_test
