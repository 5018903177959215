// Sounds started by the plugin's systems, played through SDL's disk driver and read back.
#include <gtest/gtest.h>

#include "quorvel_ecs/world/shared_world_view.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace audio_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_transform::components::GlobalTransform;
using quorvel_transform::components::Transform;
using quorvel_utils::Duration;
using namespace std::chrono_literals;

template <class S>
bool has(quorvel_ecs::World& w, Entity e) {
  return w.get<S>(e) != nullptr;
}

// A sink component that exists and has ended.
bool ended(quorvel_ecs::World& w, Entity e) {
  if (const auto* s = w.get<AudioSink>(e)) return s->empty();
  if (const auto* s = w.get<SpatialAudioSink>(e)) return s->empty();
  // No sink yet counts as not ended, so a wait on this also covers the time before the sound
  // starts.
  return false;
}

TEST(Playback, PitchPlaysAtItsLevelLengthAndFrequency) {
  // Lengths are in frames at 48,000 Hz, so 250 ms are 12,000. In the last case speed 2 halves that
  // to 6,000 and doubles 440 Hz to 880, while the gain is 0.5 × 0.5 = 0.25.
  struct Case {
    float volume, global, speed;
    double length, hz, peak;
  };
  // The sink's gain is the settings' volume times the global volume; speed shortens the
  // tone and raises its pitch by the same factor.
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, 12000, 440, 1.0},
      {0.5f, 0.8f, 1.0f, 12000, 440, 0.4},
      {0.5f, 0.5f, 2.0f, 6000, 880, 0.25},
  };
  for (const Case& c : cases) {
    // Each case has an application of its own, so the recording holds this one tone and the
    // measurements see nothing else.
    AudioApp a;
    // Set before the player is spawned, because the global volume enters the gain when the sink is
    // made.
    a.world().resource<GlobalVolume>() = GlobalVolume{Volume{c.global}};
    auto tone = a.add_pitch(440.0f, Duration::from_millis(250));
    Entity e = a.world()
                   .spawn(std::tuple{AudioPlayer<Pitch>{tone},
                                     PlaybackSettings::ONCE.with_volume({c.volume}).with_speed(c.speed)})
                   .id();
    ASSERT_TRUE(a.update_until([&] { return ended(a.world(), e); }));
    // A Once sound keeps its player, settings and empty sink.
    EXPECT_TRUE(has<AudioPlayer<Pitch>>(a.world(), e));
    EXPECT_TRUE(has<PlaybackSettings>(a.world(), e));
    auto p = a.finish();
    // The tolerance of 48 frames is one millisecond.
    EXPECT_NEAR(static_cast<double>(p.length()), c.length, 48.0) << c.volume << " " << c.speed;
    EXPECT_NEAR(frequency(p.audible(p.left), 48000), c.hz, 3.0);
    EXPECT_NEAR(Played::peak(p.left), c.peak, 0.01);
    // The tone has one channel, which must reach both sides unchanged and equal.
    EXPECT_EQ(p.left, p.right);
  }
}

TEST(Playback, GlobalVolumeIsReadOnlyWhenTheSinkIsMade) {
  AudioApp a;
  a.world().resource<GlobalVolume>() = GlobalVolume{Volume{0.5f}};
  auto tone = a.add_pitch(440.0f, Duration::from_millis(300));
  Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, PlaybackSettings::ONCE.with_volume({0.5f})}).id();
  // The sink has to exist before the volume changes; a change made earlier would be part of the
  // gain.
  ASSERT_TRUE(a.update_until([&] { return has<AudioSink>(a.world(), e); }));
  a.world().resource<GlobalVolume>() = GlobalVolume{Volume{1.0f}};
  ASSERT_TRUE(a.update_until([&] { return ended(a.world(), e); }));
  auto p = a.finish();
  // The gain stays at 0.5 × 0.5 = 0.25. Had the new global volume been applied, the peak would be
  // 0.5.
  EXPECT_NEAR(Played::peak(p.left), 0.25, 0.01);
}

