// What building the plugin leaves in the application: resources, the output (or its
// absence), type registrations, the loader and the systems' names.
#include <gtest/gtest.h>

#include <map>

#include "quorvel_asset/event/failed.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/reflect/app_type_registry.hpp"
#include "quorvel_ecs/reflect/component.hpp"
#include "quorvel_ecs/schedule/set.hpp"
#include "quorvel_reflect/type_registry.hpp"
#include "quorvel_transform/components.hpp"
#include "quorvel_utils/testing.hpp"
#include "support.hpp"

namespace audio_test {
namespace {

using quorvel_ecs::Entity;
using quorvel_utils::Duration;
using namespace std::chrono_literals;

// Keeps the order and any duplicates, so comparing the result with a vector of one message also
// proves that it was logged once.
std::vector<std::string> messages_of(const quorvel_utils::testing::CapturingSink& sink, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.target == target) out.push_back(r.message);
  return out;
}

TEST(AudioPluginTest, NoDeviceWarnsOnceAndAudioStaysOffWhileAssetsLoad) {
  // Declared before the application, so that it catches what is logged while the plugin is being
  // built.
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  // With the dummy driver the plugin finds no output device.
  AudioApp a("dummy");
  // The resource is there even so; only its handle is empty.
  EXPECT_FALSE(a.world().resource<AudioOutput>().output_handle.has_value());
  a.put("bang.ogg", tone_ogg(440.0, 22050, 2205));
  auto h = a.server().load<AudioSource>("bang.ogg");
  Entity e = a.world().spawn(AudioPlayer<>{h}).id();
  Entity tone = a.world().spawn(AudioPlayer<Pitch>{a.add_pitch(440.0f, Duration::from_millis(10))}).id();
  // Loading does not depend on the output: the file must arrive although nothing can play it.
  ASSERT_TRUE(
      a.update_until([&] { return a.world().resource<quorvel_asset::Assets<AudioSource>>().get(h) != nullptr; }));
  // Further updates after the asset has arrived, in which a sink would have been made if there
  // were an output.
  a.update_for(50ms);
  EXPECT_EQ(a.world().get<AudioSink>(e), nullptr);
  EXPECT_EQ(a.world().get<AudioSink>(tone), nullptr);
  EXPECT_EQ(messages_of(log.sink(), "quorvel_audio::audio_output"), std::vector<std::string>{"No audio device found."});
}

TEST(AudioPluginTest, ResourcesComeFromTheSettingsAndReplaceEarlierOnes) {
  struct Case {
    bool preinsert;
    AudioPlugin plugin;
    float volume;
    quorvel_math::Vec3 scale;
  };
  AudioPlugin custom;
  custom.initial_global_volume = GlobalVolume{Volume{0.25f}};
  custom.initial_spatial_scale = SpatialScale{{2, 3, 4}};
  // The second case shows that a plugin with default fields overwrites earlier resources too: 0.7
  // becomes 1. The third shows that changed fields arrive as given.
  const Case cases[] = {
      {false, AudioPlugin{}, 1.0f, {1, 1, 1}},
      {true, AudioPlugin{}, 1.0f, {1, 1, 1}},
      {true, custom, 0.25f, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    AudioApp a(
        "dummy",
        [&](quorvel_app::App& app) {
          // Runs before the plugin is built, so these values are the earlier ones that it must
          // replace.
          if (!c.preinsert) return;
          // 0.7 and 9 differ from every expected value, so one left in place would show.
          app.insert_resource(GlobalVolume{Volume{0.7f}});
          app.insert_resource(DefaultSpatialScale{SpatialScale{{9, 9, 9}}});
        },
        c.plugin);
    // Compared without a tolerance, as 1 and 0.25 are exact in a float.
    EXPECT_EQ(a.world().resource<GlobalVolume>().volume.value, c.volume);
    EXPECT_EQ(a.world().resource<DefaultSpatialScale>().scale.value, c.scale);
  }
}

TEST(AudioPluginTest, WithoutADeviceALoadedSourcesDespawnAndRemovePlayersEndAtOnce) {
  struct Case {
    PlaybackMode mode;
    bool pitch, spatial;
    bool despawned, keeps_player;
  };
  // Despawn and Remove take effect although nothing was heard, while Once and Loop leave the
  // player and its settings alone. In the despawned rows `keeps_player` is not read, because the
  // checking loop moves on first.
  const Case cases[] = {
      {PlaybackMode::Despawn, false, false, true, false}, {PlaybackMode::Despawn, true, false, true, false},
      {PlaybackMode::Despawn, false, true, true, false},  {PlaybackMode::Remove, false, false, false, false},
      {PlaybackMode::Remove, true, true, false, false},   {PlaybackMode::Once, false, false, false, true},
      {PlaybackMode::Loop, true, false, false, true},
  };
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  AudioApp a("dummy");
  a.put("bang.ogg", tone_ogg(440.0, 22050, 2205));
  auto h = a.server().load<AudioSource>("bang.ogg");
  // The players are spawned after the load, so none of them ends or stays because its source is
  // still on the way.
  ASSERT_TRUE(
      a.update_until([&] { return a.world().resource<quorvel_asset::Assets<AudioSource>>().get(h) != nullptr; }));
  // A full second, so a player that ends within three updates cannot have waited for the tone's
  // length.
  auto tone = a.add_pitch(440.0f, Duration::from_secs(1));
  std::vector<Entity> players;
  for (const Case& c : cases) {
    PlaybackSettings settings = PlaybackSettings::ONCE.with_mode(c.mode);
    settings.spatial = c.spatial;
    // A component from outside playback, which must stay on each entity that is not despawned.
    const auto at = quorvel_transform::components::Transform::from_xyz(1, 2, 3);
    players.push_back(c.pitch ? a.world().spawn(std::tuple{AudioPlayer<Pitch>{tone}, settings, at}).id()
                              : a.world().spawn(std::tuple{AudioPlayer<>{h}, settings, at}).id());
  }
  // A fixed number of updates and not a wait: the ending has to be prompt, and the Once and Loop
  // players give no change to wait for.
  for (int i = 0; i < 3; ++i) a.app->update();
  // Players were pushed in the order of the cases, so one index serves both.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Entity e = players[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(!a.world().get_entity_mut(e).has_value(), c.despawned);
    // The entity is gone, so there are no components left to look at.
    if (c.despawned) continue;
    // The player's type depends on the kind of source, and `AudioPlayer<>` is the one for
    // `AudioSource`.
    const bool has_player =
        c.pitch ? a.world().get<AudioPlayer<Pitch>>(e) != nullptr : a.world().get<AudioPlayer<>>(e) != nullptr;
    EXPECT_EQ(has_player, c.keeps_player);
    EXPECT_EQ(a.world().get<PlaybackSettings>(e) != nullptr, c.keeps_player);
    EXPECT_NE(a.world().get<quorvel_transform::components::Transform>(e), nullptr);
    EXPECT_EQ(a.world().get<AudioSink>(e), nullptr);
    EXPECT_EQ(a.world().get<SpatialAudioSink>(e), nullptr);
  }
  // The missing device is the only thing reported; ending the players adds no warning under this
  // target.
  EXPECT_EQ(messages_of(log.sink(), "quorvel_audio::audio_output"), std::vector<std::string>{"No audio device found."});
}

TEST(AudioPluginTest, AnEarlierOutputIsKeptAndNoDeviceOpened) {
  // The disk driver has a device that would open, so the empty handle below can come only from the
  // resource inserted first.
  AudioApp a("disk", [](quorvel_app::App& app) { app.init_resource<AudioOutput>(); });
  EXPECT_FALSE(a.world().resource<AudioOutput>().output_handle.has_value());
  auto tone = a.add_pitch(440.0f, Duration::from_millis(10));
  Entity e = a.world().spawn(AudioPlayer<Pitch>{tone}).id();
  a.update_for(50ms);
  EXPECT_EQ(a.world().get<AudioSink>(e), nullptr);
  EXPECT_EQ(a.finish().left.size(), 0u);  // the disk driver never wrote
}

TEST(AudioPluginTest, SettingTypesAreRegisteredWithTheirTypeData) {
  AudioApp a("dummy");
  auto registry = a.world().resource<quorvel_ecs::reflect::AppTypeRegistry>().read();
  struct Case {
    std::string path;
    bool default_value, resource, component;
  };
  // Settings that are resources or components carry the operations of their kind, and plain field
  // types carry neither. The plugin does not register `SpatialScale` by name; it comes along as
  // part of the types that hold it.
  const Case cases[] = {
      {"quorvel_audio::audio::Volume", false, false, false},
      {"quorvel_audio::audio::GlobalVolume", true, true, false},
      {"quorvel_audio::audio::SpatialListener", true, false, true},
      {"quorvel_audio::audio::DefaultSpatialScale", true, true, false},
      {"quorvel_audio::audio::PlaybackMode", false, false, false},
      {"quorvel_audio::audio::PlaybackSettings", true, false, true},
      {"quorvel_audio::audio::SpatialScale", false, false, false},
  };
  for (const Case& c : cases) {
    const auto* r = registry->get_with_type_path(c.path);
    // Stops the test here, because the next lines dereference the entry.
    ASSERT_NE(r, nullptr) << c.path;
    // Each comparison checks absence as well as presence, so type data on the wrong type fails
    // too.
    EXPECT_EQ(r->data<quorvel_reflect::ReflectDefault>() != nullptr, c.default_value) << c.path;
    EXPECT_EQ(r->data<quorvel_ecs::reflect::component::ReflectedResourceOps>() != nullptr, c.resource) << c.path;
    EXPECT_EQ(r->data<quorvel_ecs::reflect::component::ReflectedComponentOps>() != nullptr, c.component) << c.path;
  }
  // Field types and the handles of the two asset types come along.
  for (const char* path : {"core::option::Option<quorvel_audio::audio::SpatialScale>", "quorvel_math::Vec3",
                           "quorvel_asset::handle::Handle<quorvel_audio::audio_source::AudioSource>",
                           "quorvel_asset::handle::Handle<quorvel_audio::pitch::Pitch>"}) {
    EXPECT_NE(registry->get_with_type_path(path), nullptr) << path;
  }
}

TEST(AudioPluginTest, LoaderServesItsThreeExtensionsAndRefusesWhatDoesNotDecode) {
  AudioApp a("dummy");
  const auto good = tone_ogg(440.0, 22050, 2205);
  struct Case {
    const char* path;
    std::vector<std::uint8_t> bytes;
    const char* error;  // a part of the failure's text; null when it loads
  };
  // The same good bytes under three names test the choice of loader by extension. The other cases
  // test the content: an empty file, 300 bytes that are no Ogg, and a good file cut off after 60
  // bytes.
  const Case cases[] = {
      {"a.ogg", good, nullptr},
      {"b.oga", good, nullptr},
      {"c.spx", good, nullptr},
      {"d.ogg", {}, "the file is not a readable Ogg Vorbis stream"},
      {"e.ogg", std::vector<std::uint8_t>(300, 'x'), "the file is not a readable Ogg Vorbis stream"},
      {"f.ogg", std::vector<std::uint8_t>(good.begin(), good.begin() + 60), "not a readable Ogg Vorbis"},
  };
  std::vector<quorvel_asset::Handle<AudioSource>> handles;
  for (const Case& c : cases) {
    a.put(c.path, c.bytes);
    // Handles are kept in the order of the cases, so an index found through a handle also names
    // its case.
    handles.push_back(a.server().load<AudioSource>(c.path));
  }
  // The failure events are read as they come: a queue keeps them for two updates only.
  std::map<std::size_t, std::string> failures;  // by case
  ASSERT_TRUE(a.update_until([&] {
    const auto& failed =
        a.world().resource<quorvel_ecs::event::Events<quorvel_asset::AssetLoadFailedEvent<AudioSource>>>();
    // Both queues are read, since an event moves from the newer to the older before it is dropped.
    // One seen twice just writes the same text to its entry again.
    for (const auto* seq : {&failed.older_events, &failed.newer_events})
      for (const auto& instance : seq->events)
        for (std::size_t i = 0; i < handles.size(); ++i)
          if (handles[i].id() == instance.event.id) failures[i] = instance.event.error.display_format();
    // The wait ends when each handle has either loaded or failed, so one bad file does not hold up
    // the others.
    for (const auto& h : handles) {
      auto state = a.server().load_state(h.id());
      if (!state.is_loaded() && !state.is_failed()) return false;
    }
    return true;
  }));
  a.update_for(20ms);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const AudioSource* source = a.world().resource<quorvel_asset::Assets<AudioSource>>().get(handles[i]);
    if (!c.error) {
      ASSERT_NE(source, nullptr) << c.path;
      // The asset keeps the file in its encoded form, so its size is that of the file and not of
      // the decoded samples.
      EXPECT_EQ(source->encoded_bytes->size(), good.size()) << c.path;
      continue;
    }
    EXPECT_EQ(source, nullptr) << c.path;
    // A case without a failure event gets a new entry here, and the search for its error text then
    // fails the test.
    const std::string text = failures[i];
    EXPECT_NE(text.find(c.error), std::string::npos) << c.path << ": " << text;
  }
}

