// The warp starfield: its seeded stars and their respawns, the dot and streak mesh, the window
// following and the placement as functions; then the systems in an app with a fixed step,
// driven through WarpStarsConfig by the snapshot run and by the own timeline.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "quorvel_render/view/visibility.hpp"
#include "quorvel_utils/testing.hpp"
#include "velmora/src/scene3d/schedule.hpp"
#include "velmora/src/warp_stars_effect.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace velmora_test {
namespace {

using namespace velmora::warp_stars;
using quorvel_math::Vec3;
using quorvel_mesh::vertex::VertexAttributeValues;

void expect_same(const WarpStar& a, const WarpStar& b, std::size_t i) {
  EXPECT_EQ(a.position, b.position) << i;
  EXPECT_EQ(a.brightness, b.brightness) << i;
  EXPECT_EQ(a.spawn_delay, b.spawn_delay) << i;
  EXPECT_EQ(a.gap_jitter, b.gap_jitter) << i;
  EXPECT_EQ(a.active, b.active) << i;
}

const std::vector<std::array<float, 3>>& positions_of(const Mesh& m) {
  static const std::vector<std::array<float, 3>> none;
  const VertexAttributeValues* v = m.attribute(Mesh::ATTRIBUTE_POSITION);
  const auto* p = v ? v->elements<std::array<float, 3>>() : nullptr;
  return p ? *p : none;
}
std::vector<std::uint32_t> indices_of(const Mesh& m) {
  return m.indices() && m.indices()->u32() ? *m.indices()->u32() : std::vector<std::uint32_t>{};
}

TEST(WarpStarOps, StarsComeFromTheirSeedInsideTheRingOfTheView) {
  WarpStarsConfig c;
  c.animation.intensity = 1.0f;
  for (std::size_t i = 0; i < 300; ++i) {
    const WarpStar s = generate_star(c, i);
    expect_same(s, generate_star(c, i), i);
    EXPECT_FLOAT_EQ(s.spawn_delay, float(i) / 100.0f);
    EXPECT_GE(s.position.z, 1.0f);
    EXPECT_LT(s.position.z, 100.0f);
    EXPECT_GE(s.brightness, 0.3f);
    EXPECT_LT(s.brightness, 1.0f);
    EXPECT_GE(s.gap_jitter, 0.9f);
    EXPECT_LT(s.gap_jitter, 1.1f);
    EXPECT_FALSE(s.active);
    // In pixels at the focal distance: inside the 800 x 600 view, outside the gap plus a star.
    const float px = s.position.x / s.position.z * 200.0f, py = s.position.y / s.position.z * 200.0f;
    EXPECT_LE(std::abs(px), 400.0f + 1e-3f) << i;
    EXPECT_LE(std::abs(py), 300.0f + 1e-3f) << i;
    const float ex = px / 400.0f, ey = py / 300.0f;  // on the ellipse of the view, the gap is 54/300
    EXPECT_GE(std::sqrt(ex * ex + ey * ey), 54.0f / 300.0f - 1e-4f) << i;
  }
  EXPECT_NE(generate_star(c, 3).position, generate_star(c, 4).position);
  c.spawn_rate = 0.0f;
  for (std::size_t i = 0; i < 50; ++i) {
    const float d = generate_star(c, i).spawn_delay;
    EXPECT_GE(d, 0.0f);
    EXPECT_LT(d, 2.0f);
  }
}

TEST(WarpStarOps, RespawnsKeepDelayJitterAndStateAndComeBackAtOnePlace) {
  const WarpStarsConfig c;
  WarpStar s = generate_star(c, 7);
  s.active = true;
  WarpStar far = s, near = s, again = s;
  respawn_far(far, c, 7);
  respawn_near(near, c, 7);
  again.position = {1, 2, 3};
  respawn_far(again, c, 7);
  EXPECT_EQ(far.position.z, 100.0f);
  EXPECT_EQ(near.position.z, 1.0f);
  expect_same(far, again, 7);
  // The angle is the same at both ends: the offsets scale with the depth.
  EXPECT_NEAR(far.position.x, near.position.x * 100.0f, 1e-3f);
  for (const WarpStar* r : {&far, &near}) {
    EXPECT_EQ(r->spawn_delay, s.spawn_delay);
    EXPECT_EQ(r->gap_jitter, s.gap_jitter);
    EXPECT_TRUE(r->active);
  }
}

WarpStar star_at(Vec3 p, float brightness = 1.0f) {
  WarpStar s;
  s.position = p;
  s.brightness = brightness;
  s.active = true;
  return s;
}

TEST(WarpStarMesh, StreaksPointOutwardsAndStopAtTheGapWhenReversed) {
  // A star at depth 2 projects to (100, 0) px; depth factor 1 - 1/99 (reversed: at depth 99).
  const float depth = 1.0f - 1.0f / 99.0f;
  const float full = depth * 1.0f * 1.0f * 0.5f * 35.0f;  // size x length factor, r/100, intensity 0.5
  const struct {
    bool reverse;
    float gap;
    float tip_x;
  } cases[] = {{false, 50.0f, 100.0f + full}, {true, 50.0f, 100.0f - full}, {true, 190.0f, 100.0f - 5.0f}};
  for (const auto& k : cases) {
    WarpStarsConfig c;
    c.reverse_direction = k.reverse;
    c.center_gap_radius = k.gap;
    StarField f;
    f.warp = true;
    // Reversed, the far star has the same depth factor and projects to the same place.
    WarpStar s = k.reverse ? star_at({49.5f, 0, 99}) : star_at({1, 0, 2});
    f.stars = {s};
    const Mesh m = build_star_mesh(f, c);
    const auto& p = positions_of(m);
    ASSERT_EQ(p.size(), 4u);
    // Full width at the star, a tenth of it at the tip.
    EXPECT_NEAR(p[0][0], 100.0f, 1e-3f);
    EXPECT_NEAR(p[0][1], k.reverse ? -1.0f : 1.0f, 1e-4f);
    EXPECT_NEAR(p[1][1], k.reverse ? 1.0f : -1.0f, 1e-4f);
    EXPECT_NEAR(p[2][0], k.tip_x, 1e-3f) << k.reverse << " " << k.gap;
    EXPECT_NEAR(std::abs(p[2][1]), 0.1f, 1e-4f);
    EXPECT_EQ(p[2][0], p[3][0]);
    EXPECT_EQ(indices_of(m), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(m.attribute(Mesh::ATTRIBUTE_UV_0)->len(), 4u);
  }
}

TEST(WarpStarMesh, DotsAreEightTriangleFansAndHiddenStarsAddNothing) {
  WarpStarsConfig c;
  StarField f;
  WarpStar inactive = star_at({1, 0, 2});
  inactive.active = false;
  f.stars = {star_at({1, 0, 2}), inactive, star_at({1, 0, 0}), star_at({1, 0, 100}, 0.3f), star_at({0, 1, 2})};
  const Mesh m = build_star_mesh(f, c);
  const auto& p = positions_of(m);
  ASSERT_EQ(p.size(), 18u);  // the first and the last star
  EXPECT_EQ((std::array<float, 3>{100, 0, 0}), p[0]);
  EXPECT_NEAR(p[1][0], 102.0f, 1e-4f);  // rim at angle 0, star size 2
  EXPECT_NEAR(p[3][1], 2.0f, 1e-4f);    // at a quarter turn
  const auto idx = indices_of(m);
  ASSERT_EQ(idx.size(), 48u);
  EXPECT_EQ((std::vector<std::uint32_t>(idx.begin(), idx.begin() + 6)), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ((std::vector<std::uint32_t>(idx.begin() + 21, idx.begin() + 27)),
            (std::vector<std::uint32_t>{0, 8, 1, 9, 10, 11}));
  for (const auto& n : *m.attribute(Mesh::ATTRIBUTE_NORMAL)->elements<std::array<float, 3>>()) EXPECT_EQ(n, (std::array<float, 3>{0, 0, 1}));
  // Reversed, a star nearer than half a unit is not drawn.
  c.reverse_direction = true;
  f.stars = {star_at({0.1f, 0, 0.4f}), star_at({1, 0, 99.0f})};
  EXPECT_EQ(positions_of(build_star_mesh(f, c)).size(), 9u);
  EXPECT_TRUE(positions_of(empty_star_mesh()).empty());
}

TEST(WarpStarWindow, AReportMovesTheViewByAFactorOfTwoAtMost) {
  const struct {
    float w, h;
    std::uint32_t to_w, to_h;
    bool taken;
    float want_w, want_h, focal;
  } cases[] = {
      {800, 600, 2000, 1500, true, 1600, 1200, 600},
      {1600, 1200, 2000, 1500, true, 2000, 1500, 750},
      {800, 600, 1000, 500, true, 1000, 500, 250},
      {800, 600, 100, 40, true, 400, 300, 150},
      {800, 600, 800, 60, true, 800, 300, 150},
      {800, 150, 800, 90, true, 800, 90, 50},          // never below 50
      {4000, 5000, 4000, 9000, true, 4000, 9000, 2000},  // never above 2000
      {0, 600, 300, 300, true, 300, 300, 150},         // no current width: straight to the window's
      {800, 600, 0, 900, false, 800, 600, 200},
      {800, 600, 800, 600, false, 800, 600, 200},
  };
  for (const auto& k : cases) {
    WarpStarsConfig c;
    c.viewport_width = k.w, c.viewport_height = k.h;
    EXPECT_EQ(follow_window_size(c, k.to_w, k.to_h), k.taken) << k.to_w << "x" << k.to_h;
    EXPECT_EQ(c.viewport_width, k.want_w) << k.to_w << "x" << k.to_h;
    EXPECT_EQ(c.viewport_height, k.want_h) << k.to_w << "x" << k.to_h;
    EXPECT_EQ(c.focal_length_px, k.focal) << k.to_w << "x" << k.to_h;
  }
}

TEST(WarpStarPlacement, ThePlaneSitsInTheCameraFrameWithItsYAngleNegated) {
  WarpStarsConfig c;
  c.position = {0, 0, 100};
  c.rotation = {0, 90, 0};
  c.scale = 2.0f;
  const Transform alone = starfield_transform(c, nullptr);
  EXPECT_EQ(alone.translation, (Vec3{0, 0, 100}));
  const Vec3 x = alone.rotation * Vec3{1, 0, 0};
  EXPECT_NEAR(x.z, 1.0f, 1e-5f);  // -90 degrees about Y takes +x to +z
  EXPECT_EQ(alone.scale, (Vec3{2, 2, 2}));
  Transform camera = Transform::from_xyz(1, 2, 3);
  camera.rotation = quorvel_math::Quat::from_rotation_y(3.14159265f);
  const Transform placed = starfield_transform(c, &camera);
  EXPECT_NEAR(placed.translation.x, 1.0f, 1e-4f);
  EXPECT_NEAR(placed.translation.z, -97.0f, 1e-4f);
  EXPECT_NEAR((placed.rotation * Vec3{1, 0, 0}).z, -1.0f, 1e-5f);
}

// The systems in an app with a fixed 25 ms step and the 1280 x 720 window.
class WarpStarsApp : public Scene3DApp {
 protected:
  WarpStarsApp() {
    step(std::chrono::milliseconds(25));
    velmora::scene3d::schedule::add_warp_stars_systems(app);
  }
  void step(std::chrono::nanoseconds d) {
    world().insert_resource(quorvel_time::TimeUpdateStrategy{
        quorvel_time::TimeUpdateStrategy::ByDuration{quorvel_utils::Duration::from_nanos(d.count())}});
  }
  WarpStarsConfig& config() { return world().resource<WarpStarsConfig>(); }
  velmora::scene3d::resources::AnimationTool& tool() {
    return world().resource<velmora::scene3d::resources::AnimationTool>();
  }
  quorvel_ecs::Entity starfield() { return only<StarField>(); }
  const StarField& field() { return *world().get<StarField>(starfield()); }
  const Mesh& mesh() {
    const auto& handle = world().get<WarpStarsRenderer>(starfield())->mesh;
    return *world().resource<quorvel_asset::Assets<Mesh>>().get(handle.id());
  }
  std::size_t active_stars() {
    std::size_t n = 0;
    for (const WarpStar& s : field().stars) n += s.active;
    return n;
  }
  // A snapshot-driven run of the given intensity, the own timeline off.
  void snapshot_run(float intensity, bool warp, float duration = 100.0f) {
    if (tool().animation.snapshots.empty()) tool().animation.snapshots.resize(1);
    WarpStarsConfig& c = config();
    c.independent_timeline = false;
    c.animation.enabled = true;
    c.animation.elapsed = 0.0f;
    c.animation.duration = duration;
    c.animation.intensity = intensity;
    c.animation.warp_enabled = warp;
  }
};

TEST_F(WarpStarsApp, TheCountFollowsMaxStarsWithTheSeedsOfAFreshList) {
  frames(1);
  ASSERT_EQ(field().stars.size(), 1000u);
  expect_same(field().stars[999], generate_star(WarpStarsConfig{}, 999), 999);  // not yet due
  config().max_stars = 1500;
  frames(1);
  ASSERT_EQ(field().stars.size(), 1500u);
  for (std::size_t i = 1000; i < 1500; ++i) expect_same(field().stars[i], generate_star(config(), i), i);
  const WarpStar kept = field().stars[9];
  config().max_stars = 10;
  frames(1);
  ASSERT_EQ(field().stars.size(), 10u);
  EXPECT_EQ(field().stars[9].spawn_delay, kept.spawn_delay);
  EXPECT_EQ(field().stars[9].gap_jitter, kept.gap_jitter);
}

TEST_F(WarpStarsApp, StarsAppearOneByOneAtTheSpawnRateUnderEitherClock) {
  for (const bool own_timeline : {true, false}) {
    SCOPED_TRACE(own_timeline ? "own timeline" : "snapshot run");
    if (!own_timeline) snapshot_run(0.5f, false);
    frames(9);
    // The run's clock counts each frame once (a snapshot run starts at the run's elapsed
    // time, which already holds its first frame).
    const float t = field().time;
    EXPECT_LE(t, 10 * 0.025f + 1e-4f);
    EXPECT_GE(t, 8 * 0.025f - 1e-4f);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(field().stars[i].active, float(i) * 0.01f <= t) << i;
    if (own_timeline) {
      config().max_stars = 0;  // a fresh list for the second run
      frames(1);
      config().max_stars = 1000;
      config().timeline_running = false;
      frames(1);
      EXPECT_EQ(field().time, 0.0f);
    }
  }
}

TEST_F(WarpStarsApp, AJumpInTimeIsLoggedAndMovesTheStarsOneThirtiethOfASecond) {
  // (The clock itself passes on 250 ms at most.)
  frames(4);  // the own timeline: intensity 1, warp on, base speed 20
  std::size_t i = 0;
  while (!(field().stars[i].active && field().stars[i].position.z > 10.0f)) ++i;
  const float z = field().stars[i].position.z;
  const float elapsed = config().timeline_elapsed;
  quorvel_utils::testing::ScopedLogCapture logs;
  step(std::chrono::milliseconds(200));
  frames(1);
  EXPECT_NEAR(field().stars[i].position.z, z - 20.0f * 3.0f / 30.0f, 1e-4f);
  EXPECT_NEAR(config().timeline_elapsed, elapsed + 0.2f, 1e-5f);
  int jumps = 0;
  for (const auto& r : logs->records())
    jumps += r.target == "velmora::warp_stars" && r.message == "¡SALTO DE TIEMPO DETECTADO! Delta Time: 0.2";
  EXPECT_EQ(jumps, 1);
}

TEST_F(WarpStarsApp, ASnapshotRunMovesAtItsSpeedAndEndsAtItsDuration) {
  frames(1);
  config().timeline_running = false;
  snapshot_run(0.5f, true, 0.2f);
  frames(1);
  const WarpStar s = field().stars[0];
  ASSERT_TRUE(s.active);
  frames(1);
  const float speed = config().base_speed;  // 20: the own timeline ran at start
  if (field().stars[0].position.z < 99.0f) {  // unless it came back at the far end
    EXPECT_NEAR(field().stars[0].position.z, s.position.z - 0.025f * speed * 0.5f * 3.0f, 1e-4f);
  }
  EXPECT_TRUE(config().animation.enabled);
  frames(6);  // 0.2 s
  EXPECT_FALSE(config().animation.enabled);
  EXPECT_EQ(config().animation.elapsed, 0.0f);
  frames(1);
  EXPECT_FALSE(field().active);
  EXPECT_TRUE(positions_of(mesh()).empty());
  // A run of no length ends in the frame it is switched on.
  snapshot_run(0.5f, false, 0.0f);
  frames(1);
  EXPECT_FALSE(config().animation.enabled);
}

TEST_F(WarpStarsApp, ReversingRestartsEveryStarAtTheNearEnd) {
  frames(10);
  config().reverse_direction = true;
  frames(1);
  const auto& stars = field().stars;
  EXPECT_LE(field().time, 0.025f + 1e-6f);
  for (std::size_t i = 0; i < stars.size(); ++i) {
    EXPECT_EQ(stars[i].spawn_delay, float(i) / 100.0f) << i;
    if (!stars[i].active) {
      EXPECT_EQ(stars[i].position.z, 1.0f) << i;
    }
  }
  EXPECT_LE(active_stars(), 3u);
  EXPECT_GT(stars[0].position.z, 1.0f);  // the first is on its way out
  frames(10);
  EXPECT_GT(active_stars(), 20u);
  // Back to forward, with a random stagger: every delay becomes 0.
  config().spawn_rate = 0.0f;
  config().reverse_direction = false;
  frames(1);
  for (const WarpStar& s : field().stars) EXPECT_EQ(s.spawn_delay, 0.0f);
  EXPECT_EQ(active_stars(), field().stars.size());
}

TEST_F(WarpStarsApp, TheOwnTimelineEndsOrLoopsAtItsLimitAndLeavesItsSpeed) {
  step(std::chrono::milliseconds(250));
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "loop" : "once");
    WarpStarsConfig& c = config();
    c.independent_timeline = c.timeline_running = true;
    c.timeline_elapsed = 0.0f;
    c.timeline_duration = 10.0f;
    c.timeline_loop = loop;
    c.timeline_intensity = 1.5f;
    frames(2);
    config().timeline_elapsed = 9.5f;
    frames(1);
    EXPECT_NEAR(config().timeline_elapsed, 9.75f, 1e-4f);
    EXPECT_TRUE(field().active);
    EXPECT_TRUE(config().animation.enabled);
    frames(1);
    EXPECT_EQ(config().timeline_elapsed, 0.0f);
    EXPECT_EQ(config().independent_timeline, loop);
    EXPECT_EQ(config().timeline_running, loop);
    EXPECT_EQ(config().base_speed, 30.0f);
  }
  // A later snapshot run keeps the timeline's speed.
  config().independent_timeline = false;
  snapshot_run(1.0f, false);
  frames(2);
  EXPECT_EQ(config().base_speed, 30.0f);
  // Held off: the own timeline in charge but stopped keeps the field dark.
  config().independent_timeline = true;
  config().timeline_running = false;
  frames(1);
  EXPECT_FALSE(config().animation.enabled);
  EXPECT_FALSE(field().active);
}

TEST_F(WarpStarsApp, WithoutSnapshotsAnIdleToolSwitchesTheSnapshotRunOff) {
  config().timeline_running = false;
  snapshot_run(1.0f, false);
  tool().animation.snapshots.clear();
  tool().is_playing = true;  // the playback holds it on while playing
  frames(2);
  EXPECT_TRUE(config().animation.enabled);
  tool().is_playing = false;
  frames(1);
  EXPECT_FALSE(config().animation.enabled);
}

TEST_F(WarpStarsApp, TheMeshDrawsEveryShownStarAndIsNeverCulled) {
  frames(1);
  EXPECT_NE(world().get<quorvel_render::view::visibility::NoFrustumCulling>(starfield()), nullptr);
  frames(20);  // own timeline, warp on: streaks
  const std::size_t streaks = positions_of(mesh()).size();
  EXPECT_GT(streaks, 0u);
  EXPECT_EQ(streaks % 4, 0u);
  EXPECT_EQ(indices_of(mesh()).size(), streaks / 4 * 6);
  EXPECT_LE(streaks / 4, active_stars());
  config().timeline_warp = false;
  frames(2);
  EXPECT_EQ(positions_of(mesh()).size() % 9, 0u);
  EXPECT_EQ(indices_of(mesh()).size(), positions_of(mesh()).size() / 9 * 24);
  config().timeline_running = false;
  frames(2);
  EXPECT_TRUE(positions_of(mesh()).empty());
}

TEST_F(WarpStarsApp, ThePlaneFollowsTheSceneCameraAndTheWindow) {
  world().spawn(std::tuple{Transform::from_xyz(0, 0, 5), velmora::scene3d::components::Scene3DCamera{}});
  frames(1);
  EXPECT_EQ(world().get<Transform>(starfield())->translation, (Vec3{0, 0, 105}));
  EXPECT_EQ(config().viewport_width, 1280.0f);  // from 800 x 600 in one report
  EXPECT_EQ(config().focal_length_px, 360.0f);
  config().viewport_width = 800, config().viewport_height = 600;
  win().resolution.set_physical_size(2000, 1500);
  frames(2);
  EXPECT_EQ(config().viewport_width, 1600.0f);  // the second frame saw no change
  EXPECT_EQ(config().focal_length_px, 600.0f);
  win();  // reported as changed again
  frames(1);
  EXPECT_EQ(config().viewport_height, 1500.0f);
  EXPECT_EQ(config().focal_length_px, 750.0f);
}

// Values a snapshot file can hold that make no run: they are used as the nearest sound value.
TEST_F(WarpStarsApp, UnusableFileValuesAreClampedWithAWarning) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  frames(1);
  config().timeline_running = false;
  quorvel_utils::testing::ScopedLogCapture logs;
  config().max_stars = std::size_t{1} << 50;
  frames(1);
  EXPECT_EQ(field().stars.size(), kStarLimit);
  config().max_stars = 1000;
  snapshot_run(1.0f, false, 5.0f);
  config().animation.elapsed = -3.0f;
  frames(1);
  EXPECT_LE(field().time, 0.025f + 1e-6f);  // started at 0, not at -3
  EXPECT_TRUE(config().animation.enabled);
  config().animation.enabled = false;
  frames(1);
  snapshot_run(1.0f, false, nan);
  frames(1);
  EXPECT_FALSE(config().animation.enabled);  // a duration that is no number ends the run
  int warnings = 0;
  for (const auto& r : logs->records()) warnings += r.target == "velmora::warp_stars" && r.level == quorvel_utils::log::Level::Warn;
  EXPECT_EQ(warnings, 3);
}

}  // namespace
}  // namespace velmora_test
