/*
 * Steps the playback function by hand, with chosen frame times, and reads back the show's settings
 * it writes. The fixture owns the tool's state and the settings. A test fills in snapshots, sets
 * either the playing flag or the scrub time, calls step, then checks the clock and the written
 * values. Playing advances the clock by itself, while a stopped tool follows the scrub time, so
 * most tests use one of those two paths. The last two tests run no playback: one captures live
 * settings into a snapshot, the other turns file names into asset paths.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "quorvel_utils/testing.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/animation_file.hpp"
#include "velmora/src/scene3d/systems.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::systems;
using namespace velmora::scene3d::animation_tool;
using velmora::scene3d::resources::AnimationTool;

class Playback : public ::testing::Test {
 protected:
  AnimationTool tool;
  velmora::ui::UiConfigs ui;
  velmora::scene3d::resources::GlobalBloomSettings bloom;
  velmora::scene3d::resources::LightingSettings lighting;
  velmora::scene3d::resources::PixelateSettings pixelate;
  velmora::warp_stars::WarpStarsConfig stars;
  velmora::nova::NovaConfig nova;
  Transform camera;
  // Built from the members above, which must therefore be declared first. What playback_step
  // writes through it shows up in those members, and that is where the tests read the results. The
  // camera is not part of it and is passed separately by pointer.
  ShowSettings live{ui, bloom, lighting, pixelate, stars, nova};

  // Two snapshots, 0 and `end`, whose values run from 0 to 10 (pixelation) and 100 to 200 (ambient).
  void two_snapshots(float end = 1.0f, float total = 1.0f) {
    AnimationSnapshot a, b;
    a.timestamp = 0.0f;
    b.timestamp = end;
    a.duration = end;
    // The last snapshot fills what is left of the total. With the defaults that is 0, while
    // two_snapshots(1, 3) gives it 2 seconds.
    b.duration = total - end;
    a.pixelate_config.block_size = 0.0f;
    b.pixelate_config.block_size = 10.0f;
    // The last value is the enabled flag, on at the left and off at the right, so a test can tell
    // which snapshot it was taken from.
    a.lighting_config = {100.0f, 0.0f, 0.0f, true};
    b.lighting_config = {200.0f, 0.0f, 0.0f, false};
    a.position = {0, 0, 0};
    b.position = {10, 0, 0};
    tool.animation.snapshots = {a, b};
    tool.animation.total_duration = total;
  }
  void step(float dt, int times = 1) {
    for (int i = 0; i < times; ++i) playback_step(tool, live, &camera, dt);
  }
};

// Three steps of 0.1 at speed 2 move the clock to 0.6. The snapshots span 0 to 1, so pixelation (0
// to 10) and the x position (0 to 10) both read 6 there.
TEST_F(Playback, SpeedScalesTheClock) {
  two_snapshots();
  tool.playback_speed = 2.0f;
  tool.is_playing = true;
  step(0.1f, 3);
  EXPECT_NEAR(tool.current_time, 0.6f, 1e-6);
  EXPECT_EQ(tool.scrub_time, tool.current_time);
  EXPECT_NEAR(pixelate.block_size, 6.0f, 1e-5);
  EXPECT_NEAR(ui.astronaut.position.x, 6.0f, 1e-5);
  EXPECT_TRUE(lighting.enabled);  // the left snapshot's, while playing
}

TEST_F(Playback, EndOfTheAnimation) {
  struct Case {
    const char* what;
    bool loop;
    bool playing_after;
    float time_after;
  };
  const Case cases[] = {
      {"no loop stops at the end", false, false, 3.0f},
      {"loop rewinds to 0 and drops the overshoot", true, true, 0.0f},
  };
  for (const Case& c : cases) {
    // A fresh tool for each case, since the case before leaves its clock and playing flag behind.
    tool = AnimationTool{};
    two_snapshots(1.0f, 3.0f);
    tool.animation.loop_animation = c.loop;
    tool.is_playing = true;
    // One step of 0.1 takes the clock to 3.05, past the total of 3. The time afterwards is
    // compared exactly: it must be the total itself or 0, with no trace of the extra 0.05.
    tool.current_time = 2.95f;
    step(0.1f);
    EXPECT_EQ(tool.is_playing, c.playing_after) << c.what;
    EXPECT_EQ(tool.current_time, c.time_after) << c.what;
    if (c.loop) {
      EXPECT_EQ(pixelate.block_size, 0.0f) << "the first snapshot applies";
    }
  }
}

// Each run lasts two steps of 0.5, and the clock reads 0 only when a run has just ended, so
// counting zeros counts runs. A play count of 3 gives three runs and a count of 0 still gives one.
// The last run also leaves the clock at 0, not at the end.
TEST_F(Playback, PlayTimesRepeatThenStop) {
  for (std::uint32_t times : {3u, 0u}) {
    tool = AnimationTool{};
    two_snapshots(0.5f, 1.0f);
    tool.animation.snapshots[0].overlay_config.play_times_enabled = true;
    tool.animation.snapshots[0].overlay_config.play_times = times;
    tool.animation.loop_animation = true;  // not consulted while counting
    // Must follow the snapshot edits, as the count it sets up comes from the first snapshot's
    // overlay settings.
    init_play_times(tool);
    tool.is_playing = true;
    int runs = 0;
    // The cap of 100 frames makes a playback that never stops fail the checks below instead of
    // hanging the test.
    for (int frame = 0; frame < 100 && tool.is_playing; ++frame) {
      step(0.5f);
      if (tool.current_time == 0.0f) ++runs;
    }
    EXPECT_EQ(runs, times == 0 ? 1 : 3);
    EXPECT_FALSE(tool.is_playing);
    EXPECT_EQ(tool.current_time, 0.0f);
    EXPECT_EQ(tool.play_times_count, 0u);
    EXPECT_TRUE(tool.play_times_active);
  }
}

TEST_F(Playback, PlayAllWalksTheSavedAnimations) {
  ScratchFolder folder;
  for (const char* name : {"a", "b"}) {
    AnimationData d;
    d.name = name;
    AnimationSnapshot s;
    // Different block sizes show which animation's snapshot was applied last.
    s.pixelate_config.block_size = name[0] == 'a' ? 1.0f : 2.0f;
    d.snapshots = {s};
    d.total_duration = 1.0f;
    write_text(std::string("animations/") + name + ".toml", animation_file::write_animation_document(d).value());
  }
  // Play All steps through this listing by index, so it has to be read after both files are
  // written. Here index 0 is "a" and the next entry is "b".
  ASSERT_TRUE(list_animation_files(tool).is_ok());
  tool.play_all = true;
  tool.play_all_index = 0;
  ASSERT_TRUE(load_animation(tool, "a", ui.astronaut).is_ok());
  tool.is_playing = true;
  quorvel_utils::testing::ScopedLogCapture logs;
  // One step ends "a", loads "b", rewinds the clock and applies the first snapshot of "b", all
  // within the same frame and without a pause in playing.
  step(1.0f);
  EXPECT_EQ(tool.animation.name, "b");
  EXPECT_TRUE(tool.is_playing);
  EXPECT_EQ(tool.current_time, 0.0f);
  EXPECT_EQ(pixelate.block_size, 2.0f);
  step(1.0f);
  EXPECT_FALSE(tool.is_playing);
  EXPECT_FALSE(tool.play_all);
  std::vector<std::string> lines;
  for (const auto& r : logs->records())
    if (r.target == "velmora::scene3d::systems") lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"Play All mode: Animation finished. Attempting to play next one.",
                                             "Play All mode: Loading next animation: b",
                                             "Play All mode: Animation finished. Attempting to play next one.",
                                             "Play All mode: All animations finished."}));

  // A saved animation that no longer loads ends Play All with the message on the standard output.
  std::filesystem::remove("animations/b.toml");
  // The listing is not read again after the removal, so "b" is still the next entry and only
  // loading it fails. The tool then keeps "a" as its animation.
  ASSERT_TRUE(load_animation(tool, "a", ui.astronaut).is_ok());
  tool.play_all = true;
  tool.play_all_index = 0;
  tool.is_playing = true;
  ::testing::internal::CaptureStdout();
  step(1.0f);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error loading next animation in Play All: Animation file not found: animations/b.toml\n");
  EXPECT_FALSE(tool.is_playing);
  EXPECT_FALSE(tool.play_all);
  EXPECT_EQ(tool.animation.name, "a");
}

TEST_F(Playback, PreviewWritesOncePerScrubChange) {
  two_snapshots();
  lighting.enabled = false;
  // The tool is not playing, so the step copies the scrub time to the clock and ignores the 0.1 it
  // is given. A quarter of the way from 0 to 10 is 2.5.
  tool.scrub_time = 0.25f;
  step(0.1f);
  EXPECT_EQ(tool.current_time, 0.25f);
  EXPECT_NEAR(pixelate.block_size, 2.5f, 1e-5);
  EXPECT_FALSE(lighting.enabled);  // the enabled flag is written only while playing
  // No blend of 0 and 10 gives -1, so finding it unchanged proves that the second step wrote
  // nothing.
  pixelate.block_size = -1.0f;
  step(0.1f);  // no change of the scrub time: nothing written
  EXPECT_EQ(pixelate.block_size, -1.0f);
}

TEST_F(Playback, EmptyListWhilePlayingLeavesEverythingStill) {
  tool.is_playing = true;
  tool.current_time = 0.5f;
  pixelate.block_size = 7.0f;
  step(0.1f);
  EXPECT_EQ(tool.current_time, 0.5f);
  EXPECT_EQ(pixelate.block_size, 7.0f);
}

// The left snapshot lasts 1 second, so its halfway point is 0.5. At 0.4 the clock runs as usual;
// the next step would give 0.6, but the clock lands exactly on the second snapshot's timestamp of
// 1. The total of 2 keeps that point away from the end of the animation.
TEST_F(Playback, FlashPeakJumpsToTheNextSnapshot) {
  two_snapshots(1.0f, 2.0f);
  tool.animation.snapshots[0].flash_config = {true, 1.0f, false, 1.0f, true};
  tool.is_playing = true;
  step(0.4f);
  EXPECT_NEAR(tool.current_time, 0.4f, 1e-6);
  step(0.2f);  // half of the left snapshot's duration passed
  EXPECT_EQ(tool.current_time, 1.0f);
  EXPECT_EQ(tool.scrub_time, 1.0f);
}

TEST_F(Playback, CameraAndStarfieldValues) {
  two_snapshots();
  tool.animation.snapshots[0].camera_config.rotation = {0, 0, 0};
  tool.animation.snapshots[1].camera_config.rotation = {0, 60, 0};
  tool.animation.snapshots[0].starfield_config.enabled = true;
  tool.animation.snapshots[0].starfield_config.start_elapsed_time = 0.75f;
  tool.animation.snapshots[0].tunnel_config.uv_direction = -1;
  tool.scrub_time = 0.5f;
  // A step of zero length is enough in preview, because the changed scrub time triggers the write.
  // Halfway between 0 and 60 degrees is 30.
  step(0.0f);
  const Quat expected = quat_from_euler_degrees({0, 30, 0});
  EXPECT_NEAR(camera.rotation.y, expected.y, 1e-6);
  EXPECT_NEAR(camera.rotation.w, expected.w, 1e-6);
  EXPECT_EQ(camera.translation, (Vec3{5, 2, 5}));
  EXPECT_TRUE(stars.animation.enabled);
  EXPECT_EQ(stars.animation.start_elapsed_time, 0.75f);  // turned on in preview: the start time is set
  EXPECT_EQ(stars.animation.elapsed, 0.75f);             // and the run's clock starts there
  EXPECT_EQ(ui.tunnel.uv_direction, (quorvel_math::Vec2{0, -1}));
  // A marker unlike the snapshot's 0.75: had the second preview step set the start time again, it
  // would be gone.
  stars.animation.start_elapsed_time = 5.0f;
  tool.scrub_time = 0.6f;
  step(0.0f);
  EXPECT_EQ(stars.animation.start_elapsed_time, 5.0f);  // already on: left alone in preview
}

TEST_F(Playback, CapturedScrollDirectionIsTruncatedAndAlwaysAnInteger) {
  struct Case {
    float vertical;
    std::int32_t uv_direction;
  };
  // Truncated toward zero; a value no 32-bit integer holds gives 0 instead of undefined behaviour.
  const Case cases[] = {{1.0f, 1}, {-1.7f, -1}, {0.9f, 0}, {NAN, 0}, {INFINITY, 0}, {1e10f, 0}};
  for (const Case& c : cases) {
    ui.tunnel.uv_direction = {0.0f, c.vertical};
    const CaptureSources sources{ui, bloom, lighting, pixelate, stars, nova};
    EXPECT_EQ(captured_values(sources, nullptr).tunnel_config->uv_direction, c.uv_direction) << c.vertical;
  }
}

// A plain name or one in a subfolder gives a path. A name with a # in it or one that climbs out
// through .. gives an error, and its message must quote the name so that the user can find the
// entry.
TEST(AudioPath, NamesReadFromFilesAreCheckedNotTrusted) {
  struct Case {
    std::string file;
    bool ok;
  };
  const Case cases[] = {{"morvek_uno.ogg", true},
                        {"sub/dir.ogg", true},
                        {"x.ogg#", false},
                        {"a#b://c.ogg", false},
                        {"../../secret.ogg", false}};
  for (const Case& c : cases) {
    auto p = audio_asset_path(c.file);
    EXPECT_EQ(p.is_ok(), c.ok) << c.file;
    if (!c.ok) {
      EXPECT_NE(p.error().message.find(c.file), std::string::npos) << p.error().message;
    }
  }
}

}  // namespace
}  // namespace velmora_test
