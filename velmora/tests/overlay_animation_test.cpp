// Each snapshot's frame sequence on the overlay sprite at a fixed step: frames forward and
// backward, out-of-range positions, passes counted or looped, visibility, the overlay sound's
// names, a backwards jump of the tool time, the shake's easing, and frame times from a file
// that make no timer.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "quorvel_audio/audio.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "velmora/src/overlay/animation.hpp"
#include "velmora/src/overlay/schedule.hpp"
#include "velmora/tests/overlay_app.hpp"

namespace velmora_test {
namespace {

namespace ov = velmora::overlay;
using velmora::scene3d::AnimationSnapshot;
using velmora::scene3d::OverlayConfig;
using velmora::scene3d::OverlayDirection;
using quorvel_sprite::sprite::Sprite;

OverlayConfig sequence(std::uint64_t start, std::uint64_t end, OverlayDirection dir) {
  OverlayConfig c;
  c.enabled = true;
  c.start_frame = start;
  c.end_frame = end;
  c.duration_per_frame = 0.1f;
  c.direction = dir;
  return c;
}

class OverlaySequenceTest : public OverlayApp {
 protected:
  quorvel_ecs::Entity overlay, back;
  OverlaySequenceTest() {
    ov::schedule::add_overlay_systems(app);
    app.update();
    overlay = only<ov::components::OverlaySprite>();
    back = only<ov::components::StaticOverlaySprite>();
  }
  velmora::scene3d::resources::AnimationTool& tool() {
    return world().resource<velmora::scene3d::resources::AnimationTool>();
  }
  void snapshots(std::vector<OverlayConfig> configs, float length = 10.0f) {
    tool().animation.snapshots.clear();
    for (std::size_t i = 0; i < configs.size(); ++i) {
      AnimationSnapshot s;
      s.timestamp = static_cast<float>(i) * length;
      s.overlay_config = configs[i];
      tool().animation.snapshots.push_back(s);
    }
    tool().animation.total_duration = static_cast<float>(configs.size()) * length;
    tool().is_playing = true;
  }
  // Plays for `frames` steps of 50 ms, advancing the tool's time with the clock.
  void play(int frames) {
    for (int i = 0; i < frames; ++i) {
      app.update();
      tool().current_time += 0.05f;
      tool().scrub_time = tool().current_time;
    }
  }
  // The frame number the overlay sprite shows, -1 for none of the ten.
  int shown() {
    const auto& frames = world().resource<ov::resources::OverlayAnimation>().frames;
    for (std::size_t n = 0; n < frames.size(); ++n) {
      if (world().get<Sprite>(overlay)->image == frames[n]) return static_cast<int>(n);
    }
    return -1;
  }
  // The frames shown over `frames` steps, each run of one frame once.
  std::vector<int> frames_shown_over(int frames) {
    std::vector<int> seen;
    for (int i = 0; i < frames; ++i) {
      play(1);
      if (seen.empty() ? shown() != 0 : shown() != seen.back()) seen.push_back(shown());
    }
    return seen;
  }
  float alpha(quorvel_ecs::Entity e) { return world().get<Sprite>(e)->color.to_linear().alpha; }
  ov::components::SnapshotOverlayController& controller() {
    return *world().get_mut<ov::components::SnapshotOverlayController>(overlay);
  }
};

TEST_F(OverlaySequenceTest, FramesStepForwardBackwardAndStopAtTheLoadedOnes) {
  const struct {
    std::uint64_t start, end;
    OverlayDirection dir;
    std::vector<int> frames;
  } cases[] = {
      {2, 5, OverlayDirection::Forward, {2, 3, 4, 5}},
      {5, 2, OverlayDirection::Backward, {5, 4, 3, 2}},
      {2, 5, OverlayDirection::Backward, {2, 1, 0}},  // stops at 0, never wraps
      {8, 12, OverlayDirection::Forward, {8, 9}},     // 10 to 12 are not loaded: 9 stays
      // A span as wide as the frame numbers go neither wraps to an empty pass nor overflows.
      {0, UINT64_MAX, OverlayDirection::Forward, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {UINT64_MAX, 0, OverlayDirection::Backward, {}},
  };
  for (const auto& c : cases) {
    world().get_mut<Sprite>(overlay)->image = world().resource<ov::resources::OverlayAnimation>().frames[0];
    tool().current_time = 0.0f;
    controller() = ov::components::SnapshotOverlayController{};
    snapshots({sequence(c.start, c.end, c.dir)});
    EXPECT_EQ(frames_shown_over(30), c.frames) << c.start << ".." << c.end;
    EXPECT_EQ(alpha(overlay), 1.0f);
    EXPECT_EQ(alpha(back), 1.0f);
  }
}

TEST_F(OverlaySequenceTest, PassesAreCountedThenHeldOrLooped) {
  OverlayConfig counted = sequence(2, 5, OverlayDirection::Forward);
  counted.play_times_enabled = true;
  counted.play_times = 3;
  counted.loop_sequence = true;  // counting wins
  snapshots({counted});
  EXPECT_EQ(frames_shown_over(80), (std::vector<int>{2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5}));
  // Held on the last frame, the count goes on once per frame period.
  EXPECT_GT(controller().repetitions, 3u);

  OverlayConfig looped = sequence(2, 3, OverlayDirection::Forward);
  looped.loop_sequence = true;
  tool().current_time = 0.0f;
  controller() = ov::components::SnapshotOverlayController{};
  world().get_mut<Sprite>(overlay)->image = world().resource<ov::resources::OverlayAnimation>().frames[0];
  snapshots({looped});
  EXPECT_EQ(frames_shown_over(14), (std::vector<int>{2, 3, 2, 3, 2, 3}));
}

TEST_F(OverlaySequenceTest, VisibilityFollowsTheActiveSnapshotAndTheGlobalToggle) {
  OverlayConfig off;
  snapshots({sequence(0, 1, OverlayDirection::Forward), off});
  play(2);
  EXPECT_EQ(alpha(overlay), 1.0f);
  EXPECT_EQ(alpha(back), 1.0f);
  tool().current_time = 10.5f;  // the second snapshot: overlay off
  play(2);
  EXPECT_EQ(alpha(overlay), 0.0f);
  EXPECT_EQ(alpha(back), 0.0f);
  EXPECT_FALSE(controller().current_snapshot.has_value());
  world().resource<ov::resources::GlobalOverlayToggle>().enabled = true;
  play(1);
  EXPECT_EQ(alpha(overlay), 1.0f);
  EXPECT_EQ(alpha(back), 1.0f);
  tool().animation.snapshots.clear();
  play(1);
  EXPECT_EQ(alpha(overlay), 1.0f);
  EXPECT_EQ(alpha(back), 1.0f);
  world().resource<ov::resources::GlobalOverlayToggle>().enabled = false;
  play(1);
  EXPECT_EQ(alpha(overlay), 0.0f);
  EXPECT_EQ(alpha(back), 0.0f);
}

TEST_F(OverlaySequenceTest, SoundNamesAreCheckedAndABackwardsJumpRestartsTheSound) {
  const struct {
    const char* file;
    const char* path;  // nullptr: refused
  } cases[] = {{"a.ogg", "audio/a.ogg"}, {"a.OGG", nullptr}, {"", nullptr}, {"../../etc/x.ogg", nullptr}};
  for (const auto& c : cases) {
    OverlayConfig o = sequence(0, 1, OverlayDirection::Forward);
    o.audio_file = c.file;
    tool().current_time = 0.0f;
    controller() = ov::components::SnapshotOverlayController{};
    snapshots({o});
    play(2);
    const auto& entity = controller().audio_entity;
    if (!c.path) {
      EXPECT_FALSE(entity.has_value()) << c.file;
      continue;
    }
    ASSERT_TRUE(entity.has_value()) << c.file;
    const auto* player = world().get<quorvel_audio::audio::AudioPlayer<>>(*entity);
    ASSERT_NE(player, nullptr);
    std::string text;
    player->handle.path()->display(text);
    EXPECT_EQ(text, c.path);
    // The tool's time going back within the snapshot restarts the pass and the sound.
    const quorvel_ecs::Entity first = *entity;
    play(6);
    EXPECT_GT(controller().frame_step, 0u);
    tool().current_time = 0.0f;
    play(1);
    ASSERT_TRUE(controller().audio_entity.has_value());
    EXPECT_NE(*controller().audio_entity, first);
    EXPECT_FALSE(world().contains_entity(first));
  }
}

TEST_F(OverlaySequenceTest, TheShakeEasesTowardsItsTargetAndJittersWithinTwiceItsIntensity) {
  OverlayConfig shaking = sequence(0, 1, OverlayDirection::Forward);
  shaking.shake_intensity = 3.0f;
  OverlayConfig off;
  snapshots({shaking, off});
  play(1);
  auto shake = [&] { return *world().get<ov::components::ShakeEffect>(overlay); };
  play(10);  // 0.5 s at 2 per second
  EXPECT_NEAR(shake().current_intensity, 1.0f, 0.11f);
  play(40);
  EXPECT_NEAR(shake().current_intensity, 3.0f, 0.011f);
  for (int i = 0; i < 20; ++i) {
    play(1);
    EXPECT_LE(std::abs(shake().offset_x), 6.0f);
    EXPECT_LE(std::abs(shake().offset_y), 6.0f);
  }
  tool().current_time = 10.0f;
  play(29);  // 1.45 s: not yet down
  EXPECT_GT(shake().current_intensity, 0.0f);
  play(3);
  // Down to the target, or left within 0.01 of it with a jitter to match.
  EXPECT_LT(shake().current_intensity, 0.011f);
  EXPECT_LE(std::abs(shake().offset_x), 2.0f * shake().current_intensity);
  EXPECT_LE(std::abs(shake().offset_y), 2.0f * shake().current_intensity);
}

TEST_F(OverlaySequenceTest, FrameTimesThatMakeNoTimerCountAsZero) {
  for (float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    OverlayConfig o = sequence(2, 4, OverlayDirection::Forward);
    o.duration_per_frame = bad;
    tool().current_time = 0.0f;
    controller() = ov::components::SnapshotOverlayController{};
    snapshots({o});
    // A zero period steps one frame each frame.
    EXPECT_EQ(frames_shown_over(5), (std::vector<int>{2, 3, 4})) << bad;
  }
}

}  // namespace
}  // namespace velmora_test