TEST(AudioPluginTest, LoaderIsNamedAndHasEmptySettings) {
  AudioLoader loader;
  // The whole vector is compared, so the order counts as well as the names.
  EXPECT_EQ(loader.extensions(), (std::vector<std::string>{"oga", "ogg", "spx"}));
  // The erased loader must still report the full type names of the loader and of the asset it
  // makes.
  auto erased = quorvel_asset::server::erase_loader(AudioLoader{});
  EXPECT_EQ(erased->loader_type_name(), "quorvel_audio::audio_source::AudioLoader");
  EXPECT_EQ(erased->asset_type_name(), "quorvel_audio::audio_source::AudioSource");
  // Empty settings are still a value; nullopt would mean that there are none.
  EXPECT_NE(erased->default_meta()->loader_settings(), std::nullopt);
}

TEST(AudioPluginTest, SystemsAndTheSetAreNamed) {
  using quorvel_ecs::system::make_system;
  namespace out = quorvel_audio::audio_output;
  // The names hold the full namespace and the template argument, so moving or renaming one of
  // these types fails here. `AudioPlayer<>` is written without an argument, because `AudioSource`
  // is its default.
  const std::pair<std::string, std::string> cases[] = {
      {make_system<&out::play_queued_audio_system<AudioSource>>()->name(),
       "quorvel_audio::audio_output::play_queued_audio_system<quorvel_audio::audio_source::AudioSource>"},
      {make_system<&out::cleanup_finished_audio<AudioSource>>()->name(),
       "quorvel_audio::audio_output::cleanup_finished_audio<quorvel_audio::audio_source::AudioSource>"},
      {make_system<&out::play_queued_audio_system<Pitch>>()->name(),
       "quorvel_audio::audio_output::play_queued_audio_system<quorvel_audio::pitch::Pitch>"},
      {make_system<&out::cleanup_finished_audio<Pitch>>()->name(),
       "quorvel_audio::audio_output::cleanup_finished_audio<quorvel_audio::pitch::Pitch>"},
      {make_system<&out::update_emitter_positions>()->name(), "quorvel_audio::audio_output::update_emitter_positions"},
      {make_system<&out::update_listener_positions>()->name(),
       "quorvel_audio::audio_output::update_listener_positions"},
      {make_system<&out::audio_output_available>()->name(), "quorvel_audio::audio_output::audio_output_available"},
      {quorvel_utils::type_path<AudioPlayer<>>(), "quorvel_audio::audio::AudioPlayer"},
      {quorvel_utils::type_path<AudioPlayer<Pitch>>(),
       "quorvel_audio::audio::AudioPlayer<quorvel_audio::pitch::Pitch>"},
      {AudioPlugin{}.name(), "quorvel_audio::AudioPlugin"},
      {AudioPlaySet{}.describe(), "AudioPlaySet"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // Two separate values give the same interned set, which is why each `AudioPlaySet{}` written in
  // the plugin means the same one.
  EXPECT_EQ(quorvel_ecs::schedule::set::intern_system_set(AudioPlaySet{}),
            quorvel_ecs::schedule::set::intern_system_set(AudioPlaySet{}));
  EXPECT_TRUE(AudioPlugin{}.is_unique());
}

TEST(AudioPluginTest, SourceThatDoesNotDecodeEndsAtOnceWithAWarning) {
  quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
  AudioApp a;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(100, 'x');
  // Put straight into the assets, past the loader that would refuse these bytes, so the failure
  // comes when the sound is about to start.
  auto h = a.world().resource<quorvel_asset::Assets<AudioSource>>().add(AudioSource{bytes});
  Entity e = a.world().spawn(std::tuple{AudioPlayer<>{h}, PlaybackSettings::DESPAWN}).id();
  // A source that cannot be decoded counts as ended, so Despawn mode takes the entity and nothing
  // is left waiting.
  ASSERT_TRUE(a.update_until([&] { return !a.world().get_entity_mut(e).has_value(); }));
  // The warning comes under the source's target, not the output's.
  EXPECT_EQ(messages_of(log.sink(), "quorvel_audio::audio_source"),
            std::vector<std::string>{"Cannot play an audio source: UnrecognizedFormat"});
}

TEST(AudioPluginTest, PlayerOfASourceThatFailedToLoadEndsAsItsModeSays) {
  struct Case {
    const char* driver;  // "dummy": no device
    PlaybackMode mode;
    bool despawned, keeps_player;
    std::string error_tail;  // after the entity's text
  };
  std::vector<Case> cases;
  // Four modes on two drivers make eight cases: a player whose source failed has to end the same
  // way with a device and without one.
  for (const char* driver : {"dummy", "disk"}) {
    cases.push_back({driver, PlaybackMode::Despawn, true, false, "despawning its player "});
    cases.push_back({driver, PlaybackMode::Remove, false, false, "removing the player from "});
    cases.push_back({driver, PlaybackMode::Once, false, true, "the player on "});
    cases.push_back({driver, PlaybackMode::Loop, false, true, "the player on "});
  }
  for (const Case& c : cases) {
    const std::string label = std::string(c.driver) + " " + c.error_tail;
    quorvel_utils::testing::ScopedLogCapture log(quorvel_utils::log::LevelFilter::Warn);
    AudioApp a(c.driver);
    a.put("bad.ogg", std::vector<std::uint8_t>(300, 'x'));
    auto h = a.server().load<AudioSource>("bad.ogg");
    Entity e = a.world()
                   .spawn(std::tuple{AudioPlayer<>{h}, PlaybackSettings::ONCE.with_mode(c.mode),
                                     quorvel_transform::components::Transform::from_xyz(1, 2, 3)})
                   .id();
    // The updates below are counted from the failure, so the time the load takes does not matter.
    ASSERT_TRUE(a.update_until([&] { return a.server().load_state(h.id()).is_failed(); })) << label;
    // More updates than one report needs, so an error repeated on each update would show as extra
    // entries below.
    for (int i = 0; i < 5; ++i) a.app->update();
    EXPECT_EQ(!a.world().get_entity_mut(e).has_value(), c.despawned) << label;
    if (!c.despawned) {
      EXPECT_EQ(a.world().get<AudioPlayer<>>(e) != nullptr, c.keeps_player) << label;
      EXPECT_EQ(a.world().get<PlaybackSettings>(e) != nullptr, c.keeps_player) << label;
      EXPECT_NE(a.world().get<quorvel_transform::components::Transform>(e), nullptr) << label;
      EXPECT_EQ(a.world().get<AudioSink>(e), nullptr) << label;
    }
    std::vector<std::string> errors;
    // Filtered by level too, since on the dummy driver the warning about the missing device has
    // the same target.
    for (const auto& r : log->records())
      if (r.target == "quorvel_audio::audio_output" && r.level == quorvel_utils::log::Level::Error)
        errors.push_back(r.message);
    // Completes the sentence: Despawn gives "despawning its player", the entity and a full stop,
    // while Once gives "the player on", the entity and "will not play it."
    const std::string tail = c.keeps_player ? " will not play it." : ".";
    EXPECT_EQ(errors, std::vector<std::string>{"Audio source 'bad.ogg' failed to load; " + c.error_tail +
                                               e.debug_format() + tail})
        << label;
  }
}

}  // namespace
}  // namespace audio_test
