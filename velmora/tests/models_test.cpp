// The two models: the panel's pose into the model and back, the idle motion of each model's
// tracks, the black hole's scale and visibility from the panel or the playing snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "velmora/src/scene3d/animation_tool.hpp"
#include "velmora/src/scene3d/models.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d::components;
using namespace velmora::scene3d::models;
using namespace velmora::scene3d::systems;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;
using quorvel_math::EulerRot;
using quorvel_math::Quat;
using quorvel_render::view::visibility::Visibility;
using quorvel_transform::components::Transform;
using quorvel_utils::Duration;

// Pi / 180, the factor from degrees to radians.
constexpr float kDeg = 0.017453292f;
Quat degrees(float x, float y, float z) { return Quat::from_euler(EulerRot::XYZ, x * kDeg, y * kDeg, z * kDeg); }
// A quaternion and its negation describe the same rotation, so the sign of the dot product is
// dropped. The dot product is the cosine of half the angle between the two, so a tolerance of 1e-5
// lets through a difference of about half a degree.
void expect_same_rotation(const Quat& a, const Quat& b, const char* what) {
  EXPECT_NEAR(std::fabs(a.dot(b)), 1.0f, 1e-5f) << what;
}

TEST(ModelTracks, MotionStepScalesTheDeltaAndRefusesWhatMakesNoDuration) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The delta is 0.5 s, so speed 2 gives a step of 1 s. A negative, NaN or infinite product cannot
  // be held by a duration, and the expected step is then zero: the motion stands still for that
  // frame.
  const struct {
    float speed;
    float secs;
  } cases[] = {{1.0f, 0.5f}, {2.0f, 1.0f}, {0.0f, 0.0f}, {-1.0f, 0.0f}, {nan, 0.0f}, {inf, 0.0f}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(motion_step(Duration::from_secs_f32(0.5f), c.speed).as_secs_f32(), c.secs) << c.speed;
}

TEST(ModelTracks, TheBlackHoleTurnsFullCirclesWithoutReversing) {
  auto a = blackhole_rotation_animation();
  // The axes take 8, 10 and 12 s for a circle, so after 4 s they stand at 360 * 4 / 8 = 180, 360 *
  // 4 / 10 = 144 and 360 * 4 / 12 = 120 degrees.
  Vec3 v = step_blackhole_tracks(a, Duration::from_secs_f32(4.0f));
  EXPECT_NEAR(v.x, 180.0f, 1e-3f);
  EXPECT_NEAR(v.y, 144.0f, 1e-3f);
  EXPECT_NEAR(v.z, 120.0f, 1e-3f);
  v = step_blackhole_tracks(a, Duration::from_secs_f32(4.5f));  // x passes 8 s and carries 0.5 s
  EXPECT_NEAR(v.x, 22.5f, 1e-3f);
  // Y has not finished its circle: 8.5 s in total gives 360 * 8.5 / 10 = 306.
  EXPECT_NEAR(v.y, 306.0f, 1e-3f);
  // X has just completed a circle and must still run forward, where a ping-pong track would have
  // turned round.
  EXPECT_TRUE(a.x_forward);
}

TEST(ModelTracks, PingPongTurnsAfterTheCompletingFrameAndTheAstronautDropsTheOvershoot) {
  AxisAnimation a;
  a.x_timer = quorvel_time::timer::Timer::from_seconds(1.0f, quorvel_time::timer::TimerMode::Repeating);
  a.y_timer = a.z_timer = a.x_timer;
  // Each track runs from 0 to 10 in one second and turns at the end, so a progress of 0.1 reads as
  // a value of 1.
  a.x_track = a.y_track = a.z_track = AxisTrack{0.0f, 10.0f, 1.0f, true};
  // Copied before the first step, so both stepping functions start from the same state and their
  // results can be compared.
  AxisAnimation b = a;
  // Black hole: the completing frame still uses the old direction, with the overshoot kept.
  EXPECT_NEAR(step_blackhole_tracks(a, Duration::from_secs_f32(0.5f)).x, 5.0f, 1e-4f);
  // 0.5 + 0.6 passes the end by 0.1. That rest is kept and read in the old direction, which gives
  // 0.1 * 10 = 1; the flag turns only after the value has been taken.
  EXPECT_NEAR(step_blackhole_tracks(a, Duration::from_secs_f32(0.6f)).x, 1.0f, 1e-4f);
  EXPECT_FALSE(a.x_forward);
  // The carried 0.1 and this 0.1 make 0.2, now read backwards: 10 - 2 = 8.
  EXPECT_NEAR(step_blackhole_tracks(a, Duration::from_secs_f32(0.1f)).x, 8.0f, 1e-4f);
  // Astronaut: a completion turns and resets at once, so that frame's progress is 0.
  EXPECT_NEAR(step_astronaut_tracks(b, Duration::from_secs_f32(0.5f)).x, 5.0f, 1e-4f);
  EXPECT_NEAR(step_astronaut_tracks(b, Duration::from_secs_f32(0.6f)).x, 10.0f, 1e-4f);  // backwards from the end
  EXPECT_FALSE(b.x_forward);
  EXPECT_FLOAT_EQ(b.x_timer.elapsed_secs(), 0.0f);
  // The timer began again at 0, so 0.25 s backwards gives 10 - 2.5 = 7.5. Had the overshoot of 0.1
  // been kept as for the black hole, the value would be 6.5.
  EXPECT_NEAR(step_astronaut_tracks(b, Duration::from_secs_f32(0.25f)).x, 7.5f, 1e-4f);
}

