/*
 * Checks rumble at three levels: the translation of a request into an effect description, the
 * system that starts and drops effects, and the plugin that installs the back end. The fixture
 * runs the system directly on a bare World, with ids, requests and the real clock set by hand, and
 * compares the library's live effects with the running list. The plugin tests go through whole app
 * updates instead, with a library factory that fails or succeeds.
 */
#include <gtest/gtest.h>

#include "fake_library.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_gamepads/plugin.hpp"
#include "quorvel_gamepads/rumble.hpp"
#include "quorvel_input/plugin.hpp"
#include "quorvel_utils/testing.hpp"

using namespace quorvel_gamepads;
using namespace quorvel_input::gamepad;
using gamepads_test::FakeLibrary;
using gamepads_test::FakeState;
using quorvel_ecs::Entity;
using quorvel_ecs::World;
using quorvel_ecs::event::Events;
using quorvel_ecs::system::FunctionSystem;
using quorvel_time::Time;
using quorvel_time::real::Real;
using quorvel_utils::Duration;
using quorvel_utils::testing::ScopedLogCapture;

namespace {

using Play = GamepadRumbleRequest::Play;

TEST(DescribeRumble, BaseEffectsFollowTheIntensities) {
  struct Case {
    float strong, weak;
    // The strong part's entry comes before the weak part's, and only the strong one carries
    // `play_for`.
    std::vector<std::pair<std::uint16_t, bool>> effects;  // magnitude, plays for the duration
  };
  // Intensities are limited to 1, scaled by 65535 and truncated: 0.5 gives 32767.5 and so 32767,
  // 0.25 gives 16383.75 and so 16383, and 2.0 gives 65535. A zero, negative or NaN part adds no
  // effect.
  const Case cases[] = {
      {1.0f, 0.0f, {{65535, true}}},
      {0.0f, 0.5f, {{32767, false}}},
      {0.25f, 2.0f, {{16383, true}, {65535, false}}},
      {0.0f, -1.0f, {}},
      {NAN, 0.0f, {}},
  };
  Duration d = Duration::from_millis(300);
  for (const Case& c : cases) {
    auto desc = rumble::describe_rumble(Play{d, {c.strong, c.weak}, Entity{}}, 7);
    // An assertion rather than an expectation, because the loop below indexes `base_effects` by
    // the expected count.
    ASSERT_EQ(desc.base_effects.size(), c.effects.size()) << c.strong << "/" << c.weak;
    for (std::size_t i = 0; i < c.effects.size(); ++i) {
      EXPECT_TRUE(desc.base_effects[i].strong_motor);  // the weak part drives the strong motor too
      EXPECT_EQ(desc.base_effects[i].magnitude, c.effects[i].first);
      EXPECT_EQ(desc.base_effects[i].play_for.has_value(), c.effects[i].second);
    }
    // No base effect: the library's default repeat.
    EXPECT_EQ(desc.repeat_for.has_value(), !c.effects.empty());
    EXPECT_EQ(desc.gamepads, std::vector<library::GamepadId>{7});
  }
}

// `lib` is declared before `world` and so destroyed after it. That order matters: the library and
// the effects held by the world refer to `lib`, and each effect lowers its counter when destroyed.
struct Rumble : ::testing::Test {
  FakeState lib;
  World world;
  FunctionSystem<&rumble::play_gamepad_rumble> system;
  // These handles are never spawned in `world`; they serve as keys of the id maps and as targets
  // of requests.
  Entity pad = Entity::from_raw_parts(1, 1);
  Entity gone = Entity::from_raw_parts(2, 1);

