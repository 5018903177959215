// The starfield's streaks drawn through the standard material and the core 3D graph on
// lavapipe and read back: a texel inside every streak of the frame's mesh is the material's
// saturated bluish white, and the empty centre stays black. No clock runs, so the mesh is the
// same from one frame to the next.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "quorvel_core_pipeline/quorvel_core_pipeline.hpp"
#include "quorvel_core_pipeline/tests/core_3d_app.hpp"
#include "quorvel_pbr/quorvel_pbr.hpp"
#include "quorvel_pbr/tests/mesh_view_inputs.hpp"
#include "quorvel_transform/plugins.hpp"
#include "shader_gpu/shader_gpu.hpp"
#include "velmora/src/scene3d/schedule.hpp"
#include "velmora/src/warp_stars_effect.hpp"

namespace velmora_test {
namespace {

using namespace velmora::warp_stars;
constexpr std::uint32_t kStarfieldSize = 128;
constexpr float kDistance = 500.0f;

class WarpStarsDraw : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    shader_gpu::install_ir_translator();
    core3d_test::add_core_3d(app, false);
    app.add_plugins(quorvel_core_pipeline::CorePipelinePlugin{});
    app.add_plugins(quorvel_transform::plugins::TransformPlugin{});
    app.add_plugins(quorvel_pbr::PbrPlugin{});
    core3d_test::start(app);
    mesh_view_inputs::insert(app.require_sub_app(quorvel_render::RenderApp{}).world());
    output = core3d_test::spawn_offscreen_camera(app, kStarfieldSize, Transform{}, velmora::scene3d::components::Scene3DCamera{})
                 .output;
    app.world().insert_resource(velmora::scene3d::resources::AnimationTool{});
    WarpStarsConfig config;  // the own timeline runs: intensity 1, warp on
    config.position = {0.0f, 0.0f, -kDistance};
    config.max_stars = 40;
    config.star_size = 20.0f;
    app.world().insert_resource(config);
    velmora::scene3d::schedule::add_warp_stars_systems(app);
  }

  quorvel_ecs::Entity starfield() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const quorvel_ecs::Entity e = quorvel_ecs::Entity::from_raw_parts(i, 1);
      if (app.world().contains_entity(e) && app.world().get<StarField>(e)) return e;
    }
    ADD_FAILURE() << "no starfield";
    return quorvel_ecs::entity::PLACEHOLDER;
  }

  quorvel_app::App app;
  quorvel_render::render_resource::Texture output;
};

// Texel of a point of the star plane seen by the camera at the origin looking down -z with a
// vertical field of view of pi/4.
std::array<int, 2> texel(float x, float y) {
  const float half = kDistance * std::tan(3.14159265f / 8.0f);
  return {int(std::floor((x / half * 0.5f + 0.5f) * kStarfieldSize)), int(std::floor((0.5f - y / half * 0.5f) * kStarfieldSize))};
}

TEST_F(WarpStarsDraw, EveryStreakIsLitAndTheCentreStaysDark) {
  app.update();
  // Without a clock no run time passes: every star is let in at once.
  const quorvel_ecs::Entity field = starfield();
  for (WarpStar& s : app.world().get_mut<StarField>(field)->stars) s.active = true;
  for (int i = 0; i < 4; ++i) app.update();
  const auto pixels = core3d_test::read_texture(output.gpu(), kStarfieldSize, kStarfieldSize);
  const auto at = [&](int x, int y) {
    const std::size_t i = (std::size_t(y) * kStarfieldSize + std::size_t(x)) * 4;
    return std::array<int, 3>{pixels[i], pixels[i + 1], pixels[i + 2]};
  };
  const Mesh* mesh =
      app.world().resource<quorvel_asset::Assets<Mesh>>().get(app.world().get<WarpStarsRenderer>(field)->mesh.id());
  ASSERT_NE(mesh, nullptr);
  const auto& p = *mesh->attribute(Mesh::ATTRIBUTE_POSITION)->elements<std::array<float, 3>>();
  ASSERT_GT(p.size(), 4u * 10);
  ASSERT_EQ(p.size() % 4, 0u);
  int seen = 0;
  for (std::size_t q = 0; q < p.size(); q += 4) {
    // A quarter of the way from the star's edge midpoint to the tip's: well inside the quad.
    const float bx = (p[q][0] + p[q + 1][0]) / 2, by = (p[q][1] + p[q + 1][1]) / 2;
    const float tx = (p[q + 2][0] + p[q + 3][0]) / 2, ty = (p[q + 2][1] + p[q + 3][1]) / 2;
    const auto [x, y] = texel(bx + (tx - bx) / 4, by + (ty - by) / 4);
    if (x < 1 || y < 1 || x >= int(kStarfieldSize) - 1 || y >= int(kStarfieldSize) - 1) continue;
    ++seen;
    const auto c = at(x, y);
    EXPECT_GE(c[0], 250) << "streak " << q / 4 << " at " << x << "," << y;
    EXPECT_GE(c[2], c[0]) << "streak " << q / 4;
  }
  EXPECT_GT(seen, 3);
  // The gap: no star comes within 65 px of the centre of the plane.
  const auto [cx, cy] = texel(0, 0);
  const int r = texel(40, 0)[0] - cx;
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x)
      if (x * x + y * y <= r * r) {
        EXPECT_EQ(at(cx + x, cy + y), (std::array<int, 3>{0, 0, 0})) << x << "," << y;
      }
}

}  // namespace
}  // namespace velmora_test
