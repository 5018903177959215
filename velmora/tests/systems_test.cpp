// The tool's systems in a world: the keys through the input resource, the camera through its
// query, the sound through the asset server and commands.
#include <gtest/gtest.h>

#include "quorvel_app/app.hpp"
#include "quorvel_asset/io/file.hpp"
#include "quorvel_asset/plugin.hpp"
#include "quorvel_audio/audio.hpp"
#include "quorvel_audio/audio_source.hpp"
#include "quorvel_core/quorvel_core.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "support.hpp"
#include "velmora/src/scene3d/master_timeline.hpp"
#include "velmora/src/scene3d/systems.hpp"
#include "velmora/src/show_resources.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d;
using quorvel_ecs::system::function_system::FunctionSystem;
using quorvel_input::button_input::ButtonInput;
using quorvel_input::keyboard::KeyCode;
using quorvel_transform::components::Transform;
using Keys = ButtonInput<KeyCode>;

// The systems are members run by hand, not through a schedule, so a test decides which of them
// runs and when.
class ToolWorld : public ::testing::Test {
 protected:
  // Declared before app, so the working folder changes before the app is built and changes back
  // after the app is destroyed.
  ScratchFolder folder;
  quorvel_app::App app;

  ToolWorld() {
    app.add_plugins(quorvel_core::TaskPoolPlugin{});
    quorvel_asset::io::source::AssetSourceBuilders builders;
    // A relative path: this is a new, empty folder inside the scratch folder, not the show's
    // assets. No sound file exists in it, so the sound test looks at entities and not at loaded
    // audio.
    std::filesystem::create_directories("assets");
    builders.default_source = quorvel_asset::io::file::file_source_builder("assets", std::nullopt);
    app.insert_resource(std::move(builders));
    quorvel_asset::AssetPlugin assets;
    assets.watch_override = false;
    app.add_plugins(std::move(assets));
    quorvel_asset::init_asset<quorvel_audio::audio_source::AudioSource>(app);
    velmora::insert_show_resources(world());
    world().insert_resource(quorvel_time::time::Time<>{});
    world().insert_resource(Keys{});
    // The resources go in before the systems are initialised, and initialising comes before the
    // first run.
    snapshot.initialize(world());
    playback.initialize(world());
    toggle.initialize(world());
  }
  quorvel_ecs::World& world() { return app.world(); }
  resources::AnimationTool& tool() { return world().resource<resources::AnimationTool>(); }
  // One frame of key state: the keys pressed this frame go down, the rest stay as they are.
  void frame(std::initializer_list<KeyCode> down, std::initializer_list<KeyCode> up = {}) {
    Keys& keys = world().resource<Keys>();
    // Drops last frame's just-pressed marks but leaves held keys down. Without it a key pressed
    // once would count as a new press on each later frame.
    keys.clear();
    for (KeyCode k : down) keys.press(k);
    for (KeyCode k : up) keys.release(k);
    // Playback isn't run here; the sound test runs it itself.
    snapshot.run(world());
    toggle.run(world());
  }
  quorvel_ecs::Entity camera(Vec3 at, float yaw_degrees) {
    Transform t;
    // A camera here is a transform and the marker, with no projection, so a captured field of view
    // can't have come from the entity.
    t.translation = at;
    t.rotation = animation_tool::quat_from_euler_degrees({0, yaw_degrees, 0});
    return world().spawn(std::tuple{t, components::Scene3DCamera{}}).id();
  }

  FunctionSystem<&systems::animation_tool_snapshot_system> snapshot;
  FunctionSystem<&systems::animation_tool_playback_system> playback;
  FunctionSystem<&master_timeline::toggle_master_timeline_gui> toggle;
};