TEST(Playback, OggFileLoadsAndPlays) {
  AudioApp a;
  // 11,025 frames at 44,100 Hz are a quarter of a second, which is 12,000 frames at the output's
  // 48,000 Hz.
  a.put("audio/bang.ogg", tone_ogg(1000.0, 44100, 11025));
  auto h = a.server().load<AudioSource>("audio/bang.ogg");
  Entity e = a.world().spawn(AudioPlayer<>{h}).id();
  // The request waits for its asset, then plays once.
  ASSERT_TRUE(a.update_until([&] { return ended(a.world(), e); }));
  auto p = a.finish();
  EXPECT_NEAR(static_cast<double>(p.length()), 12000.0, 96.0);
  EXPECT_NEAR(frequency(p.audible(p.left), 48000), 1000.0, 5.0);
  // The margins are wider than for a generated tone, since Vorbis is lossy and the file's rate has
  // to be converted.
  EXPECT_NEAR(Played::peak(p.left), 0.5, 0.03);
}

TEST(Playback, WeakHandleToALoadedSourceStarts) {
  AudioApp a;
  auto tone = a.add_pitch(440.0f, Duration::from_millis(100));
  // `tone` is a strong handle that lives to the end of the test, so the asset stays alive although
  // the player holds a weak one.
  Entity e = a.world().spawn(AudioPlayer<Pitch>{tone.clone_weak()}).id();
  ASSERT_TRUE(a.update_until([&] { return has<AudioSink>(a.world(), e); }));
}

TEST(Playback, LoopRepeatsUntilTheSinkIsDropped) {
  AudioApp a;
  auto tone = a.add_pitch(1000.0f, Duration::from_millis(50));
  Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, PlaybackSettings::LOOP}).id();
  ASSERT_TRUE(a.update_until([&] { return has<AudioSink>(a.world(), e); }));
  // Loop mode sets neither marker: there is no end at which the entity or its components should
  // go.
  EXPECT_FALSE(has<PlaybackDespawnMarker>(a.world(), e));
  EXPECT_FALSE(has<PlaybackRemoveMarker>(a.world(), e));
  // 400 ms would hold eight passes of the 50 ms tone, so a sound played once would have ended by
  // now.
  a.update_for(400ms);
  EXPECT_FALSE(ended(a.world(), e));
  // Dropping the sink ends the sound (the player goes too, or the entity would be a request
  // again and start anew).
  a.world().entity_mut(e).remove<std::tuple<AudioPlayer<Pitch>, AudioSink>>();
  // Records silence after the removal: 200 ms are about 9,600 frames, and the check below asks for
  // 4,800 of them, which leaves some 100 ms for the sound to stop.
  a.update_for(200ms);
  auto p = a.finish();
  EXPECT_GT(p.length(), 3u * 2400);               // several passes of the 2,400-frame tone
  EXPECT_LT(p.last() + 1, p.left.size() - 4800);  // silent well before the end of the file
  EXPECT_NEAR(frequency(p.audible(p.left), 48000), 1000.0, 5.0);
}

TEST(Playback, DespawnModeDespawnsTheTreeAtTheEnd) {
  AudioApp a;
  auto short_tone = a.add_pitch(440.0f, Duration::from_millis(100));
  // Shorter than the parent's tone, but looped below, so it would play on after the parent's end
  // if nothing stopped it.
  auto long_tone = a.add_pitch(440.0f, Duration::from_millis(50));
  // An outer parent, there to show that the despawned entity also leaves its parent's list of
  // children.
  Entity holder = a.world().spawn_empty().id();
  Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{short_tone}, PlaybackSettings::DESPAWN}).id();
  quorvel_hierarchy::child_builder::attach_child(a.world(), holder, e);
  Entity child = quorvel_hierarchy::child_builder::spawn_child(
      a.world(), e, std::tuple{AudioPlayer<Pitch>{long_tone}, PlaybackSettings::LOOP});
  ASSERT_TRUE(a.update_until([&] { return has<AudioSink>(a.world(), e); }));
  EXPECT_TRUE(has<PlaybackDespawnMarker>(a.world(), e));
  ASSERT_TRUE(a.update_until([&] { return !a.world().get_entity_mut(e).has_value(); }));
  // The child's own mode is Loop, so it can only have gone along with its parent.
  EXPECT_FALSE(a.world().get_entity_mut(child).has_value());
  const auto* children = a.world().get<quorvel_hierarchy::components::Children>(holder);
  // The component stays on the holder when its last child goes; only the list becomes empty.
  ASSERT_NE(children, nullptr);
  EXPECT_TRUE(children->empty());
  a.update_for(200ms);
  auto p = a.finish();
  // The child's loop stopped with its parent.
  EXPECT_LT(p.last() + 1, p.left.size() - 4800);
}