  void SetUp() override {
    lib.connected[0] = {"Pad", std::nullopt, std::nullopt};
    world.insert_resource(Time<Real>{});
    world.insert_resource(GamepadBackend{std::make_unique<FakeLibrary>(lib)});
    GamepadBackendIds ids;
    ids.entities_by_id[0] = pad;
    ids.ids_by_entity[pad] = 0;
    ids.entities_by_id[5] = gone;  // known id, no longer connected
    ids.ids_by_entity[gone] = 5;
    world.insert_resource(std::move(ids));
    world.insert_resource(Events<GamepadRumbleRequest>{});
    world.insert_resource(rumble::RunningRumbleEffects{});
    // The same instance serves every run(). The tests count on a request being handled once only,
    // although nothing here clears the Events between runs.
    system.initialize(world);
  }
  void send(GamepadRumbleRequest r) { world.resource<Events<GamepadRumbleRequest>>().send(std::move(r)); }
  void play(Entity e, std::uint64_t ms) { send({Play{Duration::from_millis(ms), {1.0f, 0.0f}, e}}); }
  void run() { system.run(world); }
  void advance(std::uint64_t ms) { world.resource<Time<Real>>().update_by_duration(Duration::from_millis(ms)); }
  // Looks at id 0 alone, which is `pad`. A gamepad without an entry counts as zero, since `at`
  // would throw for it.
  std::size_t running() {
    auto& m = world.resource<rumble::RunningRumbleEffects>().effects_by_gamepad;
    return m.contains(0) ? m.at(0).size() : 0;
  }
};

TEST_F(Rumble, EffectsLiveUntilTheirDeadlineOnTheRealClock) {
  // The real clock's first update only starts it, so that update is spent here, before `start` is
  // read.
  advance(0);
  Duration start = world.resource<Time<Real>>().elapsed();
  play(pad, 100);
  play(pad, 300);  // two effects, each with its own deadline
  run();
  EXPECT_EQ(running(), 2u);
  EXPECT_EQ(lib.live_effects, 2);
  auto& list = world.resource<rumble::RunningRumbleEffects>().effects_by_gamepad.at(0);
  // A deadline is the clock at the time of handling plus the requested duration, and the list
  // keeps the order of the requests, so the 100 ms effect is at index 0.
  EXPECT_EQ(list[0].deadline, start + Duration::from_millis(100));
  Duration t = world.resource<Time<Real>>().elapsed();
  // Steps by 1 ms and reads the clock back, so that the loop can stop exactly on the first
  // deadline, where the comparison of deadline and clock is decided.
  while (t < start + Duration::from_millis(100)) {
    advance(1);
    t = world.resource<Time<Real>>().elapsed();
  }
  if (t == start + Duration::from_millis(100)) {
    run();  // a deadline equal to the clock stays
    EXPECT_EQ(running(), 2u);
    advance(1);
  }
  run();
  EXPECT_EQ(running(), 1u);
  EXPECT_EQ(lib.live_effects, 1);
  // Takes the clock well past the second deadline, 300 ms after `start`.
  advance(500);
  run();
  EXPECT_EQ(lib.live_effects, 0);
  // running() would also give 0 for an empty list; this checks that the entry itself is erased
  // along with its last effect.
  EXPECT_FALSE(world.resource<rumble::RunningRumbleEffects>().effects_by_gamepad.contains(0));
}

TEST_F(Rumble, StopAllReleasesEveryEffectOfTheGamepad) {
  ScopedLogCapture logs;
  send({GamepadRumbleRequest::StopAll{pad}});  // nothing running: no change, no message
  // These plays share a run with the StopAll sent before them. Both effects survive, so requests
  // must be handled in the order they were sent.
  play(pad, 1000);
  play(pad, 1000);
  run();
  EXPECT_EQ(running(), 2u);
  send({GamepadRumbleRequest::StopAll{pad}});
  run();
  EXPECT_EQ(lib.live_effects, 0);
  EXPECT_EQ(running(), 0u);
  EXPECT_TRUE(logs->messages().empty());
}

// Each case sends a request that fails and then one that can succeed, and expects the first log
// record to belong to the failure. An error with its flag set is logged at Debug without its own
// text; the other kind is a Warn that quotes it.
TEST_F(Rumble, OutcomesAreReportedPerRequest) {
  struct Case {
    Entity target;
    std::optional<library::ForceFeedbackError> finish_error, play_error;
    quorvel_utils::log::Level level;
    std::string text;
  };
  Entity missing = Entity::from_raw_parts(9, 1);
  const std::vector<Case> cases = {
      {missing,
       {},
       {},
       quorvel_utils::log::Level::Warn,
       "Tried to handle rumble request " + missing.debug_format() + " but it doesn't exist!"},
      {gone,
       {},
       {},
       quorvel_utils::log::Level::Warn,
       "Tried to handle rumble request " + gone.debug_format() + " but it doesn't exist!"},
      {pad,
       library::ForceFeedbackError{true, "no ff"},
       {},
       quorvel_utils::log::Level::Debug,
       "Tried to rumble " + pad.debug_format() + ", but it doesn't support force feedback"},
      {pad,
       {},
       library::ForceFeedbackError{false, "thread gone"},
       quorvel_utils::log::Level::Warn,
       "Tried to handle rumble request for " + pad.debug_format() + " but an error occurred: thread gone"},
  };
  for (const Case& c : cases) {
    ScopedLogCapture logs;
    // Each error is used up by the first call that meets it, so in the two `pad` cases the first
    // play fails and the second gets its effect.
    lib.finish_error = c.finish_error;
    lib.play_error = c.play_error;
    play(c.target, 1000);
    play(pad, 1000);  // later requests of the run are still handled
    run();
    auto records = logs->records();
    ASSERT_GE(records.size(), 1u) << c.text;
    EXPECT_EQ(records[0].message, c.text);
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].target, "quorvel_gamepads::rumble");
    // A failed play never leaves an effect behind.
    EXPECT_EQ(std::size_t(lib.live_effects), running());
    // The world and the library are shared by all cases, so the pad's effects are released before
    // the next one.
    send({GamepadRumbleRequest::StopAll{pad}});
    run();
  }
}

