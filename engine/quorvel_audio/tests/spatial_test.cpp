// Spatial sounds: the points their sinks get from the emitter's transform, the listener's ears
// and the scale, kept current by the two update systems, and the balance that results.
#include <gtest/gtest.h>

#include <numbers>

#include "quorvel_transform/components.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace audio_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_math::Quat;
using quorvel_math::Vec3;
using quorvel_transform::components::Transform;
using quorvel_utils::Duration;
using namespace std::chrono_literals;

// A spatial tone held silent, so its sink stays while the test reads its points.
PlaybackSettings held() { return PlaybackSettings::ONCE.with_spatial(true).with_paused(); }

// Compares by component with a small tolerance, since turning by a float pi leaves tiny residues
// where the exact answer is zero.
void expect_near(const Vec3& got, const Vec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// Null until an update has started the sound, so the tests wait for it before they dereference.
// They look it up afresh after updates instead of keeping the pointer.
const SpatialAudioSink* sink_of(AudioApp& a, Entity e) { return a.world().get<SpatialAudioSink>(e); }

// Ears are offset from the head, carried through the listener's transform and only then scaled.
// For the moved listener the left ear is (10 - 2) * 0.5 = 4; scaling the offset alone would give
// 9.
TEST(Spatial, StartingPlacesEmitterAndEarsByTransformThenScale) {
  struct Case {
    const char* name;
    Vec3 emitter_at;
    std::optional<SpatialScale> scale;
    std::optional<Transform> listener;
    // The expected points, in the order in which positions() returns them.
    Vec3 emitter, left, right;
  };
  const float pi = std::numbers::pi_v<float>;
  // With no listener the ears sit at their default offsets about the origin, and the scale still
  // applies to them. A half turn about Y swaps the ears, and a listener scaled by 2 doubles their
  // offsets.
  const Case cases[] = {
      {"unscaled", {3, 0, -4}, std::nullopt, std::nullopt, {3, 0, -4}, {-2, 0, 0}, {2, 0, 0}},
      {"own scale", {3, 0, -4}, SpatialScale{{0.5f, 1, 2}}, std::nullopt, {1.5f, 0, -8}, {-1, 0, 0}, {1, 0, 0}},
      {"scale 2, no listener", {1, 0, 0}, SpatialScale{{2, 2, 2}}, std::nullopt, {2, 0, 0}, {-4, 0, 0}, {4, 0, 0}},
      {"moved listener",
       {0, 0, 0},
       SpatialScale{{0.5f, 0.5f, 0.5f}},
       Transform::from_xyz(10, 0, 0),
       {0, 0, 0},
       {4, 0, 0},
       {6, 0, 0}},
      {"turned listener",
       {0, 0, 0},
       std::nullopt,
       Transform::from_rotation(Quat::from_rotation_y(pi)),
       {0, 0, 0},
       {2, 0, 0},
       {-2, 0, 0}},
      {"scaled listener", {0, 0, 0}, std::nullopt, Transform::from_scale({2, 2, 2}), {0, 0, 0}, {-4, 0, 0}, {4, 0, 0}},
  };
  for (const Case& c : cases) {
    AudioApp a;
    // The listener is spawned before the sound, so it is there when the sink gets its first
    // points.
    if (c.listener) a.world().spawn(std::tuple{SpatialListener{}, *c.listener});
    auto tone = a.add_pitch(440.0f, Duration::from_secs(10));
    PlaybackSettings settings = held();
    settings.spatial_scale = c.scale;
    Entity e =
        a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, settings, Transform::from_translation(c.emitter_at)}).id();
    ASSERT_TRUE(a.update_until([&] { return sink_of(a, e) != nullptr; })) << c.name;
    // Further updates run after the start, so the points must also survive the two update systems
    // unchanged.
    a.update_for(20ms);
    auto [emitter, left, right] = sink_of(a, e)->positions();
    expect_near(emitter, c.emitter, c.name);
    expect_near(left, c.left, c.name);
    expect_near(right, c.right, c.name);
  }
}

