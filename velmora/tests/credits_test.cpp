// The credits and the finale with sound through the disk driver: the credits camera and image
// over the whole window; final tracks started by the active snapshot, the credits raised once
// a track has played out (not while it is still loading) and hidden after their duration; the
// second final track and the loop track; the end of the timeline and playback stopping.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_output.hpp"
#include "quorvel_audio/sinks.hpp"
#include "quorvel_render/camera/camera.hpp"
#include "quorvel_sprite/sprite.hpp"
#include "quorvel_transform/components.hpp"
#include "velmora/src/overlay/credits.hpp"
#include "velmora/src/overlay/schedule.hpp"
#include "velmora/tests/overlay_app.hpp"

namespace velmora_test {
namespace {

using velmora::overlay::credits::CreditsSprite;
using velmora::overlay::credits::Credits2DCamera;
using velmora::overlay::credits::AudioFinaleRuntime;
using velmora::overlay::credits::CreditsState;
using velmora::overlay::credits::CreditsAspectRatioConfig;
using velmora::scene3d::AnimationSnapshot;
using velmora::scene3d::AudioFinaleConfig;

class Finale : public OverlayApp {
 protected:
  quorvel_ecs::Entity sprite;
  explicit Finale(const char* driver = "disk") : OverlayApp(true, std::chrono::milliseconds(50), driver) {
    const auto tone = source_path("tests/data/tone.ogg");
    std::filesystem::create_directories("assets/audio");
    for (const char* name : {"morvek_final1.ogg", "morvek_final2.ogg", "morvek_loop.ogg", "otra.ogg"}) {
      std::filesystem::copy_file(tone, std::filesystem::path("assets/audio") / name);
    }
    velmora::overlay::schedule::add_overlay_systems(app);
    app.update();
    sprite = only<CreditsSprite>();
  }
  velmora::scene3d::resources::AnimationTool& tool() {
    return world().resource<velmora::scene3d::resources::AnimationTool>();
  }
  AudioFinaleRuntime& rt() { return world().resource<AudioFinaleRuntime>(); }
  bool visible() { return world().resource<CreditsState>().visible; }
  float alpha() { return world().get<quorvel_sprite::sprite::Sprite>(sprite)->color.to_linear().alpha; }
  // Snapshots at 0, 10, 20 ... with these finales (nothing for an empty name), the tool paused.
  void finales(std::vector<std::string> files, float credits_duration = 0.0f) {
    tool().animation.snapshots.clear();
    for (std::size_t i = 0; i < files.size(); ++i) {
      AnimationSnapshot s;
      s.timestamp = static_cast<float>(i) * 10.0f;
      if (!files[i].empty()) {
        AudioFinaleConfig f;
        f.enabled = true;
        f.credits_enabled = true;
        f.audio_file = files[i];
        f.credits_duration = credits_duration;
        s.audio_finale = f;
      }
      tool().animation.snapshots.push_back(s);
    }
    tool().animation.total_duration = static_cast<float>(files.size()) * 10.0f;
    tool().is_playing = false;
  }
  void scrub(float t) {
    tool().scrub_time = t;
    tool().current_time = t;
  }
  bool sink_playing(quorvel_ecs::Entity e) {
    const auto* sink = world().get<quorvel_audio::sinks::AudioSink>(e);
    return sink == nullptr || !sink->empty();
  }
  // Updates (with a little real time for the audio thread) until `done`, at most ~8 s.
  template <class F>
  bool until(F&& done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      app.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return done();
  }
  std::string path_of(quorvel_ecs::Entity e) {
    const auto* player = world().get<quorvel_audio::audio::AudioPlayer<>>(e);
    if (!player || !player->handle.path()) return "";
    std::string text;
    player->handle.path()->display(text);
    return text;
  }
};

TEST_F(Finale, TheCreditsCameraAndImageCoverTheWindow) {
  const auto* cam = world().get<quorvel_render::camera::camera::Camera>(only<Credits2DCamera>());
  EXPECT_EQ(cam->order, 4);
  EXPECT_TRUE(cam->hdr);
  EXPECT_TRUE(cam->clear_color.is_none());
  EXPECT_EQ(cam->viewport->physical_size, (quorvel_math::UVec2{1280, 720}));
  world().resource<CreditsAspectRatioConfig>() = {1.0f, 3.0f};
  app.update();
  const auto& s = *world().get<quorvel_sprite::sprite::Sprite>(sprite);
  EXPECT_EQ(*s.custom_size, (quorvel_math::Vec2{1280.0f, 720.0f}));
  EXPECT_EQ(world().get<quorvel_transform::components::Transform>(sprite)->translation,
            (quorvel_math::Vec3{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(alpha(), 0.0f);
}

TEST_F(Finale, AFinalTrackRaisesTheCreditsOnlyOnceItHasPlayedOutAndTheyHideAfterTheirDuration) {
  finales({"", "morvek_final1.ogg"}, 5.0f);
  scrub(12.0f);
  app.update();
  ASSERT_TRUE(rt().final_entity.has_value());
  const quorvel_ecs::Entity track = *rt().final_entity;
  EXPECT_EQ(path_of(track), "audio/morvek_final1.ogg");
  // While the track loads or plays, the credits stay down.
  bool had_sink = false;
  while (rt().final_entity && sink_playing(track)) {
    had_sink = had_sink || world().get<quorvel_audio::sinks::AudioSink>(track) != nullptr;
    EXPECT_FALSE(visible());
    app.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    if (world().resource<quorvel_time::Time<>>().elapsed_secs() > 400.0f) break;
  }
  // The wait ended on a sink that ran empty, not on a player still without one. On a slow
  // machine the sink can appear, run empty and be despawned with its track between two looks;
  // only the played-out branch despawns the track.
  had_sink = had_sink || world().get<quorvel_audio::sinks::AudioSink>(track) != nullptr;
  EXPECT_TRUE(had_sink || !world().contains_entity(track));
  ASSERT_TRUE(until([&] { return visible(); }));
  app.update();
  EXPECT_EQ(alpha(), 1.0f);
  EXPECT_FALSE(rt().final_entity.has_value());
  // Started once only.
  EXPECT_EQ(rt().last_snapshot, 1u);
  // Five seconds of 50 ms frames later, hidden.
  for (int i = 0; i < 96; ++i) app.update();
  EXPECT_TRUE(visible());
  for (int i = 0; i < 6; ++i) app.update();
  EXPECT_FALSE(visible());
  app.update();
  EXPECT_EQ(alpha(), 0.0f);
}

TEST_F(Finale, TheSecondFinalTrackRaisesNoCreditsAndTheLoopTrackStartsOnce) {
  finales({"morvek_loop.ogg", "morvek_loop.ogg", "morvek_final2.ogg"});
  scrub(1.0f);
  app.update();
  ASSERT_TRUE(rt().loop_entity.has_value());
  const quorvel_ecs::Entity loop = *rt().loop_entity;
  EXPECT_EQ(path_of(loop), "audio/morvek_loop.ogg");
  EXPECT_EQ(world().get<quorvel_audio::audio::PlaybackSettings>(loop)->mode, quorvel_audio::PlaybackMode::Loop);
  scrub(11.0f);
  app.update();
  EXPECT_EQ(rt().loop_entity, loop);
  scrub(21.0f);
  app.update();
  ASSERT_TRUE(rt().final_entity.has_value());
  EXPECT_TRUE(rt().skip_credits);
  ASSERT_TRUE(until([&] { return !rt().final_entity.has_value(); }));
  for (int i = 0; i < 5; ++i) app.update();
  EXPECT_FALSE(visible());
  EXPECT_EQ(rt().loop_entity, loop);  // still looping
}

TEST_F(Finale, ATrackThatFailsToLoadCountsAsEnded) {
  finales({"perdida.ogg"});
  scrub(1.0f);
  app.update();
  ASSERT_TRUE(rt().final_entity.has_value());
  ASSERT_TRUE(until([&] { return visible(); }));
  EXPECT_FALSE(rt().final_entity.has_value());
}

TEST_F(Finale, TheEndOfTheTimelineRaisesTheCreditsAndStoppingPlaybackEndsTheTracks) {
  finales({"morvek_loop.ogg", "otra.ogg"});
  tool().is_playing = true;
  tool().current_time = 1.0f;
  app.update();
  tool().current_time = 25.0f;  // past the end while still playing
  app.update();
  EXPECT_TRUE(rt().timeline_end_credits);
  EXPECT_TRUE(rt().was_playing);
  // Playback stops: tracks and credits go.
  tool().is_playing = false;
  scrub(25.0f);
  app.update();
  EXPECT_FALSE(visible());
  EXPECT_FALSE(rt().timeline_end_credits);
  EXPECT_FALSE(rt().final_entity.has_value());
  EXPECT_FALSE(rt().loop_entity.has_value());
}

TEST_F(Finale, WhilePlayingTheResetKeepsCreditsAndTracksDown) {
  finales({"morvek_final1.ogg"});
  tool().is_playing = true;
  for (int i = 0; i < 20; ++i) {
    tool().current_time = 0.5f + 0.05f * static_cast<float>(i);
    app.update();
  }
  EXPECT_FALSE(rt().credits_shown);
  EXPECT_FALSE(rt().final_entity.has_value());
  EXPECT_EQ(rt().last_snapshot, 0u);
}

// Without a sound device no sink ever comes, so a final track cannot play: it counts as ended,
// the first final track raises the credits and the second still raises none.
class FinaleWithoutSound : public Finale {
 protected:
  FinaleWithoutSound() : Finale("dummy") {}
};

TEST_F(FinaleWithoutSound, AFinalTrackEndsAtOnceAndOnlyTheFirstRaisesTheCredits) {
  ASSERT_FALSE(world().resource<quorvel_audio::audio_output::AudioOutput>().output_handle.has_value());
  for (const auto& [file, raised] : {std::pair{"morvek_final1.ogg", true}, std::pair{"morvek_final2.ogg", false}}) {
    SCOPED_TRACE(file);
    rt() = AudioFinaleRuntime{};
    world().resource<CreditsState>() = CreditsState{};
    finales({"", file});
    scrub(12.0f);
    app.update();
    ASSERT_TRUE(rt().final_entity.has_value());
    // The track's source loads all the same; the credits do not wait for it.
    for (int i = 0; i < 3; ++i) app.update();
    EXPECT_FALSE(rt().final_entity.has_value());
    EXPECT_EQ(visible(), raised);
    app.update();
    EXPECT_EQ(alpha(), raised ? 1.0f : 0.0f);
  }
}

}  // namespace
}  // namespace velmora_test