velmora::scene3d::AnimationSnapshot snap(float at, float scale, bool visible) {
  velmora::scene3d::AnimationSnapshot s;
  s.timestamp = at;
  s.blackhole_config.scale = scale;
  s.blackhole_config.visible = visible;
  return s;
}

TEST(ModelSnapshots, ScaleBlendsBetweenPairsAndVisibilitySteps) {
  velmora::scene3d::resources::AnimationTool tool;
  tool.animation.snapshots = {snap(0, 1.0f, true), snap(2, 3.0f, false)};
  // At time 1 the scale is halfway, 1 + 0.5 * (3 - 1) = 2, while visibility keeps the earlier
  // snapshot's value until time 2 is reached. Time -1 takes both values from the last snapshot.
  const struct {
    float t, scale;
    bool visible;
  } cases[] = {{0.0f, 1.0f, true}, {1.0f, 2.0f, true}, {2.0f, 3.0f, false}, {5.0f, 3.0f, false}, {-1.0f, 3.0f, false}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(snapshot_blackhole_scale(tool, c.t), c.scale) << c.t;
    EXPECT_EQ(snapshot_blackhole_visible(tool, c.t), c.visible) << c.t;
  }
  tool.animation.snapshots = {snap(4, 0.5f, true)};
  EXPECT_FLOAT_EQ(snapshot_blackhole_scale(tool, 0.0f), 0.5f);
}

class ModelsTest : public Scene3DApp {
 protected:
  quorvel_ecs::Entity astronaut, blackhole;
  ModelsTest() {
    using quorvel_app::main_schedule::Update;
    astronaut = world().spawn(std::tuple{Transform::from_xyz(2, 0, 0), AstronautMarker{}, ScalableModel{}}).id();
    // Only the black hole gets a Visibility, since it is the one whose visibility a system here
    // drives.
    blackhole = world().spawn(std::tuple{Transform{}, Visibility{}, BlackHoleMarker{}, ScalableModel{}}).id();
    app.add_systems(Update{}, SystemConfigs::group(make_system<&setup_astronaut_animations>(),
                                                   make_system<&setup_blackhole_animations>()));
    app.add_systems(Update{}, SystemConfigs::group(make_system<&astronaut_position_animation_system>(),
                                                   make_system<&astronaut_rotation_animation_system>(),
                                                   make_system<&blackhole_position_animation_system>(),
                                                   make_system<&blackhole_rotation_animation_system>(),
                                                   make_system<&astronaut_scale_system>(),
                                                   make_system<&blackhole_scale_system>(),
                                                   make_system<&blackhole_visibility_system>()));
    app.add_systems(Update{}, SystemConfigs::group(make_system<&velmora::scene3d::setup::sync_astronaut_gui_values_system>(),
                                                   make_system<&velmora::scene3d::setup::update_astronaut_position_system>(),
                                                   make_system<&velmora::scene3d::setup::sync_blackhole_gui_values_system>(),
                                                   make_system<&velmora::scene3d::setup::update_blackhole_position_system>()));
  }
  velmora::scene3d::resources::AnimationTool& tool() { return world().resource<velmora::scene3d::resources::AnimationTool>(); }
};

