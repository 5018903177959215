/*
 * Runs the time plugin inside a real application and checks what systems see in and after the
 * fixed steps. Most tests start from an application whose real clock moves by a set amount per
 * update, with one recorder system in the fixed schedule and one in the ordinary update schedule,
 * both appending to a shared resource. The tests then compare step counts, clock values and the
 * state of the event buffers after a number of updates. The first update yields a zero delta, so
 * time starts to accumulate only with the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/event_registry.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_ecs/change_detection.hpp"
#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_time/plugin.hpp"
#include "durations.hpp"
#include "quorvel_time/quorvel_time.hpp"

namespace plugintest {

using namespace quorvel_time;
using quorvel_ecs::change_detection::Res;
using quorvel_ecs::change_detection::ResMut;

// What the systems of one test saw.
struct Seen {
  std::vector<Time<>> in_steps;
  std::vector<Time<>> in_update;
};
struct Ping {
  int value = 0;
};

// Stores a copy of the clock, since the same resource shows a different clock once the step is
// over.
void record_step(Res<Time<>> time, ResMut<Seen> seen) { seen->in_steps.push_back(*time); }
void record_update(Res<Time<>> time, ResMut<Seen> seen) { seen->in_update.push_back(*time); }

}  // namespace plugintest

QUORVEL_TYPE(plugintest::Seen);
QUORVEL_TYPE(plugintest::Ping);
QUORVEL_SYSTEM(plugintest::record_step);
QUORVEL_SYSTEM(plugintest::record_update);

using namespace plugintest;
using quorvel_app::App;
using quorvel_app::event_registry::EventRegistry;
using quorvel_app::event_registry::ShouldUpdateEvents;
using quorvel_ecs::system::make_system;

using time_test::kStep;

namespace {


// An application whose real clock advances by `delta` each update, with recorders in
// FixedUpdate and Update.
App make_app(Duration delta) {
  App app;
  app.add_plugins(TimePlugin{});
  // Inserted after the plugin, whose build puts in a default strategy, so that this one is in
  // force. A set delta makes step counts independent of the machine's speed.
  app.insert_resource(TimeUpdateStrategy{TimeUpdateStrategy::ByDuration{delta}});
  app.init_resource<Seen>();
  app.add_systems(quorvel_app::FixedUpdate{}, make_system<&record_step>());
  app.add_systems(quorvel_app::Update{}, make_system<&record_update>());
  return app;
}

// The steps each update ran.
std::vector<std::size_t> steps_per_update(App& app, int updates) {
  std::vector<std::size_t> steps;
  for (int i = 0; i < updates; ++i) {
    std::size_t before = app.world().resource<Seen>().in_steps.size();
    app.update();
    // The record only grows, so the difference in length is the number of steps this one update
    // ran.
    steps.push_back(app.world().resource<Seen>().in_steps.size() - before);
  }
  return steps;
}

}  // namespace

TEST(TimePlugin, BuildInsertsClocksAndWaitsForFixedSteps) {
  App app;
  // A virtual clock inserted before the plugin must survive its build: the 100 ms limit checked
  // below differs from the default of 250 ms, so a replaced clock would show.
  Time<virt::Virtual> own;
  own.set_max_delta(Duration::from_millis(100));
  app.insert_resource(own);
  app.add_plugins(TimePlugin{});
  auto& world = app.world();
  ASSERT_NE(world.get_resource<Time<>>(), nullptr);
  ASSERT_NE(world.get_resource<Time<real::Real>>(), nullptr);
  EXPECT_EQ(world.resource<Time<fixed::Fixed>>().context().timestep, kStep);
  EXPECT_EQ(world.resource<Time<virt::Virtual>>().context().max_delta, Duration::from_millis(100));
  EXPECT_EQ(world.resource<TimeUpdateStrategy>(), TimeUpdateStrategy{});
  EXPECT_EQ(world.resource<EventRegistry>().should_update, ShouldUpdateEvents::Waiting);
  auto& schedules = world.resource<quorvel_ecs::schedule::schedule::Schedules>();
  EXPECT_TRUE(schedules.contains(quorvel_app::First{}));
  EXPECT_TRUE(schedules.contains(quorvel_app::RunFixedMainLoop{}));
  EXPECT_TRUE(schedules.contains(quorvel_app::FixedPostUpdate{}));
}

TEST(TimePlugin, FixedStepsFollowVirtualTime) {
  struct Case {
    const char* name;
    Duration delta;
    int updates;
    std::vector<std::size_t> expected;  // steps per update
    bool paused = false;
  };
  // Index 15 is the sixteenth update but only the fifteenth delta, because index 0 adds no time.
  // By index 30 the thirty deltas make 500,000,010 ns, or 32 steps: 28 single ones and two pairs.
  std::vector<std::size_t> sixty(31, 1);
  sixty[0] = 0;   // the first update only records its instant
  sixty[15] = 2;  // 15 x 16,666,667 ns hold 16 steps
  sixty[30] = 2;
  // In the 10 ms case the overstep reads 0, 10, then 20 ms, which pays for one step and leaves
  // 4.375 ms; the fourth update reaches 14.375 ms, still short of 15.625 ms.
  const std::vector<Case> cases = {
      {"one timestep per update", kStep, 4, {0, 1, 1, 1}},
      {"60 updates per second", Duration::from_nanos(16'666'667), 31, sixty},
      {"stall clamped to 250 ms", Duration::from_millis(300), 3, {0, 16, 16}},
      {"less than a step", Duration::from_millis(10), 4, {0, 0, 1, 0}},
      {"paused virtual clock", Duration::from_millis(100), 3, {0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = make_app(c.delta);
    // Paused before the first update, so no virtual time ever accumulates in this case.
    if (c.paused) app.world().resource<Time<virt::Virtual>>().pause();
    EXPECT_EQ(steps_per_update(app, c.updates), c.expected);
    const Seen& seen = app.world().resource<Seen>();
    // Inside a step `Time` is the fixed clock, one whole timestep further each time.
    for (std::size_t i = 0; i < seen.in_steps.size(); ++i) {
      EXPECT_EQ(seen.in_steps[i].delta(), kStep);
      EXPECT_EQ(seen.in_steps[i].elapsed(), Duration::from_nanos(15'625'000ull * (i + 1)));
    }
    // After the loop `Time` is the virtual clock again.
    ASSERT_FALSE(seen.in_update.empty());
    // The general and the virtual clock are different types with different contexts, so they are
    // compared through the Times base they share.
    const time::Times& virtual_now = app.world().resource<Time<virt::Virtual>>();
    EXPECT_EQ(static_cast<const time::Times&>(seen.in_update.back()), virtual_now);
  }
}

TEST(TimePlugin, OverstepGrowsWithoutFixedMain) {
  App app = make_app(Duration::from_millis(10));
  // Without this schedule the loop has nothing to run, but time is still gathered: four updates
  // give three deltas of 10 ms, hence the 30 ms of overstep.
  app.world().resource<quorvel_ecs::schedule::schedule::Schedules>().remove(quorvel_app::FixedMain{});
  steps_per_update(app, 4);
  EXPECT_TRUE(app.world().resource<Seen>().in_steps.empty());
  EXPECT_EQ(app.world().resource<Time<fixed::Fixed>>().context().overstep, Duration::from_millis(30));
  EXPECT_EQ(app.world().resource<Time<>>().delta(), Duration::from_millis(10));
}

TEST(TimePlugin, EventsSwapOnlyAfterAFixedStep) {
  // 10 ms updates after the first: steps run in the third update and the fifth.
  App app = make_app(Duration::from_millis(10));
  app.add_event<Ping>();
  app.update();
  app.update();
  // Sent after the second update, with 10 ms of overstep waiting, so the next update is the one
  // that runs a step.
  app.world().resource<quorvel_ecs::event::Events<Ping>>().send(Ping{1});
  auto older_first_id = [&] { return app.world().resource<quorvel_ecs::event::Events<Ping>>().older_events.first_id; };
  auto first_id_before = older_first_id();
  app.update();  // a fixed step runs; buffers untouched in this update's First
  EXPECT_EQ(older_first_id(), first_id_before);
  // The step marks the registry Ready, but only after this update's First has passed, so the swap
  // has to wait for the next update.
  EXPECT_EQ(app.world().resource<EventRegistry>().should_update, ShouldUpdateEvents::Ready);
  app.update();  // swaps once; no step in this update
  // One swap moves the event to the older buffer, where it still counts. A second swap would drop
  // it, so a length of 1 after the next update shows that none took place.
  EXPECT_EQ(app.world().resource<quorvel_ecs::event::Events<Ping>>().len(), 1u);
  EXPECT_EQ(app.world().resource<EventRegistry>().should_update, ShouldUpdateEvents::Waiting);
  app.update();  // no swap until a step has run after the last one
  EXPECT_EQ(app.world().resource<quorvel_ecs::event::Events<Ping>>().len(), 1u);
}

TEST(TimePluginDeathTest, MissingFixedClockStopsTheLoop) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a bare fork, which matters when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  App app = make_app(kStep);
  app.world().remove_resource<Time<fixed::Fixed>>();
  // The update runs only in the child process, so this process's application does not advance. The
  // expected text is matched as a regular expression.
  EXPECT_DEATH(app.update(),
               "Requested resource quorvel_time::time::Time<quorvel_time::fixed::Fixed> does not "
               "exist in the `World`.");
}

TEST(TimePlugin, TimeUpdateIsNotReportedAgainstTheEventUpdate) {
  App app = make_app(kStep);
  app.update();
  auto& first = *app.world().resource<quorvel_ecs::schedule::schedule::Schedules>().get(quorvel_app::First{});
  std::vector<std::string> names;
  for (const auto& system : first.executable().systems) names.push_back(system->name());
  // Checked before the conflict list, because an empty list would prove nothing if the time system
  // were not in this schedule.
  EXPECT_NE(std::find(names.begin(), names.end(), "quorvel_time::time_system"), names.end());
  EXPECT_TRUE(first.graph().conflicting_systems().empty());
}
