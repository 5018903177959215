// How the world's sounds begin and end as a listener hears them, read back from an offline
// output the test pulls: a despawned player's sound fades out, the players started in one
// update begin on one sample, and an output that cannot be written is reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/output.hpp"
#include "audio/sink.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace starts_and_ends_test_local {

constexpr std::size_t kBlock = 1024;

// The output the test pulls, and everything it has played so far.
struct Pulled {
  audio::OfflineOutput output;
  std::vector<float> played;
  void render(std::size_t blocks = 1) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t at = played.size();
      played.resize(at + 2 * kBlock);
      output.render(played.data() + at, kBlock);
    }
  }
};

// A tone that mixes a block of the output each time it is opened: the audio thread running
// while an update starts one sound after another.
struct RacingTone {
  Pulled* pulled = nullptr;
  using Sample = float;
  std::unique_ptr<::audio::Source> open_stream() const {
    pulled->render();
    return ::audio::sine(1000.0f, quorvel_utils::Duration::from_millis(30));
  }
};

}  // namespace starts_and_ends_test_local

QUORVEL_TYPE(starts_and_ends_test_local::RacingTone);
QUORVEL_AUDIO_SOURCE_SYSTEMS(starts_and_ends_test_local::RacingTone);

namespace starts_and_ends_test_local {
namespace {

using audio_test::AudioApp;
using audio_test::Played;
using quorvel_ecs::Entity;
using quorvel_utils::Duration;
using namespace quorvel_audio;
using namespace std::chrono_literals;

// An application whose output is `pulled`, with `RacingTone` playable.
AudioApp pulled_app(Pulled& pulled) {
  return AudioApp("dummy", [&](quorvel_app::App& app) {
    app.insert_resource(AudioOutput{pulled.output.handle()});
  });
}

TEST(StartsAndEnds, DespawnedPlayerFadesOutOverFiveMilliseconds) {
  Pulled pulled;
  AudioApp a = pulled_app(pulled);
  auto tone = a.add_pitch(1000.0f, Duration::from_secs(10));
  Entity e = a.world()
                 .spawn(std::tuple{AudioPlayer<Pitch>{tone}, PlaybackSettings::ONCE.with_volume(Volume{0.5f})})
                 .id();
  a.app->update();
  ASSERT_NE(a.world().get<AudioSink>(e), nullptr);
  pulled.render(4);
  const std::size_t despawned_at = pulled.played.size() / 2;
  a.world().despawn(e);
  a.app->update();
  pulled.render(2);
  Played p;
  for (std::size_t i = 0; i < pulled.played.size(); i += 2) {
    p.left.push_back(pulled.played[i]);
    p.right.push_back(pulled.played[i + 1]);
  }
  const std::size_t last = p.last();
  const auto peak = [&](std::size_t from, std::size_t to) {
    return Played::peak(std::vector<float>(p.left.begin() + from, p.left.begin() + to));
  };
  EXPECT_NEAR(peak(despawned_at - 48, despawned_at), 0.5f, 0.01f);
  EXPECT_GT(last, despawned_at + 240 - 96);
  EXPECT_LT(last, despawned_at + 240);
  // The ramp's last 48 of 240 frames: a fifth of the level at most, where a cut kept all of it.
  EXPECT_LT(peak(last + 1 - 48, last + 1), 0.5f * 49 / 241 + 1e-3f);
}

TEST(StartsAndEnds, PlayersStartedInOneUpdateBeginOnOneSample) {
  for (int players : {2, 20}) {
    SCOPED_TRACE(players);
    Pulled pulled;
    AudioApp a = pulled_app(pulled);
    add_playable_source<RacingTone>(*a.app);
    auto tone = a.world().resource<quorvel_asset::Assets<RacingTone>>().add(RacingTone{&pulled});
    const float volume = 0.5f / static_cast<float>(players);
    for (int i = 0; i < players; ++i)
      a.world().spawn(std::tuple{AudioPlayer<RacingTone>{tone}, PlaybackSettings::ONCE.with_volume(Volume{volume})});
    a.app->update();
    ASSERT_EQ(pulled.played.size(), 2 * kBlock * static_cast<std::size_t>(players)) << "a block mixed per start";
    EXPECT_EQ(Played::peak(pulled.played), 0.0f) << "nothing heard before the update has started them all";
    pulled.render(3);

    // One tone alone, from the first frame of a block.
    Pulled alone;
    auto s = ::audio::Sink::try_new(alone.output.handle()).unwrap();
    s.set_volume(volume);
    s.append(::audio::sine(1000.0f, Duration::from_millis(30)));
    alone.render(3);
    const std::size_t start = 2 * kBlock * static_cast<std::size_t>(players);
    float worst = 0.0f;
    for (std::size_t i = 0; i < alone.played.size(); ++i)
      worst = std::max(worst, std::fabs(pulled.played[start + i] - static_cast<float>(players) * alone.played[i]));
    EXPECT_LT(worst, 1e-5f) << "the sum of sample-aligned copies is the copy times their number";
    EXPECT_NEAR(Played::peak(pulled.played), 0.5f, 0.01f);
  }
}

std::vector<std::string> errors_of(const quorvel_utils::testing::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.target == "quorvel_audio::audio_output") out.push_back(r.message);
  return out;
}

TEST(StartsAndEnds, OutputThatCannotBeWrittenIsReportedOnceAndSoundsStillEnd) {
  struct Case {
    const char* file;  // where SDL's disk driver writes; empty for the test's own file
    std::size_t reports;
  };
  for (const Case& c : {Case{"/dev/full", 1}, Case{"", 0}}) {
    SCOPED_TRACE(c.file);
    quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
    const std::string file = c.file;
    AudioApp a("disk", [&](quorvel_app::App&) {
      if (!file.empty()) ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    });
    ASSERT_TRUE(a.world().resource<AudioOutput>().output_handle.has_value()) << "the device opens";
    auto tone = a.add_pitch(440.0f, Duration::from_millis(50));
    Entity e = a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, PlaybackSettings::DESPAWN}).id();
    ASSERT_TRUE(a.update_until([&] { return !a.world().get_entity_mut(e).has_value(); }))
        << "a sound on a failed output still ends";
    if (c.reports > 0) {
      ASSERT_TRUE(a.update_until([&] { return !errors_of(log.sink()).empty(); }));
    }
    a.update_for(100ms);
    const auto errors = errors_of(log.sink());
    ASSERT_EQ(errors.size(), c.reports);
    if (c.reports > 0) {
      EXPECT_EQ(errors[0],
                "The default audio device failed: its output can no longer be written. Sounds play on unheard.");
    }
  }
}

}  // namespace
}  // namespace starts_and_ends_test_local