// Space captures on a press, and Z removes the last capture just while Left Ctrl is held. Key
// state carries over from row to row: Left Ctrl goes down in frame 7 and is never released, so the
// Z presses in frames 8, 10, 12 and 14 all remove. In frame 6 Right Ctrl is held instead and the
// count stays at 2.
TEST_F(ToolWorld, CaptureAndRemovalKeys) {
  struct Step {
    std::initializer_list<KeyCode> down;
    std::initializer_list<KeyCode> up;
    std::size_t snapshots;
  };
  // Each row is one frame; held keys stay down until released.
  const Step steps[] = {
      {{KeyCode::Space}, {}, 1},
      {{}, {KeyCode::Space}, 1},
      {{KeyCode::Space}, {}, 2},               // a press, not a hold, captures
      {{}, {}, 2},                             // held: nothing
      {{KeyCode::KeyZ}, {KeyCode::Space}, 2},  // Z alone
      {{KeyCode::ControlRight}, {KeyCode::KeyZ}, 2},
      {{KeyCode::KeyZ}, {}, 2},  // Right Ctrl + Z
      {{KeyCode::ControlLeft}, {KeyCode::KeyZ, KeyCode::ControlRight}, 2},
      {{KeyCode::KeyZ}, {}, 1},  // Left Ctrl held, Z pressed
      {{KeyCode::Space}, {KeyCode::KeyZ}, 2},
      {{KeyCode::KeyZ}, {KeyCode::Space}, 1},
      {{KeyCode::Space}, {KeyCode::KeyZ}, 2},
      {{KeyCode::KeyZ}, {KeyCode::Space}, 1},
      {{}, {KeyCode::KeyZ}, 1},
      {{KeyCode::KeyZ, KeyCode::Space}, {}, 1},  // both in one frame: captured, then removed
  };
  // Counts rows from 0, so that a failure names the row it happened in.
  std::size_t i = 0;
  for (const Step& s : steps) {
    frame(s.down, s.up);
    EXPECT_EQ(tool().animation.snapshots.size(), s.snapshots) << "frame " << i;
    ++i;
  }
}

// With no camera or with two, the capture falls back to position (5, 2, 5) and no rotation; with
// exactly one it takes that camera's pose.
TEST_F(ToolWorld, CaptureTakesTheOneCamera) {
  struct Case {
    int cameras;
    Vec3 position;
    Vec3 rotation;
  };
  const Case cases[] = {
      {0, {5, 2, 5}, {0, 0, 0}},
      {1, {1, 2, 3}, {0, 30, 0}},
      {2, {5, 2, 5}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh tool drops the snapshots of the case before, so this case's capture is at index 0.
    tool() = resources::AnimationTool{};
    std::vector<quorvel_ecs::Entity> spawned;
    for (int k = 0; k < c.cameras; ++k) spawned.push_back(camera({1, 2, 3}, 30.0f));
    // A model carrying the camera marker too is not a camera.
    spawned.push_back(
        world().spawn(std::tuple{Transform{}, components::Scene3DCamera{}, components::AstronautMarker{}}).id());
    frame({KeyCode::Space});
    // Releases Space; still held, it would not count as a press in the next case.
    frame({}, {KeyCode::Space});
    ASSERT_EQ(tool().animation.snapshots.size(), 1u);
    const CameraConfig& cam = tool().animation.snapshots[0].camera_config;
    EXPECT_EQ(cam.position, c.position) << c.cameras;
    // The angle went from degrees to a quaternion and back, so it is compared with a tolerance.
    EXPECT_NEAR(cam.rotation.y, c.rotation.y, 1e-3) << c.cameras;
    // The lens values are the same in all three cases, whether or not a camera was found.
    EXPECT_EQ(cam.fov, 90.0f);
    EXPECT_EQ(cam.near, 0.01f);
    // Otherwise the next case would count these cameras as well as its own.
    for (auto e : spawned) world().despawn(e);
  }
}

// Captures twice, with the star timeline stopped and then running, and nothing else changed in
// between.
TEST_F(ToolWorld, CaptureRecordsTheLiveSettings) {
  auto& ui = world().resource<velmora::ui::UiConfigs>();
  ui.astronaut.position = {7, 8, 9};
  // The record keeps the direction as one whole number: -1.7 comes out as -1, where rounding would
  // have given -2.
  ui.tunnel.uv_direction = {0.0f, -1.7f};
  ui.skybox_size = 321.0f;
  world().resource<resources::LightingSettings>().ambient_brightness = 0.9f;
  auto& stars = world().resource<velmora::warp_stars::WarpStarsConfig>();
  stars.animation.start_elapsed_time = 1.0f;
  stars.timeline_elapsed = 4.0f;
  stars.timeline_running = false;
  frame({KeyCode::Space});
  // Stopped, the capture records the configured start time, 1.0; running, it records the elapsed
  // time, 4.0.
  stars.timeline_running = true;
  // Space has to come up before it can be pressed again for the second capture.
  frame({}, {KeyCode::Space});
  frame({KeyCode::Space});
  const auto& s = tool().animation.snapshots;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].position, (Vec3{7, 8, 9}));
  EXPECT_EQ(s[0].tunnel_config.uv_direction, -1);
  EXPECT_EQ(s[0].nova_config->skybox_size, 321.0f);
  EXPECT_EQ(s[0].lighting_config.ambient_brightness, 0.9f);
  // The live lighting resource starts switched off and isn't switched on here, so the recorded
  // switch doesn't come from it, while the brightness above does.
  EXPECT_TRUE(s[0].lighting_config.enabled);
  EXPECT_TRUE(s[0].pixelate_config.enabled);
  EXPECT_EQ(s[0].starfield_config.start_elapsed_time, 1.0f);
  EXPECT_EQ(s[1].starfield_config.start_elapsed_time, 4.0f);  // the running timeline's
  EXPECT_EQ(s[0].overlay_config, OverlayConfig::record_default());
}