TEST_F(ModelsTest, TheAstronautHoldsItsPoseAndTheBlackHoleTurns) {
  // Forty frames of 50 ms make about 2 s, which is why the timer is expected to be past 1.9 s
  // further down.
  frames(41);  // the first frame equips the models; 40 frames of 50 ms follow
  const Transform& a = get<Transform>(astronaut);
  EXPECT_EQ(a.translation, (Vec3{2, 0, 0}));
  expect_same_rotation(a.rotation, degrees(-107, -30, -145), "astronaut");
  // The black hole turns by its timers, also with the panel copy and write-back in the frame.
  const auto& turn = *world().get<BlackHoleRotationAnimation>(blackhole);
  // The angles are worked out from the timer's own reading instead of an assumed 2 s, so the check
  // does not depend on the exact frame times. At t = 2 they would be 90, 72 and 60 degrees.
  const float t = turn.x_timer.elapsed_secs();
  EXPECT_GT(t, 1.9f);
  expect_same_rotation(get<Transform>(blackhole).rotation, degrees(360.0f * t / 8, 360.0f * t / 10, 360.0f * t / 12),
                       "black hole");
  // The panel's angles are read back from the model's quaternion. This works directly because Y,
  // at about 72 degrees, is still short of 90, where the angles would fold.
  EXPECT_NEAR(ui_read().blackhole.rotation.x, 360.0f * t / 8, 1e-2f);
  // The test never sets blackhole_visible, so this rests on the panel's starting value.
  EXPECT_EQ(get<Visibility>(blackhole), Visibility::Hidden);
  ASSERT_NE(world().get<AstronautRotationAnimation>(astronaut), nullptr);
}

TEST_F(ModelsTest, ManualControlAndPlaybackSuspendTheMotion) {
  // Equips the models and lets the panel take over their pose before the test overrides it.
  frames(2);
  ui().astronaut.manual_control_enabled = true;
  ui().astronaut.position = {0, 1, 0};
  // Several frames, so a position track that still wrote to the model would have pulled it away
  // from the panel's value.
  frames(3);
  EXPECT_EQ(get<Transform>(astronaut).translation, (Vec3{0, 1, 0}));
  // The black hole stops while the tool plays, and the panel keeps its pose meanwhile.
  const Quat before = get<Transform>(blackhole).rotation;
  tool().is_playing = true;
  frames(3);
  // Exact equality is meant: the rotation may not move at all while the tool plays.
  EXPECT_EQ(get<Transform>(blackhole).rotation, before);
}

TEST_F(ModelsTest, ThePanelFollowsTheModelAndTheRotationFoldsAtNinetyDegrees) {
  // The rotation component is added by the setup system, so a frame has to run before it can be
  // fetched and changed.
  frames(1);
  // The tracks hold the astronaut at 30 degrees about Y: the panel shows that pose.
  auto* anim = world().get_mut<AstronautRotationAnimation>(astronaut);
  // Start and end are equal on each axis, so the pose stays the same wherever the timers stand and
  // whichever way the tracks run.
  anim->x_track = {0, 0, 3, true};
  anim->y_track = {30, 30, 4, true};
  anim->z_track = {0, 0, 5, true};
  frames(2);
  EXPECT_NEAR(ui_read().astronaut.rotation.x, 0.0f, 1e-3f);
  EXPECT_NEAR(ui_read().astronaut.rotation.y, 30.0f, 1e-3f);
  EXPECT_NEAR(ui_read().astronaut.rotation.z, 0.0f, 1e-3f);
  EXPECT_EQ(ui_read().astronaut.position, (Vec3{2, 0, 0}));
  // With Y at 90 degrees, X and Z turn about the same axis and only their sum can be recovered.
  // The whole turn goes to X, 20 + 30 = 50, and Z reads 0. The tolerance is wider because the
  // result is sensitive to rounding there.
  const Vec3 folded = velmora::scene3d::animation_tool::euler_degrees_from_quat(degrees(20, 90, 30));
  EXPECT_NEAR(folded.x, 50.0f, 0.1f);
  EXPECT_NEAR(folded.y, 90.0f, 0.1f);
  EXPECT_NEAR(folded.z, 0.0f, 0.1f);
}

