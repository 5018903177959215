// The screen flash driven through the panel's flash record in an application with a fixed
// step: a triangle of opacity peaking at half its duration, painted as premultiplied white; one
// flash per arming; the scene camera's clear colour; durations that cannot make a timer.
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "gui/color.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/src/flash_effect.hpp"
#include "velmora/tests/effects_app.hpp"

namespace velmora_test {
namespace {

using velmora::flash::FlashEffect;
using velmora::flash::FlashConfig;
using velmora::flash::FlashPlugin;
using velmora::flash::step_flash;
using velmora::flash::flash_alpha_byte;
using velmora::flash::flash_clear_color;

struct FlashApp {
  EffectsApp a{std::chrono::milliseconds(50)};
  quorvel_ecs::Entity camera;
  FlashApp() {
    a.app.world().insert_resource(velmora::ui::UiConfigs{});
    camera = a.app.world()
                 .spawn(std::tuple{quorvel_render::camera::camera::Camera{},
                                   velmora::scene3d::components::Scene3DCamera{}})
                 .id();
    a.app.add_plugins(FlashPlugin{});
    a.frame();
  }
  FlashConfig& panel() { return a.app.world().resource<velmora::ui::UiConfigs>().flash; }
  // The painted alpha byte of the next frame, -1 when nothing was painted.
  int next() {
    a.frame();
    if (a.output().commands.empty()) return -1;
    const auto p = a.pixel(3, 3);
    // Premultiplied white: colour channels are the sRGB encoding of alpha.
    const gui::Color32 want = gui::Color32::white_alpha(static_cast<std::uint8_t>(p[3]));
    EXPECT_EQ(p[0], want.r);
    EXPECT_EQ(p[1], want.g);
    EXPECT_EQ(p[2], want.b);
    return p[3];
  }
  // The alpha bytes of one flash, from the first painted frame to the last.
  std::vector<int> one_flash() {
    std::vector<int> seen;
    for (int i = 0; i < 60; ++i) {
      const int v = next();
      if (v < 0 && !seen.empty()) break;
      if (v >= 0) seen.push_back(v);
    }
    return seen;
  }
};

TEST(Flash, ATrianglePeaksAtHalfItsDurationAndRunsOncePerArming) {
  FlashApp f;
  EXPECT_EQ(f.next(), -1);
  f.panel().enabled = true;
  const std::vector<int> seen = f.one_flash();
  // 50 ms steps through one second: opacity at 0.05 .. 0.95 s, the peak at 0.5 s.
  ASSERT_EQ(seen.size(), 19u);
  EXPECT_EQ(seen[9], 255);
  EXPECT_EQ(seen[4], 127);   // a quarter in: 0.5
  EXPECT_EQ(seen[14], 127);  // three quarters in
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_LT(seen[i], seen[i + 1]) << i;
    EXPECT_NEAR(seen[i], seen[18 - i], 1) << i;  // rounding of the falling side
  }
  // Still enabled: spent, nothing more.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(f.next(), -1);
  // Off for a frame re-arms it.
  f.panel().enabled = false;
  f.next();
  f.next();
  f.panel().enabled = true;
  EXPECT_EQ(f.one_flash().size(), 19u);
}

TEST(Flash, IntensityScalesThePeakAndTheCameraGetsTheShowsClearColour) {
  FlashApp f;
  f.panel().enabled = true;
  f.panel().intensity = 0.5f;
  const std::vector<int> seen = f.one_flash();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 127);
  const auto* camera = f.a.app.world().get<quorvel_render::camera::camera::Camera>(f.camera);
  ASSERT_NE(camera->clear_color.custom_color(), nullptr);
  const auto want = quorvel_color::color::Srgba{0.1f, 0.05f, 0.05f, 1.0f};
  EXPECT_EQ(*camera->clear_color.custom_color(), quorvel_color::color::Color(want));
}

TEST(Flash, AnAcceleratingFlashStaysUnderItsFallingEnvelope) {
  FlashApp f;
  f.panel().enabled = true;
  f.panel().accelerating = true;
  f.panel().duration = 2.0f;
  const std::vector<int> seen = f.one_flash();
  ASSERT_GE(seen.size(), 10u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const float p = 0.05f * static_cast<float>(i + 1) / 2.0f;
    EXPECT_LE(seen[i], static_cast<int>((1.0f - 0.5f * p) * 255.0f) + 1) << i;
  }
}

TEST(Flash, DurationsThatMakeNoTimerGiveNoVisibleFlash) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float duration : {0.0f, -1.0f, nan, inf, -inf}) {
    FlashEffect e;
    FlashConfig k;
    k.enabled = true;
    k.duration = duration;
    step_flash(e, k, quorvel_utils::Duration::from_nanos(16'000'000));
    EXPECT_EQ(e.current_intensity, 0.0f) << duration;
    EXPECT_FALSE(e.active) << duration;
    EXPECT_TRUE(e.triggered) << duration;
  }
}

TEST(Flash, AlphaByteIsTheClampedIntegerPart) {
  const struct {
    float in;
    int out;
  } cases[] = {{0.5f, 127}, {1.0f, 255}, {2.0f, 255}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(flash_alpha_byte(c.in), c.out) << c.in;
}

// A camera gone before the commands apply: the message names the component itself, since the
// flash is inserted bare and not as a bundle of one.
template <auto System>
void expect_insert_into_gone_camera() {
  quorvel_ecs::World world;
  const quorvel_ecs::Entity camera = world.spawn(velmora::scene3d::components::Scene3DCamera{}).id();
  quorvel_ecs::system::FunctionSystem<System> system;
  system.initialize(world);
  quorvel_ecs::world::SharedWorldView view(world);
  system.refresh_archetype_access(view);
  (void)system.run_on_shared_world(view);
  world.despawn(camera);
  const auto text = quorvel_utils::testing::panic_text([&] { system.apply_deferred_work(world); });
  ASSERT_TRUE(text.has_value());
  const std::string head = "error[B0003]: ";
  const std::string tail = ": Could not insert a bundle (of type `velmora::flash::FlashEffect`) for entity " +
                           camera.debug_format() + " because it doesn't exist in this World. See: " +
                           quorvel_ecs::world::error_page_url("b0003");
  ASSERT_TRUE(text->starts_with(head) && text->ends_with(tail)) << *text;
  const std::string caller = text->substr(head.size(), text->size() - head.size() - tail.size());
  EXPECT_TRUE(std::regex_match(caller, std::regex(R"(.*velmora/src/flash_effect\.cpp:[0-9]+:[0-9]+)"))) << caller;
}

TEST(Flash, InsertIntoAGoneCameraNamesTheEffectBare) {
  expect_insert_into_gone_camera<&velmora::flash::setup_flash_effect>();
  expect_insert_into_gone_camera<&velmora::flash::attach_flash_effect_if_missing>();
}

}  // namespace
}  // namespace velmora_test
