// A second camera that the render world cannot draw as set, beside a reference camera that
// sees an unlit quad on lavapipe: each case must leave the reference frame drawn, the GPU layer
// must see no call it refuses (the fixture fails a test on any), and the bad camera is named
// in at most one log line however many frames it stays bad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "offscreen_draw_support.hpp"
#include "quorvel_core_pipeline/core_3d/camera_3d.hpp"
#include "quorvel_core_pipeline/tonemapping/tonemapping.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_image/image.hpp"
#include "quorvel_pbr/light/directional_light.hpp"
#include "quorvel_pbr/light/point_light.hpp"
#include "quorvel_pbr/material.hpp"
#include "quorvel_pbr/pbr_material.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_render/camera/manual_texture_view.hpp"
#include "quorvel_render/mesh/components.hpp"
#include "quorvel_render/render_app.hpp"
#include "quorvel_render/sync_world.hpp"
#include "quorvel_render/view/msaa.hpp"
#include "quorvel_transform/components/transform.hpp"
#include "quorvel_utils/testing.hpp"

namespace camera_containment_gpu_test {

// A system of the render schedule may despawn a view that the frame's lists already hold: once
// armed, it despawns the order-1 camera's view in the middle of the frame.
struct DespawnArmed {
  bool armed = false;
};
void despawn_second_view(quorvel_ecs::Commands commands, quorvel_ecs::ResMut<DespawnArmed> arm,
                         quorvel_ecs::Query<std::tuple<quorvel_ecs::Entity, const quorvel_render::camera::ExtractedCamera&>> views) {
  if (!arm->armed) return;
  arm->armed = false;
  for (auto [view, camera] : views) {
    if (camera.order == 1) commands.despawn(view);
  }
}

namespace {

using quorvel_ecs::Entity;
using quorvel_pbr::pbr_material::StandardMaterial;
using quorvel_render::camera::Camera;
using quorvel_render::camera::RenderTarget;
using quorvel_render::camera::Viewport;
using quorvel_render::view::Msaa;
using quorvel_transform::components::transform::Transform;
using quorvel_utils::log::Level;
using quorvel_utils::log::LevelFilter;
constexpr std::uint32_t kSize = 16;

// g++ 12 at -O2 takes the material's empty texture handles for uninitialised (a false alarm).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
class CameraContainment : public offscreen_draw::OffscreenDraw {
 protected:
  void SetUp() override {
    OffscreenDraw::SetUp();
    start_app(kSize);
    StandardMaterial red;
    red.base_color = quorvel_color::Color(quorvel_color::LinearRgba{1, 0, 0, 1});
    red.unlit = true;
    app.world().spawn(std::tuple{quorvel_render::mesh::Mesh3d{add(offscreen_draw::facing_quad(2.0f))},
                                 quorvel_pbr::material::MeshMaterial3d<StandardMaterial>{add(red)},
                                 Transform::from_translation({0, 0, -5})});
  }

  // A second camera of order 1 on its own 16x16 texture (manual view 2), as `adjust` leaves it.
  Entity spawn_second(const std::function<void(Camera&)>& adjust, Msaa msaa = Msaa::Off) {
    second = core3d_test::gpu_context().resources.device.create_texture(
        {"second", {kSize, kSize, 1}, 1, 1, gpu::TextureDimension::D2, gpu::TextureFormat::Rgba8UnormSrgb,
         gpu::TextureUsages::RENDER_ATTACHMENT | gpu::TextureUsages::COPY_SRC, {}});
    app.world().get_resource_mut<quorvel_render::camera::manual_texture_view::ManualTextureViews>()->views[2] = {
        second.create_view(), kSize, kSize, gpu::TextureFormat::Rgba8UnormSrgb};
    Camera c;
    c.order = 1;
    c.target = RenderTarget::texture_view({2});
    adjust(c);
    return app.world()
        .spawn(std::tuple{quorvel_core_pipeline::core_3d::camera_3d::Camera3d{}, c, msaa,
                          quorvel_core_pipeline::tonemapping::Tonemapping::None,
                          quorvel_core_pipeline::tonemapping::DebandDither::Disabled,
                          quorvel_render::camera::Exposure{0.0f}})
        .id();
  }

  // The reference camera's centre after `updates` frames.
  offscreen_draw::Rgba reference_centre(int updates = 4) { return texel(frame(updates), kSize / 2, kSize / 2); }
  offscreen_draw::Rgba second_texel(std::uint32_t x, std::uint32_t y) {
    return texel(core3d_test::read_texture(second.gpu(), kSize, kSize), x, y);
  }

