// The opening fade-in in an application with a fixed step: black for five seconds, then a
// linear fade over two, then nothing painted; the alpha byte's conversion at its edges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "quorvel_time/time.hpp"
#include "velmora/src/overlay/fade_in.hpp"
#include "velmora/tests/effects_app.hpp"

namespace velmora_test {
namespace {

using velmora::overlay::fade_in::FadeInEffect;
using velmora::overlay::fade_in::FadeInPlugin;
using velmora::overlay::fade_in::FadeInController;
using velmora::overlay::fade_in::fade_in_alpha_byte;

TEST(FadeIn, AlphaByteTruncatesAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float alpha;
    int byte;
  } cases[] = {{1.0f, 255}, {0.5f, 127}, {0.003f, 0}, {0.0f, 0}, {-0.5f, 0}, {nan, 0}, {7.0f, 255}};
  for (const auto& c : cases) EXPECT_EQ(fade_in_alpha_byte(c.alpha), c.byte) << c.alpha;
}

TEST(FadeIn, HoldsBlackThenFadesLinearlyAndStops) {
  EffectsApp a(std::chrono::milliseconds(50));
  a.app.add_plugins(FadeInPlugin{});
  std::vector<int> fade;  // painted alpha of each frame after the black
  int black_frames = 0;
  for (int i = 0; i < 200; ++i) {
    a.frame();
    const float t = a.app.world().resource<quorvel_time::Time<>>().elapsed_secs();
    if (a.output().commands.empty()) {
      // Nothing painted: only once the fade is over.
      EXPECT_GT(t, 6.9f) << "frame " << i;
      continue;
    }
    const auto p = a.pixel(EffectsApp::kW / 2, EffectsApp::kH / 2, {1, 1, 1, 1});
    // Black with premultiplied alpha over white: the colour left is 255 - a in every channel.
    const int alpha = 255 - p[0];
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[0], p[2]);
    if (alpha == 255 && fade.empty()) {
      ++black_frames;
      EXPECT_LE(t, 5.06f) << "frame " << i;
    } else {
      fade.push_back(alpha);
    }
  }
  EXPECT_TRUE(a.app.world().resource<FadeInController>().started);
  // Five seconds of black at 20 frames a second, the frame the delay runs out included (and
  // the first update, whose delta is zero).
  EXPECT_GE(black_frames, 100);
  EXPECT_LE(black_frames, 102);
  // Two seconds of fade, the last frame of it (alpha 0) painting nothing.
  ASSERT_EQ(fade.size(), 39u);
  EXPECT_NEAR(fade[19], 127, 1);  // one second in
  for (std::size_t i = 1; i < fade.size(); ++i) EXPECT_NEAR(fade[i - 1] - fade[i], 6.375, 1.0) << i;
  EXPECT_NEAR(fade.front(), 248, 1);
}

TEST(FadeIn, OnlyTheFirstRunningEffectIsPaintedAndBothAreUpdated) {
  EffectsApp a(std::chrono::milliseconds(50));
  a.app.add_plugins(FadeInPlugin{});
  a.frame();
  FadeInEffect second;
  second.delay_timer = quorvel_time::timer::Timer::from_seconds(0.0f, quorvel_time::timer::TimerMode::Once);
  second.delay_timer.tick(quorvel_utils::Duration::from_nanos(1));
  a.app.world().spawn(std::tuple{second});
  a.frames(10);
  std::vector<float> alphas;
  for (std::uint32_t i = 0; i < 64; ++i) {
    const quorvel_ecs::Entity e = quorvel_ecs::Entity::from_raw_parts(i, 1);
    if (!a.app.world().contains_entity(e)) continue;
    if (const FadeInEffect* effect = a.app.world().get<FadeInEffect>(e)) alphas.push_back(effect->alpha);
  }
  ASSERT_EQ(alphas.size(), 2u);
  EXPECT_EQ(alphas[0], 1.0f);
  EXPECT_LT(alphas[1], 1.0f);  // the second one fades at once
  // One layer only, the first effect's black.
  EXPECT_EQ(a.pixel(1, 1, {1, 1, 1, 1})[0], 0);
}

}  // namespace
}  // namespace velmora_test