TEST_F(ModelsTest, WhileThePlaybackWritesThePanelTheCopyBackIsSkipped) {
  frames(2);
  // Playing has to be set before the next frame. Otherwise the copy from the model would put its
  // (2, 0, 0) back over the panel's new value.
  tool().is_playing = true;
  ui().astronaut.position = {7, 0, 0};  // what a playback writes
  frames(2);
  EXPECT_EQ(ui_read().astronaut.position, (Vec3{7, 0, 0}));
  // Only the copy from model to panel is skipped: the write from panel to model still runs and
  // moves the astronaut.
  EXPECT_EQ(get<Transform>(astronaut).translation, (Vec3{7, 0, 0}));
}

TEST_F(ModelsTest, ScalesFollowThePanelOrThePlayingSnapshots) {
  ui().astronaut_scale = 2.0f;
  ui().blackhole_scale = 0.5f;
  frames(1);
  EXPECT_EQ(get<Transform>(astronaut).scale, (Vec3{2, 2, 2}));
  EXPECT_EQ(get<Transform>(blackhole).scale, (Vec3{0.5f, 0.5f, 0.5f}));
  tool().animation.snapshots = {snap(0, 1.0f, true), snap(2, 3.0f, false)};
  tool().is_playing = true;
  // A speed of 0 keeps the time at 1 while the tool counts as playing. That is halfway between the
  // snapshots, so the scale is 2 and not the panel's 0.5.
  tool().playback_speed = 0.0f;
  tool().current_time = 1.0f;
  frames(1);
  EXPECT_FLOAT_EQ(get<Transform>(blackhole).scale.x, 2.0f);
  // The tool is still playing at time 1, so the return to 0.5 is due to this flag alone.
  world().resource<velmora::scene3d::resources::MasterTimeline>().auto_play_mode = false;
  frames(1);
  EXPECT_FLOAT_EQ(get<Transform>(blackhole).scale.x, 0.5f);
}

TEST_F(ModelsTest, VisibilityFollowsThePanelThePlaybackOrTheAnimationTab) {
  auto& timeline = world().resource<velmora::scene3d::resources::MasterTimeline>();
  // The snapshots show the black hole from 0 and hide it from 2 on, so time 1 means visible and
  // time 3 hidden. In the scrubbed row the time is 3 and the preview 1: the expected Hidden shows
  // that the snapshot is looked up at the current time, not at the preview.
  const struct {
    bool panel, playing, auto_play, window;
    std::uint8_t tab;
    float current, preview;
    Visibility want;
  } cases[] = {
      {true, false, true, true, 0, 1.0f, 1.0f, Visibility::Visible},   // no rule applies
      {true, true, true, true, 0, 3.0f, 3.0f, Visibility::Hidden},     // playing: the snapshot at 3
      {false, true, true, true, 0, 1.0f, 1.0f, Visibility::Visible},   // playing: the snapshot at 1
      {true, true, false, false, 0, 3.0f, 3.0f, Visibility::Visible},  // not auto-play: the panel
      {true, false, true, true, 8, 3.0f, 3.0f, Visibility::Visible},   // idle at the preview: the panel
      {true, false, true, true, 8, 3.0f, 1.0f, Visibility::Hidden},    // scrubbed away: the snapshot
      {true, false, true, false, 8, 3.0f, 1.0f, Visibility::Visible},  // tool window closed
  };
  for (const auto& c : cases) {
    // Every input of the table is written again for each row, so no row depends on what the one
    // before it left behind.
    ui().blackhole_visible = c.panel;
    tool().animation.snapshots = {snap(0, 1.0f, true), snap(2, 3.0f, false)};
    // Longer than the latest time in the table, 3, so no row lies past the end of the animation.
    tool().animation.total_duration = 4.0f;
    tool().is_playing = c.playing;
    tool().playback_speed = 0.0f;
    tool().current_time = c.current;
    // The preview column goes into scrub_time. How it compares with current_time tells an idle
    // tool from one that has been scrubbed.
    tool().scrub_time = c.preview;
    tool().panel_window_open = c.window;
    timeline.auto_play_mode = c.auto_play;
    world().resource<velmora::GuiTabState>().tab = c.tab;
    frames(1);
    // The tab is a std::uint8_t, which a stream would print as a character, hence the cast.
    EXPECT_EQ(get<Visibility>(blackhole), c.want) << c.panel << c.playing << c.auto_play << int(c.tab) << c.current;
  }
}

}  // namespace
}  // namespace velmora_test