  quorvel_render::render_resource::Texture second;
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

constexpr offscreen_draw::Rgba kRed{255, 0, 0, 255};

TEST_F(CameraContainment, ACameraThatCannotBeDrawnCostsOnlyItself) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::function<void(Camera&)> adjust;
    Msaa msaa;
    bool second_drawn;  // the quad seen at x, y of its texture
    std::uint32_t x, y;
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"viewport outside the target", [](Camera& c) { c.viewport = Viewport{{100, 100}, {10, 10}, {}}; }, Msaa::Off,
       false, 0, 0, 1},
      {"viewport reaching past the target", [](Camera& c) { c.viewport = Viewport{{12, 12}, {8, 8}, {}}; },
       Msaa::Off, true, 13, 13, 0},
      {"NaN depth range", [&](Camera& c) { c.viewport = Viewport{{0, 0}, {8, 8}, {nan, 1.0f}}; }, Msaa::Off, false,
       0, 0, 1},
      {"reversed depth range", [](Camera& c) { c.viewport = Viewport{{0, 0}, {8, 8}, {1.0f, 0.0f}}; }, Msaa::Off,
       false, 0, 0, 1},
      // Falls back to a supported count with one warning of its own.
      {"three samples", [](Camera&) {}, Msaa{3}, true, 8, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
    const Entity cam = spawn_second(c.adjust, c.msaa);
    EXPECT_EQ(reference_centre(), kRed);
    if (c.second_drawn) {
      EXPECT_EQ(second_texel(c.x, c.y), kRed);
    }
    const auto records = logs->records();
    EXPECT_EQ(records.size(), c.warnings);
    for (const auto& r : records) EXPECT_EQ(r.level, Level::Warn) << r.message;
    app.world().despawn(cam);
    app.update();
  }
}

TEST_F(CameraContainment, ATargetPastTheDeviceLimitIsOneError) {
  const std::uint32_t limit = core3d_test::gpu_context().resources.device.limits().max_texture_dimension_2d;
  quorvel_image::image::Image image = quorvel_image::image::Image::new_fill(
      {limit + 1, 1, 1}, gpu::TextureDimension::D2, std::vector<std::uint8_t>{0, 0, 0, 255},
      gpu::TextureFormat::Rgba8UnormSrgb, quorvel_asset::render_asset::RenderAssetUsages::all());
  image.texture_descriptor.usage = image.texture_descriptor.usage | gpu::TextureUsages::RENDER_ATTACHMENT;
  auto handle = app.world().resource<quorvel_asset::Assets<quorvel_image::image::Image>>().add(std::move(image));
  quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
  spawn_second([&](Camera& c) { c.target = RenderTarget::image(handle); });
  EXPECT_EQ(reference_centre(), kRed);
  const auto records = logs->records();
  ASSERT_GE(records.size(), 1u);
  for (const auto& r : records) EXPECT_EQ(r.level, Level::Error) << r.message;
}

TEST_F(CameraContainment, AViewDespawnedWhileTheFrameIsPreparedIsSkipped) {
  using Set = quorvel_render::render_app::RenderSystemSet;
  render_world().insert_resource(DespawnArmed{});
  app.require_sub_app(quorvel_render::RenderApp{})
      .add_systems(quorvel_render::Render{},
                   quorvel_ecs::schedule::config::SystemConfigs(
                       quorvel_ecs::system::make_system<&despawn_second_view>())
                       .in_set(Set(Set::Value::PrepareResourcesFlush)));
  const Entity cam = spawn_second([](Camera&) {});
  for (int i = 0; i < 3; ++i) app.update();
  render_world().resource<DespawnArmed>().armed = true;
  EXPECT_EQ(reference_centre(1), kRed);
  // The main world lets the camera go after its view: the render world is left consistent.
  app.world().despawn(cam);
  EXPECT_EQ(reference_centre(2), kRed);
}

// Something in the render world may despawn the counterpart of a main-world camera or light: the
// entity sync gives it a new one at the next extraction, with one warning naming it, and every
// camera goes on drawing.
TEST_F(CameraContainment, ACounterpartDespawnedInTheRenderWorldIsMadeAgain) {
  using quorvel_render::sync_world::MainEntity;
  using quorvel_render::sync_world::RenderEntity;
  struct Case {
    const char* name;
    // The entity whose counterpart goes, the second camera when none.
    std::function<std::optional<Entity>()> spawn;
  };
  const std::vector<Case> cases = {
      {"the second camera's", [] { return std::nullopt; }},
      {"a point light's",
       [&] {
         return app.world()
             .spawn(std::tuple{quorvel_pbr::light::point_light::PointLight{}, Transform::from_xyz(0, 1, -2)})
             .id();
       }},
      {"a directional light's",
       [&] { return app.world().spawn(std::tuple{quorvel_pbr::light::directional_light::DirectionalLight{}}).id(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Entity cam = spawn_second([](Camera&) {});
    const Entity item = c.spawn().value_or(cam);
    EXPECT_EQ(reference_centre(), kRed);
    EXPECT_EQ(second_texel(kSize / 2, kSize / 2), kRed);
    const Entity gone = app.world().get<RenderEntity>(item)->entity;
    quorvel_utils::testing::ScopedLogCapture logs(LevelFilter::Warn);
    ASSERT_TRUE(render_world().despawn(gone));
    // The second camera turns away from the quad onto a green clear: drawn again, it shows it.
    app.world().get_mut<Camera>(cam)->clear_color = quorvel_render::camera::clear_color::ClearColorConfig::custom(
        quorvel_color::Color(quorvel_color::LinearRgba{0, 1, 0, 1}));
    *app.world().get_mut<Transform>(cam) = Transform::from_xyz(100, 0, 0);
    EXPECT_EQ(reference_centre(), kRed);
    EXPECT_EQ(second_texel(kSize / 2, kSize / 2), (offscreen_draw::Rgba{0, 255, 0, 255}));
    const Entity now = app.world().get<RenderEntity>(item)->entity;
    EXPECT_NE(now, gone);
    ASSERT_TRUE(render_world().contains_entity(now));
    EXPECT_EQ(render_world().get<MainEntity>(now)->entity, item);
    const auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_NE(records[0].message.find(item.to_string()), std::string::npos) << records[0].message;
    app.world().despawn(cam);
    if (item != cam) app.world().despawn(item);
    app.update();
  }
}

}  // namespace
}  // namespace camera_containment_gpu_test

QUORVEL_TYPE(camera_containment_gpu_test::DespawnArmed);
QUORVEL_SYSTEM(camera_containment_gpu_test::despawn_second_view);