// One sound goes through a chain of changes, and each step starts from the state the last one
// left, so the steps cannot be reordered without new expected values.
TEST(Spatial, UpdatesFollowEmitterListenerAndDefaultScale) {
  AudioApp a;
  Entity listener = a.world().spawn(std::tuple{SpatialListener{}, Transform::IDENTITY}).id();
  auto tone = a.add_pitch(440.0f, Duration::from_secs(10));
  Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, held(), Transform::from_xyz(1, 0, 0)}).id();
  ASSERT_TRUE(a.update_until([&] { return sink_of(a, e) != nullptr; }));

  // Moving (or turning) the emitter moves only the emitter point: translation times scale.
  a.world().get_mut<Transform>(e)->translation = Vec3{5, 1, 0};
  // The rotation must leave no trace in the emitter point, which comes from the translation alone.
  a.world().get_mut<Transform>(e)->rotation = Quat::from_rotation_y(1.0f);
  a.update_for(20ms);
  auto pts = sink_of(a, e)->positions();
  expect_near(pts[0], {5, 1, 0}, "moved emitter");
  expect_near(pts[1], {-2, 0, 0}, "ears stay");

  // A new default scale rescales the ears of every sink, not the emitter.
  a.world().resource<DefaultSpatialScale>() = DefaultSpatialScale{SpatialScale{{2, 2, 2}}};
  a.update_for(20ms);
  pts = sink_of(a, e)->positions();
  // The emitter did not change, so its point is not recomputed; with the new scale it would be
  // (10, 2, 0).
  expect_near(pts[0], {5, 1, 0}, "emitter keeps its point");
  expect_near(pts[1], {-4, 0, 0}, "rescaled left ear");
  expect_near(pts[2], {4, 0, 0}, "rescaled right ear");

  // Moving the listener moves the ears.
  a.world().get_mut<Transform>(listener)->translation = Vec3{0, 0, 3};
  a.update_for(20ms);
  pts = sink_of(a, e)->positions();
  // The default scale of 2 is still in force: (-2, 0, 3) becomes (-4, 0, 6).
  expect_near(pts[1], {-4, 0, 6}, "moved left ear");
  expect_near(pts[2], {4, 0, 6}, "moved right ear");

  // The entity's own scale applies to its emitter at once, to its ears when the listener
  // system next acts.
  a.world().get_mut<PlaybackSettings>(e)->spatial_scale = SpatialScale{{3, 3, 3}};
  a.update_for(20ms);
  pts = sink_of(a, e)->positions();
  // The sound's own scale replaces the default instead of multiplying it: (5, 1, 0) times 3 is
  // (15, 3, 0), not (30, 6, 0).
  expect_near(pts[0], {15, 3, 0}, "own scale on the emitter");
  // The listener has not changed since the last step, so the ears still carry the default scale of
  // 2.
  expect_near(pts[1], {-4, 0, 6}, "ears wait");
  // This move is what makes the listener system act, and it then picks up the own scale: -2 * 3 =
  // -6.
  a.world().get_mut<Transform>(listener)->translation = Vec3{0, 0, 0};
  a.update_for(20ms);
  pts = sink_of(a, e)->positions();
  expect_near(pts[1], {-6, 0, 0}, "ears with the own scale");

  // Despawning the listener is no change: the ears stay.
  a.world().despawn(listener);
  a.update_for(20ms);
  pts = sink_of(a, e)->positions();
  expect_near(pts[1], {-6, 0, 0}, "ears after the listener left");
}

// Both ends move before a single update. If the spatial systems ran ahead of propagation, the
// points would still be those of the identity transforms, one update late.
TEST(Spatial, PointsFollowTheTransformsPropagatedInTheSameUpdate) {
  AudioApp a;
  Entity listener = a.world().spawn(std::tuple{SpatialListener{}, Transform::IDENTITY}).id();
  auto tone = a.add_pitch(440.0f, Duration::from_secs(10));
  Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, held(), Transform::IDENTITY}).id();
  ASSERT_TRUE(a.update_until([&] { return sink_of(a, e) != nullptr; }));
  a.world().get_mut<Transform>(e)->translation = Vec3{7, 0, 0};
  a.world().get_mut<Transform>(listener)->translation = Vec3{0, 5, 0};
  a.app->update();  // one update: propagation, then the spatial updates
  auto pts = sink_of(a, e)->positions();
  expect_near(pts[0], {7, 0, 0}, "emitter");
  expect_near(pts[1], {-2, 5, 0}, "left ear");
  expect_near(pts[2], {2, 5, 0}, "right ear");
}

