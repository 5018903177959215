// The models' loads and clips: a failed load settles the astronaut's flag once, the clip speed
// of each model follows the panel (the black hole's the playing snapshots in auto-play), and
// the black hole's speed blends between snapshots.
#include <gtest/gtest.h>

#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/schedule/config.hpp"
#include "quorvel_hierarchy/child_builder.hpp"
#include "quorvel_hierarchy/plugins.hpp"
#include "velmora/src/scene3d/loading.hpp"
#include "velmora/tests/scene3d_app.hpp"

namespace velmora_test {
namespace {

using namespace velmora::scene3d;
using quorvel_animation::AnimationPlayer;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::system::make_system;

// Everything but the time and the clip speed keeps its default, so a blend between two of these
// shows in a single number.
AnimationSnapshot speed_snap(float at, float speed) {
  AnimationSnapshot s;
  s.timestamp = at;
  s.blackhole_config.animation_speed = speed;
  return s;
}

TEST(ModelClips, TheBlackHoleSpeedBlendsBetweenSnapshotsAndHoldsTheLastOutside) {
  resources::AnimationTool tool;
  // The pair spans 0 to 10 and 1 to 3, so time 5 lies halfway and gives 1 + 0.5 * (3 - 1) = 2.
  // Time -1 lies before the first snapshot and still gives the last one's 3, not the first one's
  // 1.
  tool.animation.snapshots = {speed_snap(0, 1.0f), speed_snap(10, 3.0f)};
  const struct {
    float t, v;
  } cases[] = {{5.0f, 2.0f}, {0.0f, 1.0f}, {-1.0f, 3.0f}, {10.0f, 3.0f}, {12.0f, 3.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(setup::snapshot_blackhole_speed(tool, c.t), c.v) << c.t;
  // A lone snapshot has no partner to blend with: its 0.5 is expected even at time 0, before its
  // own timestamp of 4.
  tool.animation.snapshots = {speed_snap(4, 0.5f)};
  EXPECT_FLOAT_EQ(setup::snapshot_blackhole_speed(tool, 0.0f), 0.5f);
}

class ModelLoadingTest : public Scene3DApp {
 protected:
  // These are the entities that carry the AnimationPlayer, not the marked roots, because speed()
  // reads the player straight from them.
  quorvel_ecs::Entity astronaut_player, blackhole_player;
  ModelLoadingTest() {
    quorvel_asset::init_asset<quorvel_scene::scene::Scene>(app);
    quorvel_asset::init_asset<quorvel_animation::AnimationClip>(app);
    quorvel_asset::init_asset<quorvel_animation::AnimationGraph>(app);
    app.add_plugins(quorvel_hierarchy::HierarchyPlugin{});
    app.add_systems(quorvel_app::main_schedule::Update{},
                    SystemConfigs::group(make_system<&setup::check_astronaut_loading>(),
                                         make_system<&setup::update_astronaut_model_animation_speed>(),
                                         make_system<&setup::update_blackhole_model_animation_speed>()));
    astronaut_player = model<components::AstronautMarker>();
    blackhole_player = model<components::BlackHoleMarker>();
  }
  // A root with two children; the second one's child carries a playing player.
  template <class Marker>
  quorvel_ecs::Entity model() {
    // The entry at index 1 gives the player an active animation without building a graph or
    // loading a clip. With no entry the speed systems would have nothing to write to and speed()
    // nothing to read.
    AnimationPlayer player;
    player.active_animation_entry(1);
    const auto root = world().spawn(std::tuple{Marker{}}).id();
    const auto first = world().spawn(std::tuple{quorvel_transform::components::Transform{}}).id();
    const auto second = world().spawn(std::tuple{quorvel_transform::components::Transform{}}).id();
    const auto holder = world().spawn(std::tuple{std::move(player)}).id();
    // The first child stays empty and the player hangs below the second, two levels under the
    // root. A search that stops at the direct children, or that follows just the first branch,
    // does not reach it.
    const quorvel_ecs::Entity kids[] = {first, second};
    quorvel_hierarchy::child_builder::attach_children(world(), root, kids);
    quorvel_hierarchy::child_builder::attach_child(world(), second, holder);
    return holder;
  }
  // Reads the first active animation with no check, so the entity must hold a player with at least
  // one entry, as model() sets up.
  float speed(quorvel_ecs::Entity e) { return world().get<AnimationPlayer>(e)->active_animations.begin()->second.speed; }
};

TEST_F(ModelLoadingTest, ClipSpeedsFollowThePanelOrThePlayingSnapshots) {
  ui().astronaut.model_animation_speed = 0.5f;
  ui().blackhole.model_animation_speed = 1.5f;
  frames(1);
  EXPECT_FLOAT_EQ(speed(astronaut_player), 0.5f);
  EXPECT_FLOAT_EQ(speed(blackhole_player), 1.5f);
  auto& tool = world().resource<resources::AnimationTool>();
  tool.animation.snapshots = {speed_snap(0, 1.0f), speed_snap(10, 3.0f)};
  // auto_play_mode is not set here: the step relies on it being on from the start. Time 5 then
  // blends the two snapshots to 2.0, which differs from the panel's 1.5, so the source of the
  // value is plain.
  tool.is_playing = true;
  tool.current_time = 5.0f;
  frames(1);
  EXPECT_FLOAT_EQ(speed(blackhole_player), 2.0f);
  EXPECT_FLOAT_EQ(speed(astronaut_player), 0.5f);  // the astronaut follows the panel always
  // Playback keeps running and the snapshots stay in place. Clearing this one flag is enough to
  // hand the black hole back to the panel.
  world().resource<resources::MasterTimeline>().auto_play_mode = false;
  frames(1);
  EXPECT_FLOAT_EQ(speed(blackhole_player), 1.5f);
}

TEST_F(ModelLoadingTest, AFailedLoadSettlesTheAstronautFlag) {
  frames(2);
  EXPECT_FALSE(world().get_resource<resources::LoadingStatus>()->astronaut_loaded);  // no handles yet
  const auto& server = *world().get_resource<quorvel_asset::AssetServer>();
  // The test creates no such file, so both loads end in failure. The flag is still expected to
  // turn true, since it marks the load as settled and not as successful.
  world().insert_resource(resources::AstronautAssetHandle{server.load<quorvel_scene::scene::Scene>("missing.gltf#Scene0")});
  world().insert_resource(
      resources::AstronautAnimationHandle{server.load<quorvel_animation::AnimationClip>("missing.gltf#Animation0")});
  // Loads finish some frames after they are requested, so the loop polls the flag. The limit of
  // 100 frames turns a flag that never moves into a failed expectation instead of an endless loop.
  for (int i = 0; i < 100 && !world().get_resource<resources::LoadingStatus>()->astronaut_loaded; ++i) frames(1);
  EXPECT_TRUE(world().get_resource<resources::LoadingStatus>()->astronaut_loaded);
}

}  // namespace
}  // namespace velmora_test