TEST_F(ToolWorld, PanelKeyTogglesOncePerPress) {
  // Looks the resource up on each call, so it reports the state after the latest frame.
  auto visible = [&] { return world().resource<velmora::GlobalGuiToggle>().visible; };
  frame({KeyCode::KeyX});
  EXPECT_TRUE(visible());
  // The key is still down in these five frames; acting on the held state would flip the panel five
  // times and leave it hidden.
  for (int i = 0; i < 5; ++i) frame({});
  EXPECT_TRUE(visible());
  frame({}, {KeyCode::KeyX});
  frame({KeyCode::KeyX});
  EXPECT_FALSE(visible());
}

TEST_F(ToolWorld, SoundStartsWithPlaybackAndStopsWithIt) {
  // Gives the animation a snapshot directly, without going through the Space key.
  animation_tool::capture_snapshot(tool(), {});
  tool().audio_enabled = true;
  tool().is_playing = true;
  playback.run(world());
  ASSERT_TRUE(tool().audio_entity.has_value());
  // Kept as a copy, because stopping clears the tool's own record of the entity.
  const quorvel_ecs::Entity sound = *tool().audio_entity;
  // Found straight after the run, so the system's queued commands have been applied by the time
  // run returns.
  EXPECT_NE(world().get<quorvel_audio::audio::AudioPlayer<>>(sound), nullptr);
  playback.run(world());  // playing on: still the same entity, no second one
  EXPECT_EQ(tool().audio_entity, sound);
  tool().is_playing = false;
  playback.run(world());
  EXPECT_FALSE(tool().audio_entity.has_value());
  // Stopping removes the entity from the world as well as forgetting its id.
  EXPECT_FALSE(world().entities().contains(sound));

  // Names that play nothing: not ".ogg" in that case, or not a plain path in the audio folder
  // (which the asset path parse would stop the program for).
  for (const char* name : {"MORVEK.OGG", "a#b://c.ogg", "../../x.ogg"}) {
    // The stop above left no sound entity, so one found after a run would have come from these
    // names.
    tool().audio_file = name;
    tool().is_playing = true;
    playback.run(world());
    EXPECT_FALSE(tool().audio_entity.has_value()) << name;
  }
}

TEST_F(ToolWorld, ResourcesStartWithTheShowsValues) {
  const auto& tool_now = tool();
  EXPECT_EQ(tool_now.animation.name, "New Animation");
  EXPECT_EQ(tool_now.audio_file, "morvek_uno.ogg");
  EXPECT_EQ(tool_now.playback_speed, 1.0f);
  EXPECT_EQ(tool_now.play_times_target, 1u);
  const auto& tl = world().resource<resources::MasterTimeline>();
  EXPECT_TRUE(tl.auto_play_mode);
  // Enabled and visible are separate flags: the window may be shown but starts closed.
  EXPECT_TRUE(tl.window_enabled);
  EXPECT_FALSE(tl.window_visible);
  EXPECT_EQ(tl.playback_speed, 1.0f);
  const auto& ui = world().resource<velmora::ui::UiConfigs>();
  EXPECT_FALSE(ui.tunnel.visible);
  EXPECT_TRUE(ui.tunnel.wireframe_enabled);
  EXPECT_EQ(ui.astronaut.position, (Vec3{2, 0, 0}));
  // The panel's nova settings and the world's own NovaConfig are separate objects, so each is
  // checked.
  EXPECT_EQ(ui.nova, velmora::nova::NovaConfig{});
  EXPECT_EQ(world().resource<velmora::nova::NovaConfig>().nova_size, 50.0f);
  EXPECT_EQ(world().resource<velmora::warp_stars::WarpStarsConfig>().position, (Vec3{0, 0, 100}));
  EXPECT_FALSE(world().resource<resources::LightingSettings>().enabled);
  EXPECT_FALSE(world().resource<resources::GlobalBloomSettings>().enabled);
  EXPECT_EQ(world().resource<resources::AnimationToolSettings>().folder, "assets/animations");
  EXPECT_FALSE(world().resource<velmora::GlobalGuiToggle>().visible);
  EXPECT_EQ(world().resource<velmora::GuiTabState>().tab, 0);
}

}  // namespace
}  // namespace velmora_test
