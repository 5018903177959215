/*
 * Checks how a list of timestamped snapshots becomes one transform, or one astronaut, tunnel or
 * nova configuration, at a chosen time. Each test builds its list with `at`, edits the
 * configurations stored in the snapshots and hands list and time to the interpolation functions.
 * Expected values are worked out by hand from f, the fraction of the segment already passed, after
 * easing where a snapshot asks for it. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::animation_tool;

// Sets only these three fields; the configurations keep their defaults, and several expectations
// below depend on those defaults.
AnimationSnapshot at(float timestamp, Vec3 position, Vec3 rotation = {}) {
  AnimationSnapshot s;
  s.timestamp = timestamp;
  s.position = position;
  s.rotation = rotation;
  return s;
}

TEST(Interpolation, ModelTransformWithEachEasing) {
  struct Case {
    const char* what;
    bool ease_left, ease_right, disable_tween;
    float k_left, k_right, t;
    float x;  // position.x, from 0 at t = 0 to 10 at t = 2
  };
  // The eased value is 1 - (1 - f)^k, with k blended between the two strengths. For 1 and 5 at f =
  // 0.5, k is 3 and 1 - 0.125 = 0.875, hence 8.75. In the next row, a strength of 0.2 taken as it
  // stands would give k = 0.6 and about 3.4 instead of 5. Easing on either end is enough to ease
  // the segment.
  const Case cases[] = {
      {"linear, at the first snapshot", false, false, false, 3, 3, 0.0f, 0.0f},
      {"linear, between", false, false, false, 3, 3, 0.5f, 2.5f},
      {"ease on the right, strengths 1 and 5 at f = 0.5: k = 3", false, true, false, 1, 5, 1.0f, 8.75f},
      {"ease on the left, strength below 1 counts as 1", true, false, false, 0.2f, 1, 1.0f, 5.0f},
      {"no tween keeps the left value", false, false, true, 3, 3, 1.5f, 0.0f},
      {"at the last timestamp: the last snapshot", true, true, false, 3, 3, 2.0f, 10.0f},
      {"past the end: the last snapshot", false, false, false, 3, 3, 7.0f, 10.0f},
      {"before the first: the last snapshot", false, false, false, 3, 3, -1.0f, 10.0f},
  };
  for (const Case& c : cases) {
    std::vector<AnimationSnapshot> s = {at(0, {0, 0, 0}), at(2, {10, 0, 0})};
    s[0].astronaut_config.ease_out = c.ease_left;
    s[1].astronaut_config.ease_out = c.ease_right;
    s[0].astronaut_config.ease_strength = c.k_left;
    s[1].astronaut_config.ease_strength = c.k_right;
    s[0].astronaut_config.disable_tween = c.disable_tween;
    auto m = interpolate_model_transform(s, c.t);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(m->position.x, c.x, 1e-5) << c.what;
  }
  // An empty list has no value to give, while a single snapshot answers for any time, here 0
  // although its timestamp is 5.
  EXPECT_FALSE(interpolate_model_transform({}, 1.0f).has_value());
  const std::vector<AnimationSnapshot> one = {at(5, {1, 2, 3})};
  EXPECT_EQ(interpolate_model_transform(one, 0.0f)->position, (Vec3{1, 2, 3}));
}

TEST(Interpolation, NearlyEqualRotationsKeepTheLeftValue) {
  // The comparison is exact, so even the small blended value of 0.01 would fail; the pair further
  // apart must still reach its midpoint.
  const std::vector<AnimationSnapshot> close = {at(0, {}, {0, 0, 0}), at(1, {}, {0.02f, 0.02f, 0.0f})};
  EXPECT_EQ(interpolate_model_transform(close, 0.5f)->rotation, (Vec3{0, 0, 0}));
  const std::vector<AnimationSnapshot> apart = {at(0, {}, {0, 0, 0}), at(1, {}, {0, 90, 0})};
  EXPECT_NEAR(interpolate_model_transform(apart, 0.5f)->rotation.y, 45.0f, 1e-4);
}

TEST(Interpolation, FloatingMotion) {
  // Amplitude 1 without a window: the offset is sin(phase) on the chosen axis.
  auto floating = [](float t, float freq) {
    // The base position is zero, so the interpolated position is the floating offset alone.
    AnimationSnapshot s = at(t, {});
    s.astronaut_config.floating = true;
    s.astronaut_config.floating_amplitude = 1.0f;
    s.astronaut_config.floating_frequency = freq;
    s.astronaut_config.floating_window = 0.0f;
    return s;
  };
  // Phase at t = 3 over snapshots at 0, 2, 4 s of 1, 1, 2 Hz: 4 pi + 2.5 pi.
  std::vector<AnimationSnapshot> three = {floating(0, 1), floating(2, 1), floating(4, 2)};
  // Phase adds up the frequency over time, segment by segment. The first gives 2 s at 1 Hz, or 2
  // turns. In the second the frequency climbs from 1 to 1.5 Hz by t = 3, an average of 1.25 over 1
  // s. That makes 3.25 turns, or 6.5 pi; multiplying the current frequency by t would give a
  // different phase.
  const float phase = 6.5f * 3.14159265f;
  EXPECT_NEAR(interpolate_model_transform(three, 3.0f)->position.y, std::sin(phase), 1e-4);
  // The first snapshot's phase offset still counts at t = 3, which lies in the second segment.
  three[0].astronaut_config.floating_phase = 0.5f;
  EXPECT_NEAR(interpolate_model_transform(three, 3.0f)->position.y, std::sin(phase + 0.5f), 1e-4);

  struct Case {
    const char* what;
    float amplitude, frequency, window;
    int axis;
    float t;
    Vec3 expected;
  };
  // One segment 0 to 1 s; both ends float with the same values.
  const float w = 0.5f;  // the clamped window of 0.8
  // Smoothstep up over the first `win` of the segment and down over the last. At f = 0.2 with a
  // window of 0.5 the rise is 0.352 and the fall has not begun; an unclamped 0.8 would give about
  // 0.156.
  const auto envelope = [](float f, float win) {
    const auto s = [](float x) { return x * x * (3 - 2 * x); };
    return s(std::clamp(f / win, 0.0f, 1.0f)) * (1 - s(std::clamp((f - (1 - win)) / win, 0.0f, 1.0f)));
  };
  // Axis 0 is X, 1 is Y and 2 is Z; the row with axis 7 shows an out-of-range number falling back
  // to Y.
  const Case cases[] = {
      {"amplitude 0 counts as 0.5, on X", 0.0f, 1.0f, 0.0f, 0, 0.125f, {0.5f * std::sin(6.2831855f * 0.125f), 0, 0}},
      {"frequency 0 counts as 0.3 Hz, on Z", 1.0f, 0.0f, 0.0f, 2, 0.5f, {0, 0, std::sin(1.8849558f * 0.5f)}},
      {"window 0.8 is clamped to 0.5",
       1.0f,
       1.0f,
       0.8f,
       7,
       0.2f,
       {0, std::sin(6.2831855f * 0.2f) * envelope(0.2f, w), 0}},
      {"at the last snapshot nothing floats", 1.0f, 1.0f, 0.0f, 1, 1.0f, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<AnimationSnapshot> s = {floating(0, c.frequency), floating(1, c.frequency)};
    for (auto& snap : s) {
      snap.astronaut_config.floating_amplitude = c.amplitude;
      snap.astronaut_config.floating_window = c.window;
      snap.astronaut_config.floating_axis = c.axis;
    }
    const Vec3 p = interpolate_model_transform(s, c.t)->position;
    EXPECT_NEAR(p.x, c.expected.x, 1e-4) << c.what;
    EXPECT_NEAR(p.y, c.expected.y, 1e-4) << c.what;
    EXPECT_NEAR(p.z, c.expected.z, 1e-4) << c.what;
  }

  // A floating snapshot followed by one that does not: the stored 0 amplitude is used, so
  // the motion falls to nothing at the end of the segment.
  std::vector<AnimationSnapshot> fading = {floating(0, 1), at(1, {})};
  // The right end does not float, so its 0 is not replaced by 0.5 as in the table above. At f =
  // 0.25 the amplitude is 0.75; with the replacement it would be 0.875.
  fading[1].astronaut_config.floating_amplitude = 0.0f;
  const float f = 0.25f;
  EXPECT_NEAR(interpolate_model_transform(fading, f)->position.y,
              (1.0f - f) * std::sin(1.0f * (6.2831855f * f + (6.2831855f * 1.0f - 6.2831855f) * f * f / 2.0f)), 1e-4);
}

TEST(Interpolation, ConfigurationsBlendOrTakeTheLeftValue) {
  std::vector<AnimationSnapshot> s = {at(0, {}), at(2, {})};
  s[0].astronaut_config.scale = 1.0f;
  s[1].astronaut_config.scale = 3.0f;
  s[0].astronaut_config.floating_axis = 0;
  s[1].astronaut_config.floating_axis = 2;
  // Set on the right only: it eases the segment, yet the blended configuration must report the
  // left snapshot's false.
  s[1].astronaut_config.ease_out = true;
  s[1].astronaut_config.ease_strength = 1.0f;
  s[0].astronaut_config.ease_strength = 1.0f;
  s[0].tunnel_config.scale = {1, 1, 1};
  s[1].tunnel_config.scale = {3, 3, 3};
  s[0].tunnel_config.selected_texture_index = 1;
  s[1].tunnel_config.selected_texture_index = 2;
  s[1].tunnel_config.tunnel_material_base_color = {0, 0, 0, 0};
  NovaSnapshotConfig right;
  right.star_count = 900;
  right.nova_size = 40.0f;
  right.enabled = true;
  s[1].nova_config = right;  // the left snapshot has none: it counts as the defaults

  const AstronautConfig a = interpolate_astronaut_config(s, 1.0f);
  EXPECT_FLOAT_EQ(a.scale, 1.0f + 2.0f * 0.5f);  // eased with k = 1: e = f
  EXPECT_EQ(a.floating_axis, 0);
  EXPECT_FALSE(a.ease_out);
  EXPECT_FLOAT_EQ(a.ease_strength, 1.0f);

  const TunnelSnapshotConfig t = interpolate_tunnel_config(s, 1.0f);
  EXPECT_EQ(t.scale, (Vec3{2, 2, 2}));
  EXPECT_EQ(t.selected_texture_index, 1u);
  // Halfway to the right snapshot's 0, so the left default for this channel counts as 1.
  EXPECT_FLOAT_EQ(t.tunnel_material_base_color[0], 0.5f);

  const NovaSnapshotConfig n = interpolate_nova_config(s, 1.0f);
  // Size and star count blend from the defaults: 20 to 40 gives 30, and 100 to 900 gives 500. The
  // flag is not blended and stays at the left default, false.
  EXPECT_FLOAT_EQ(n.nova_size, 30.0f);
  EXPECT_EQ(n.star_count, 500u);
  EXPECT_FALSE(n.enabled);
  // Past the last timestamp the right configuration is returned whole, its flag included.
  EXPECT_EQ(interpolate_nova_config(s, 5.0f), right);
  EXPECT_EQ(interpolate_nova_config({}, 0.0f), NovaSnapshotConfig::record_default());
  EXPECT_EQ(interpolate_tunnel_config({}, 0.0f), TunnelSnapshotConfig::record_default());
  EXPECT_EQ(interpolate_astronaut_config({}, 0.0f), AstronautConfig{});
}

}  // namespace
}  // namespace velmora_test
