// The show's four materials (toon, tunnel, checkerboard, wireframe) in one app whose camera has
// a depth and a normal prepass and whose sun casts shadows, on lavapipe: each gets its prepass
// and shadow pipelines from the road, every pipeline compiles, the filled quads write their
// tilted normals into the normal prepass and all four still draw in the main pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quorvel_core_pipeline/prepass.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/material_plugin.hpp"
#include "quorvel_pbr/tests/offscreen_draw_support.hpp"
#include "quorvel_pbr/wireframe.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_toon_material/toon_material.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "velmora/src/scene3d/tunel_material.hpp"
#include "velmora/tests/support.hpp"

namespace velmora_test {
namespace {

using offscreen_draw::Rgba;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_pbr::material::MaterialPlugin;
using quorvel_pbr::material::MeshMaterial3d;
using quorvel_pbr::wireframe::WireframeMaterial;
using quorvel_render::mesh::Mesh3d;
using quorvel_toon_material::ToonMaterial;
using quorvel_transform::components::transform::Transform;
using velmora::scene3d::tunel::CheckerboardMaterial;
using velmora::scene3d::tunel::TunnelMaterial;

constexpr std::uint32_t kTargetSize = 32;

class ShowMaterialsPrepass : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(
        kTargetSize,
        [](quorvel_app::App& a) {
          a.add_plugins(quorvel_toon_material::ToonShaderPlugin{});
          a.add_plugins(quorvel_pbr::wireframe::WireframePlugin{});
          a.add_plugins(MaterialPlugin<TunnelMaterial>{true, true});
          a.add_plugins(MaterialPlugin<CheckerboardMaterial>{true, true});
        },
        source_path("assets").string());
    app.world().entity_mut(camera).insert(std::tuple{quorvel_core_pipeline::prepass::DepthPrepass{},
                                                     quorvel_core_pipeline::prepass::NormalPrepass{},
                                                     quorvel_toon_material::ToonCamera{}, Transform::IDENTITY});
    quorvel_pbr::light::directional_light::DirectionalLight sun;
    sun.shadows_enabled = true;
    app.world().spawn(std::tuple{sun, Transform::from_rotation(Quat::from_rotation_x(-0.3f)),
                                 quorvel_toon_material::ToonLight{}});
  }
  template <class M>
  std::size_t prepass_pipelines() {
    return render_world().resource<quorvel_pbr::prepass::SpecializedPrepassPipelines<M>>().mesh_layout_entries();
  }
  template <class M>
  std::size_t main_pipelines() {
    return render_world().resource<quorvel_pbr::material::SpecializedMaterialPipelines<M>>().mesh_layout_entries();
  }
};

TEST_F(ShowMaterialsPrepass, EveryMaterialHasItsPrepassAndShadowPipelinesAndDrawsThroughThem) {
  // One quad per quarter of the view, each turned its own way.
  struct Quad {
    Vec3 centre;
    Quat turn;
  };
  const Quad quads[4] = {{{-1.0f, 1.0f, -5}, Quat::from_rotation_y(0.4f)},
                         {{1.0f, 1.0f, -5}, Quat::from_rotation_x(-0.5f)},
                         {{-1.0f, -1.0f, -5}, Quat::from_axis_angle(Vec3{1, 1, 0}.normalize(), 0.6f)},
                         {{1.0f, -1.0f, -5}, Quat::IDENTITY}};
  auto spawn = [&](const Quad& q, auto material_component) {
    app.world().spawn(std::tuple{Mesh3d{add(offscreen_draw::facing_quad(0.8f))}, material_component,
                                 Transform{q.centre, q.turn, Vec3::ONE}});
  };
  ToonMaterial toon;
  toon.base_color = {0.9f, 0.3f, 0.3f, 1.0f};
  toon.ambient_color = {0.2f, 0.2f, 0.2f, 1.0f};
  spawn(quads[0], MeshMaterial3d<ToonMaterial>{add(toon)});
  spawn(quads[1], MeshMaterial3d<TunnelMaterial>{add(TunnelMaterial{})});
  spawn(quads[2], MeshMaterial3d<CheckerboardMaterial>{add(CheckerboardMaterial{})});
  spawn(quads[3], quorvel_pbr::wireframe::Wireframe{});

  auto centre_texel = [&](const Quad& q) {
    const auto t = offscreen_draw::texel_of(q.centre, kTargetSize);
    return std::array<std::uint32_t, 2>{std::uint32_t(std::lround(t[0])), std::uint32_t(std::lround(t[1]))};
  };
  // The tunnel and checkerboard shaders load from files.
  const auto pixels = frame_when([&](const std::vector<std::uint8_t>& p) {
    for (int i = 0; i < 3; ++i) {
      const auto c = centre_texel(quads[i]);
      const Rgba t = texel(p, c[0], c[1]);
      if (t[0] + t[1] + t[2] == 0) return false;
    }
    return true;
  });

  // The main, prepass and shadow pipelines of each material were asked for and every
  // pipeline in the cache compiled.
  EXPECT_GE(main_pipelines<ToonMaterial>(), 1u);
  EXPECT_GE(main_pipelines<TunnelMaterial>(), 1u);
  EXPECT_GE(main_pipelines<CheckerboardMaterial>(), 1u);
  EXPECT_GE(main_pipelines<WireframeMaterial>(), 1u);
  // A prepass key and a shadow key each.
  EXPECT_GE(prepass_pipelines<ToonMaterial>(), 2u);
  EXPECT_GE(prepass_pipelines<TunnelMaterial>(), 2u);
  EXPECT_GE(prepass_pipelines<CheckerboardMaterial>(), 2u);
  EXPECT_GE(prepass_pipelines<WireframeMaterial>(), 2u);
  using State = quorvel_render::render_resource::pipeline_cache::CachedPipelineState;
  const auto& cache = render_world().resource<quorvel_render::render_resource::pipeline_cache::PipelineCache>();
  for (std::size_t i = 0; i < cache.pipeline_count(); ++i) EXPECT_EQ(cache.get_state(i).kind, State::Kind::Ok) << i;

  // The normal prepass holds each filled quad's normal, encoded from [-1, 1] to [0, 1].
  const auto view = app.world().get<quorvel_render::sync_world::RenderEntity>(camera)->id();
  const auto* textures = render_world().get<quorvel_core_pipeline::prepass::ViewPrepassTextures>(view);
  ASSERT_NE(textures, nullptr);
  ASSERT_NE(textures->normal_texture(), nullptr);
  const auto normals = offscreen_draw::read_sampled_texture(textures->normal_texture()->texture.gpu());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Vec3 n = quads[i].turn.mul_vec3({0, 0, 1});
    const auto c = centre_texel(quads[i]);
    const auto& got = normals[c[1] * kTargetSize + c[0]];
    EXPECT_NEAR(got[0], n.x * 0.5f + 0.5f, 0.01f);
    EXPECT_NEAR(got[1], n.y * 0.5f + 0.5f, 0.01f);
    EXPECT_NEAR(got[2], n.z * 0.5f + 0.5f, 0.01f);
  }

  // The wireframe-only quad shows white lines along its diagonal and nothing beside it.
  const auto c = centre_texel(quads[3]);
  int wired = 0;
  for (int d = -1; d <= 1; ++d) wired += texel(pixels, c[0] + d, c[1]) == Rgba{255, 255, 255, 255} ? 1 : 0;
  EXPECT_GT(wired, 0);
  EXPECT_EQ(texel(pixels, c[0] + 3, c[1] + 3), (Rgba{0, 0, 0, 255}));
}

}  // namespace
}  // namespace velmora_test
