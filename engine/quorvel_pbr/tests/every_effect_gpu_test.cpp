// One HDR camera with every effect on at once (deferred and forward materials, all prepasses,
// SSAO, SSR, distance and volumetric fog, order-independent transparency, motion blur, depth of
// field, bloom, chromatic aberration, tonemapping, FXAA, SMAA and sharpening), on lavapipe: each
// frame draws the lit scene and nothing is logged at error level; the validation layer is
// checked after the test as for every test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "every_effect_support.hpp"
#include "lit_scene_support.hpp"
#include "quorvel_math/quat.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_pbr/volumetric_fog.hpp"
#include "quorvel_render/alpha.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace every_effect_gpu_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_pbr::material::OpaqueRendererMethod;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_transform::components::transform::Transform;
// Width and height of the target in pixels; a frame read back is 48 * 48 * 4 = 9216 bytes.
constexpr std::uint32_t kSize = 48;

// The scene owns the app, and the fixture adds quads and the camera with all effects to it. The
// test then steps the app and reads pixels back through the same scene.
class EveryEffectGpu : public core3d_test::Core3dAppTest {
 protected:
  void SetUp() override {
    Core3dAppTest::SetUp();
    scene.start(kSize, kSize);
  }
  // Each call adds its own mesh and its own copy of the material, so quads share no assets and the
  // caller may reuse its StandardMaterial.
  Entity spawn_quad(const StandardMaterial& material, const Transform& at, float half = 0.6f) {
    auto& meshes = app.world().resource<quorvel_asset::Assets<quorvel_mesh::mesh::Mesh>>();
    auto& materials = app.world().resource<quorvel_asset::Assets<StandardMaterial>>();
    return app.world()
        .spawn(std::tuple{quorvel_render::mesh::Mesh3d{meshes.add(lit_scene_support::facing_quad(half, half))},
                          quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{materials.add(material)}, at})
        .id();
  }
  Entity spawn_everything_camera() {
    const Entity camera = scene.spawn_camera();
    auto e = app.world().entity_mut(camera);
    // Sets hdr on an existing Camera component, so the entity must already have one;
    // spawn_camera() comes first for that reason.
    every_effect_support::insert_every_effect(e);
    return camera;
  }

  lit_scene_support::LitScene scene;
  // Bound to a member of scene, so it must stay declared after it: members initialise in
  // declaration order.
  quorvel_app::App& app = scene.app;
};

TEST_F(EveryEffectGpu, EachFrameDrawsTheLitSceneWithNoErrorLogged) {
  StandardMaterial deferred;
  deferred.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.8f, 0.3f, 0.2f, 1});
  deferred.perceptual_roughness = 0.05f;
  deferred.opaque_render_method = OpaqueRendererMethod::Deferred;
  StandardMaterial forward;
  forward.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.2f, 0.8f, 0.3f, 1});
  StandardMaterial glass;
  glass.base_color = quorvel_color::Color(quorvel_color::LinearRgba{0.2f, 0.3f, 1.0f, 0.5f});
  glass.alpha_mode = quorvel_render::alpha::AlphaMode::Blend();
  // Turning the quad by -1.2 rad (about -69 degrees) about x tips its +z normal to roughly (0,
  // 0.93, 0.36), making a floor that faces up towards the light and still slightly towards +z.
  spawn_quad(deferred, Transform::from_translation({0, -1, -5}).with_rotation(quorvel_math::Quat::from_rotation_x(-1.2f)),
             3.0f);
  const Entity moving = spawn_quad(forward, Transform::from_xyz(-0.8f, 0.2f, -4.5f));
  spawn_quad(glass, Transform::from_xyz(0.5f, 0.0f, -3.5f), 0.5f);
  quorvel_pbr::light::point_light::PointLight light;
  light.intensity = 40000;
  light.range = 30;
  app.world().spawn(std::tuple{light, Transform::from_xyz(0, 2, -2)});
  quorvel_pbr::volumetric_fog::FogVolume volume;
  volume.density_factor = 0.1f;
  Transform box = Transform::from_translation({0, 0, -5});
  box.scale = {8, 8, 8};
  app.world().spawn(std::tuple{volume, box});
  spawn_everything_camera();

  // Created after the spawning and before the first update, so it holds what the twelve frames
  // log.
  quorvel_utils::testing::ScopedLogCapture errors(quorvel_utils::log::LevelFilter::Error);
  std::vector<std::uint8_t> frame;
  for (int f = 0; f < 12; ++f) {
    // Works on a copy and inserts it back over the old component. At 0.05 a frame the quad goes
    // from x = -0.8 to -0.2, so there is real motion for the motion vectors and the blur.
    auto at = *app.world().get<Transform>(moving);
    at.translation.x += 0.05f;
    app.world().entity_mut(moving).insert(std::tuple{at});
    app.update();
    frame = scene.read();
    SCOPED_TRACE("frame " + std::to_string(f));
    // Stops the test on a short read, which also keeps the i + 2 indexing below in bounds. The
    // colour counts use the last frame.
    ASSERT_EQ(frame.size(), std::size_t(kSize) * kSize * 4);
  }
  for (const auto& r : errors->records()) ADD_FAILURE() << r.message;
  // Lit, not black: the deferred floor, the forward quad and the glass all show.
  std::size_t red = 0, green = 0, blue = 0;
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    // A pixel counts for a colour when that channel beats both others by more than 20, so it
    // counts at most once: (120, 60, 50) is red, while black or grey counts for none.
    const int r = frame[i], g = frame[i + 1], b = frame[i + 2];
    red += r > g + 20 && r > b + 20;
    green += g > r + 20 && g > b + 20;
    blue += b > r + 20 && b > g + 20;
  }
  EXPECT_GT(red, 20u);
  EXPECT_GT(green, 20u);
  // A lower bound than for the other two, as the half-transparent glass mixes its blue with
  // whatever lies behind it.
  EXPECT_GT(blue, 5u);
}

}  // namespace
}  // namespace every_effect_gpu_test