TEST(Spatial, MissingTransformAndSeveralListenersAreWarned) {
  // Capture begins before the application exists, so warnings from its first update are included.
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  AudioApp a;
  Entity first = a.world().spawn(std::tuple{SpatialListener{}, Transform::from_xyz(0, 0, 1)}).id();
  Entity second = a.world().spawn(std::tuple{SpatialListener{}, Transform::from_xyz(0, 0, 2)}).id();
  (void)second;
  auto tone = a.add_pitch(440.0f, Duration::from_secs(10));
  // No transform is given, so the emitter falls back to the origin and the sound still starts.
  Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, held()}).id();
  ASSERT_TRUE(a.update_until([&] { return sink_of(a, e) != nullptr; }));
  auto [emitter, left, right] = sink_of(a, e)->positions();
  expect_near(emitter, {0, 0, 0}, "no transform");
  // The ear's z of 1 comes from the first listener; the second would give 2.
  expect_near(left, {-2, 0, 1}, "first listener");
  std::vector<std::string> warnings;
  for (const auto& r : log->records())
    if (r.target == "quorvel_audio::audio_output") warnings.push_back(r.message);
  const std::vector<std::string> expected = {
      "Multiple SpatialListeners found. Using " + first.debug_format() + ".",
      "Spatial AudioPlayer with no GlobalTransform component. Using zero.",
  };
  // Comparing the whole list also fixes the order and the number of warnings: a repeated one would
  // fail here.
  EXPECT_EQ(warnings, expected);
}

TEST(Spatial, TheNearEarIsLouder) {
  struct Case {
    Vec3 emitter;
    float left, right;
  };
  // Default ears at x = -2 and x = 2; each ear hears the tone at 1 / max(1, distance).
  const Case cases[] = {
      {{-2, 0, 0}, 1.0f, 0.25f},
      {{2, 0, 0}, 0.25f, 1.0f},
      {{0, 0, 0}, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    AudioApp a;
    auto tone = a.add_pitch(440.0f, Duration::from_millis(200));
    Entity e = a.world()
                   .spawn(std::tuple{AudioPlayer<Pitch>{tone}, PlaybackSettings::ONCE.with_spatial(true),
                                     Transform::from_translation(c.emitter)})
                   .id();
    // An empty sink means the tone has been consumed. The settings are not paused here, unlike in
    // the tests that only read points, because the output itself is measured.
    ASSERT_TRUE(a.update_until([&] {
      const auto* s = sink_of(a, e);
      return s != nullptr && s->empty();
    }));
    // This closes the application, so the entity and its sink must not be used afterwards.
    auto p = a.finish();
    // The tolerance allows for the largest sample falling slightly short of the sine's crest.
    EXPECT_NEAR(Played::peak(p.left), c.left, 0.01) << c.emitter.x;
    EXPECT_NEAR(Played::peak(p.right), c.right, 0.01) << c.emitter.x;
  }
}

// A scale does not switch spatial playback on; only the spatial flag does, and it is off by
// default.
TEST(Spatial, SpatialOffPlaysPlainWhateverTheScale) {
  AudioApp a;
  auto tone = a.add_pitch(440.0f, Duration::from_millis(100));
  Entity e = a.world()
                 .spawn(std::tuple{AudioPlayer<Pitch>{tone},
                                   PlaybackSettings::ONCE.with_spatial_scale(SpatialScale{{9, 9, 9}}),
                                   Transform::from_xyz(50, 0, 0)})
                 .id();
  // Waiting for the plain sink first gives the next check its meaning: the spatial sink is absent
  // although the sound has started.
  ASSERT_TRUE(a.update_until([&] { return a.world().get<AudioSink>(e) != nullptr; }));
  EXPECT_EQ(sink_of(a, e), nullptr);
}

}  // namespace
}  // namespace audio_test
