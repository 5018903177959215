// The overlay cameras and sprites: two non-clearing HDR 2D cameras over the whole window, two
// hidden sprites a fifth of the window wide against its right edge, the frame images, and the
// controller attached once.
#include <gtest/gtest.h>

#include "quorvel_render/camera/camera.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/overlay/camera.hpp"
#include "velmora/src/overlay/schedule.hpp"
#include "velmora/src/overlay/sprite.hpp"
#include "velmora/tests/overlay_app.hpp"

namespace velmora_test {
namespace {

namespace ov = velmora::overlay;
using quorvel_render::camera::camera::Camera;
using quorvel_sprite::sprite::Sprite;
using quorvel_transform::components::Transform;

class Overlays : public OverlayApp {
 protected:
  Overlays() {
    ov::schedule::add_overlay_systems(app);
    app.update();
  }
};

TEST_F(Overlays, CamerasDrawOverTheSceneWithoutClearingAndCoverTheWindow) {
  const struct {
    quorvel_ecs::Entity entity;
    std::int64_t order;
  } cams[] = {{only<ov::components::Overlay2DCamera>(), 2}, {only<ov::components::StaticOverlay2DCamera>(), 3}};
  for (const auto& c : cams) {
    const Camera* cam = world().get<Camera>(c.entity);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->order, c.order);
    EXPECT_TRUE(cam->hdr);
    EXPECT_TRUE(cam->clear_color.is_none());
    ASSERT_TRUE(cam->viewport.has_value());
    EXPECT_EQ(cam->viewport->physical_position, (quorvel_math::UVec2{0, 0}));
    EXPECT_EQ(cam->viewport->physical_size, (quorvel_math::UVec2{1280, 720}));
  }
  // The viewports follow physical pixels: at scale 2 they cover the whole 2560 x 1440.
  win().resolution.set_physical_size(2560, 1440);
  win().resolution.set_base_scale_factor(2.0f);
  app.update();
  EXPECT_EQ(world().get<Camera>(cams[0].entity)->viewport->physical_size, (quorvel_math::UVec2{2560, 1440}));
}

TEST_F(Overlays, SpritesStartHiddenOnTheirFramesAndTheControllerIsAttachedOnce) {
  const auto overlay = only<ov::components::OverlaySprite>();
  const auto back = only<ov::components::StaticOverlaySprite>();
  const auto& frames = world().resource<ov::resources::OverlayAnimation>().frames;
  ASSERT_EQ(frames.size(), 10u);
  for (int n = 0; n < 10; ++n) {
    const quorvel_asset::AssetPath* path = frames[n].path();
    ASSERT_NE(path, nullptr);
    std::string text;
    path->display(text);
    EXPECT_EQ(text, "overlay/frame_" + std::to_string(n) + ".png");
  }
  EXPECT_EQ(world().get<Sprite>(overlay)->image, frames[0]);
  for (auto e : {overlay, back}) EXPECT_EQ(world().get<Sprite>(e)->color.to_linear().alpha, 0.0f);
  EXPECT_EQ(world().get<Transform>(overlay)->translation.z, 0.0f);
  EXPECT_EQ(world().get<Transform>(back)->translation.z, 1.0f);
  EXPECT_NE(world().get<ov::components::SnapshotOverlayController>(overlay), nullptr);
  EXPECT_TRUE(world().resource<ov::components::OverlayControllerSetup>().done);
  // A controller changed by its driver is left alone afterwards.
  world().get_mut<ov::components::SnapshotOverlayController>(overlay)->frame_step = 7;
  app.update();
  EXPECT_EQ(world().get<ov::components::SnapshotOverlayController>(overlay)->frame_step, 7u);
}

TEST_F(Overlays, SpritesTakeAFifthOfTheWidthNeverTallerThanTheWindowAgainstTheRightEdge) {
  const struct {
    std::uint32_t pw, ph;
    float scale;
    float w, h, x;
  } cases[] = {
      {1280, 720, 1.0f, 256.0f, 423.68f, 472.0f},
      {1280, 300, 1.0f, 181.27f, 300.0f, 509.37f},
      {2560, 1440, 2.0f, 256.0f, 423.68f, 472.0f},
  };
  const auto overlay = only<ov::components::OverlaySprite>();
  const auto back = only<ov::components::StaticOverlaySprite>();
  for (const auto& c : cases) {
    win().resolution.set_physical_size(c.pw, c.ph);
    win().resolution.set_base_scale_factor(c.scale);
    app.update();
    for (auto e : {overlay, back}) {
      const Sprite& s = *world().get<Sprite>(e);
      ASSERT_TRUE(s.custom_size.has_value());
      EXPECT_NEAR(s.custom_size->x, c.w, 0.01f) << c.ph;
      EXPECT_NEAR(s.custom_size->y, c.h, 0.01f) << c.ph;
    }
    EXPECT_NEAR(world().get<Transform>(back)->translation.x, c.x, 0.01f);
    EXPECT_EQ(world().get<Transform>(back)->translation.y, 0.0f);
    // No shake: the overlay sprite sits where the static one does.
    EXPECT_NEAR(world().get<Transform>(overlay)->translation.x, c.x, 0.01f);
    EXPECT_EQ(world().get<Transform>(overlay)->translation.y, 0.0f);
  }
  // The shake rides on top of the overlay sprite's place.
  quorvel_ecs::system::function_system::FunctionSystem<&ov::sprite::update_overlay_sprite_size> size;
  size.initialize(world());
  world().get_mut<ov::components::ShakeEffect>(overlay)->offset_x = 3.0f;
  world().get_mut<ov::components::ShakeEffect>(overlay)->offset_y = -2.0f;
  size.run(world());
  EXPECT_NEAR(world().get<Transform>(overlay)->translation.x, 472.0f + 3.0f, 0.01f);
  EXPECT_EQ(world().get<Transform>(overlay)->translation.y, -2.0f);
  // A new ratio resizes the sprites, never the viewports; a ratio that is no ratio falls back.
  world().resource<ov::resources::AspectRatioConfig>() = {1.0f, 1.0f};
  app.update();
  EXPECT_NEAR(world().get<Sprite>(back)->custom_size->x, 256.0f, 0.01f);
  EXPECT_NEAR(world().get<Sprite>(back)->custom_size->y, 256.0f, 0.01f);
  world().resource<ov::resources::AspectRatioConfig>() = {400.0f, 0.0f};
  app.update();
  EXPECT_NEAR(world().get<Sprite>(back)->custom_size->y, 423.68f, 0.01f);
}

}  // namespace
}  // namespace velmora_test