TEST(GamepadBackendPlugin, LibraryFailureLeavesTheApplicationRunning) {
  ScopedLogCapture logs;
  quorvel_app::App app;
  app.add_plugins(GamepadBackendPlugin([] {
    return quorvel_utils::Result<std::unique_ptr<library::GamepadLibrary>, std::string>(
        quorvel_utils::Err(std::string("no devices")));
  }));
  // A whole update runs before the checks, so the resources must be missing after the first frame
  // too, not just after set-up.
  app.update();
  EXPECT_FALSE(app.world().contains_resource<GamepadBackend>());
  EXPECT_FALSE(app.world().contains_resource<GamepadBackendIds>());
  EXPECT_FALSE(app.world().contains_resource<rumble::RunningRumbleEffects>());
  std::vector<std::string> errors;
  // Filtered by target and level, so that messages from other parts of the app do not affect the
  // comparison.
  for (auto& r : logs->records()) {
    if (r.target == "quorvel_gamepads" && r.level == quorvel_utils::log::Level::Error) errors.push_back(r.message);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"Failed to start the gamepad library: no devices"});
}

TEST(GamepadBackendPlugin, StartsTheLibraryAndAnnouncesPresentGamepads) {
  // Declared before `app` so that it outlives the FakeLibrary the app owns, which keeps a
  // reference to it.
  FakeState lib;
  lib.connected[3] = {"Pad", 1, 2};
  quorvel_app::App app;
  app.add_plugins(quorvel_input::InputPlugin{}).insert_resource(Time<Real>{});
  app.add_plugins(GamepadBackendPlugin([&lib] {
    return quorvel_utils::Result<std::unique_ptr<library::GamepadLibrary>, std::string>(
        std::unique_ptr<library::GamepadLibrary>(std::make_unique<FakeLibrary>(lib)));
  }));
  app.update();
  app.update();
  // Two updates, two frames: the back end advances the library's frame once per update.
  EXPECT_EQ(lib.frame, 2u);
  ASSERT_EQ(app.world().resource<GamepadBackendIds>().entities_by_id.size(), 1u);
  // The input systems of the same update equipped the announced gamepad.
  Entity pad = app.world().resource<GamepadBackendIds>().entities_by_id.at(3);
  EXPECT_TRUE(app.world().get<Gamepad>(pad));
}

}  // namespace