TEST(Playback, RemoveModeStripsExactlyThePlaybackComponents) {
  AudioApp a;
  auto tone = a.add_pitch(440.0f, Duration::from_millis(100));
  // `Transform` stands for the components that have nothing to do with playback. `GlobalTransform`
  // is not named here, yet it has to be present and survive as well.
  Entity e = a.world()
                 .spawn(std::tuple{AudioPlayer<Pitch>{tone}, PlaybackSettings::REMOVE, Transform::from_xyz(1, 2, 3)})
                 .id();
  ASSERT_TRUE(a.update_until([&] { return has<PlaybackRemoveMarker>(a.world(), e); }));
  EXPECT_TRUE(has<AudioSink>(a.world(), e));
  // No update runs between this wait and the checks that follow, so the sink, the player, the
  // settings and the marker must all leave in the same update.
  ASSERT_TRUE(a.update_until([&] { return !has<AudioSink>(a.world(), e); }));
  EXPECT_FALSE(has<AudioPlayer<Pitch>>(a.world(), e));
  EXPECT_FALSE(has<PlaybackSettings>(a.world(), e));
  EXPECT_FALSE(has<PlaybackRemoveMarker>(a.world(), e));
  EXPECT_TRUE(has<Transform>(a.world(), e));
  EXPECT_TRUE(has<GlobalTransform>(a.world(), e));
  // It is no request any more: nothing starts again.
  a.update_for(100ms);
  EXPECT_FALSE(has<AudioSink>(a.world(), e));
}

TEST(Playback, PausedSoundIsSilentUntilStoppedThenCleanedUp) {
  AudioApp a;
  auto tone = a.add_pitch(440.0f, Duration::from_millis(100));
  Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, PlaybackSettings::DESPAWN.with_paused()}).id();
  ASSERT_TRUE(a.update_until([&] { return has<AudioSink>(a.world(), e); }));
  EXPECT_TRUE(has<PlaybackDespawnMarker>(a.world(), e));
  // Three times the tone's length: a paused sink uses up no samples, so it is still not empty
  // afterwards.
  a.update_for(300ms);
  EXPECT_FALSE(a.world().get<AudioSink>(e)->empty());
  // A stop counts as an end even while paused, and the entity is then despawned as its mode says.
  a.world().get<AudioSink>(e)->stop();
  ASSERT_TRUE(a.update_until([&] { return !a.world().get_entity_mut(e).has_value(); }));
  auto p = a.finish();
  // The length counts what can be heard, so silence written during the pause adds nothing.
  EXPECT_EQ(p.length(), 0u);
}

TEST(Playback, DespawningThePlayingEntityStopsItsSound) {
  AudioApp a;
  // Ten seconds outlast the whole test, so silence at the end of the recording can come only from
  // the despawn.
  auto tone = a.add_pitch(440.0f, Duration::from_secs(10));
  Entity e = a.world().spawn(AudioPlayer<Pitch>{tone}).id();
  ASSERT_TRUE(a.update_until([&] { return has<AudioSink>(a.world(), e); }));
  a.update_for(100ms);
  a.world().despawn(e);
  a.update_for(300ms);
  auto p = a.finish();
  // Shows that the sound had begun, so the silence checked next is a stop and not a failed start.
  EXPECT_GT(p.length(), 0u);
  EXPECT_LT(p.last() + 1, p.left.size() - 4800);
}

TEST(Playback, EntityDespawnedBeforeItsSinkIsInsertedDropsTheSink) {
  // Captures from Debug up, so that the note about the dropped sink is among the records.
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Debug);
  AudioApp a;
  auto tone = a.add_pitch(440.0f, Duration::from_secs(10));
  Entity e = a.world().spawn(AudioPlayer<Pitch>{tone}).id();
  // Run by hand and not by the schedule, because the despawn has to fall between the system's run
  // and the applying of its commands.
  auto system = quorvel_ecs::system::make_system<&audio_output::play_queued_audio_system<Pitch>>();
  system->initialize(a.world());
  ASSERT_TRUE(system->validate_params(a.world()));
  // The run makes the sink but only queues its insertion; `apply_deferred_work` carries that out
  // below.
  system->run_on_shared_world(quorvel_ecs::world::SharedWorldView(a.world()));
  a.world().despawn(e);
  system->apply_deferred_work(a.world());  // the insertion finds no entity: no panic
  bool logged = false;
  for (const auto& r : log->records())
    logged = logged ||
             r.message == "Entity " + e.debug_format() + " was despawned before its sound started; dropping the sink.";
  EXPECT_TRUE(logged);
  a.update_for(200ms);
  auto p = a.finish();
  EXPECT_LT(p.last() + 1, p.left.size() - 4800);  // the dropped sink fell silent
}

TEST(Playback, SourceWithoutSamplesEndsEvenWhenLooped) {
  AudioApp a;
  // A tone ends once no more than 20,833 ns remain, so one of exactly that length yields no sample
  // at all.
  auto none = a.add_pitch(440.0f, Duration(0, 20'833));
  Entity once = a.world().spawn(std::tuple{AudioPlayer<Pitch>{none}, PlaybackSettings::DESPAWN}).id();
  Entity looped = a.world().spawn(std::tuple{AudioPlayer<Pitch>{none}, PlaybackSettings::LOOP}).id();
  ASSERT_TRUE(a.update_until([&] { return !a.world().get_entity_mut(once).has_value(); }));
  // Loop mode never despawns, so this waits for the sink to be empty: repeating a source without
  // samples has to end too.
  ASSERT_TRUE(a.update_until([&] { return ended(a.world(), looped); }));
}

TEST(Playback, InvalidGainsAndSpeedsAreRefusedWithAWarning) {
  struct Case {
    float volume, speed;
    const char* warning;
    double peak, length;
  };
  const float nan = std::nanf("");
  // Each case has one bad value. A refused gain leaves silence, so peak and audible length are 0;
  // a refused speed becomes 1, so 100 ms stay 4,800 frames at the gain of 0.5.
  const Case cases[] = {
      {nan, 1.0f, "Volume NaN is not a finite gain of 0 or more; using 0.", 0.0, 0},
      {-1.0f, 1.0f, "Volume -1 is not a finite gain of 0 or more; using 0.", 0.0, 0},
      {2000.0f, 1.0f, "Volume 2000 is above the largest gain 1000; using 0.", 0.0, 0},
      {0.5f, nan, "Speed NaN is not a finite factor above 0; using 1.", 0.5, 4800},
      {0.5f, -2.0f, "Speed -2 is not a finite factor above 0; using 1.", 0.5, 4800},
      {0.5f, 0.0f, "Speed 0 is not a finite factor above 0; using 1.", 0.5, 4800},
  };
  for (const Case& c : cases) {
    quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
    AudioApp a;
    auto tone = a.add_pitch(440.0f, Duration::from_millis(100));
    Entity e = a.world()
                   .spawn(std::tuple{AudioPlayer<Pitch>{tone},
                                     PlaybackSettings::ONCE.with_volume({c.volume}).with_speed(c.speed)})
                   .id();
    // A sound at gain 0 still runs to its end, so this wait serves the silent cases too.
    ASSERT_TRUE(a.update_until([&] { return ended(a.world(), e); })) << c.warning;
    auto messages = log->messages();
    // Looks for the text among all messages, so a further warning would not fail the case.
    EXPECT_NE(std::find(messages.begin(), messages.end(), c.warning), messages.end()) << c.warning;
    auto p = a.finish();
    EXPECT_NEAR(Played::peak(p.left), c.peak, 0.01) << c.warning;
    EXPECT_NEAR(static_cast<double>(p.length()), c.length, 48.0) << c.warning;
  }
}

}  // namespace
}  // namespace audio_test
