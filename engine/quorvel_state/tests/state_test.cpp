/*
 * Checks what adding StatesPlugin does to an app: where the StateTransition label lands in the
 * main schedule order, what its schedule holds, and when it runs. The recording systems append
 * fixed names to one process-wide list, so the strings left after an update give the order in
 * which the schedules ran. That list outlives a single test, so it has to be cleared before a run
 * whose trace is compared. Other tests cover a schedule that exists before the plugin, an order
 * without PreUpdate, and the debug texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "quorvel_app/main_schedule.hpp"
#include "quorvel_state/app.hpp"
#include "quorvel_utils/testing.hpp"

namespace statetest {
std::vector<std::string>& trace() {
  static std::vector<std::string> t;
  return t;
}
void record_transition(quorvel_ecs::World&) { trace().push_back("StateTransition"); }
void record_startup(quorvel_ecs::World&) { trace().push_back("Startup"); }
void record_pre_update(quorvel_ecs::World&) { trace().push_back("PreUpdate"); }
void record_update(quorvel_ecs::World&) { trace().push_back("Update"); }
}  // namespace statetest
QUORVEL_SYSTEM(statetest::record_transition);
QUORVEL_SYSTEM(statetest::record_startup);
QUORVEL_SYSTEM(statetest::record_pre_update);
QUORVEL_SYSTEM(statetest::record_update);

namespace state_test_local {
namespace {

using namespace quorvel_app;
using namespace statetest;
using quorvel_ecs::system::make_system;
using quorvel_state::app::StatesPlugin;
using quorvel_state::state::StateTransition;
using quorvel_state::state::StateTransitionSet;

// Turns labels into their describe() texts, keeping their order, so a whole list can be compared
// with plain strings.
std::vector<std::string> names(const std::vector<quorvel_ecs::schedule::schedule_label::InternedScheduleLabel>& l) {
  std::vector<std::string> out;
  for (auto label : l) out.push_back(label->describe());
  return out;
}

TEST(StatesPlugin, InsertsTheLabelInBothListsAndRunsItThere) {
  trace().clear();
  App app;
  app.add_plugins(StatesPlugin{});
  const auto& order = *app.world().get_resource<MainScheduleOrder>();
  EXPECT_EQ(names(order.labels), (std::vector<std::string>{"First", "PreUpdate", "StateTransition", "RunFixedMainLoop",
                                                           "Update", "SpawnScene", "PostUpdate", "Last"}));
  // At startup the label goes to the front, ahead of PreStartup, not after a neighbour as in the
  // main list.
  EXPECT_EQ(names(order.startup_labels),
            (std::vector<std::string>{"StateTransition", "PreStartup", "Startup", "PostStartup"}));
  const auto* schedule =
      app.world().get_resource_mut<quorvel_ecs::schedule::schedule::Schedules>()->get(StateTransition{});
  ASSERT_NE(schedule, nullptr);
  // Counted before any system is added, because a system brings a type set of its own and would
  // raise the number.
  EXPECT_EQ(schedule->graph().set_count(), 4u);

  app.add_systems(StateTransition{}, make_system<&record_transition>());
  app.add_systems(Startup{}, make_system<&record_startup>());
  app.add_systems(PreUpdate{}, make_system<&record_pre_update>());
  app.add_systems(Update{}, make_system<&record_update>());
  app.finish();
  app.cleanup();
  app.update();
  // StateTransition shows up twice in the first update: once from the startup list, before
  // Startup, and once from the main list, between PreUpdate and Update.
  EXPECT_EQ(trace(),
            (std::vector<std::string>{"StateTransition", "Startup", "PreUpdate", "StateTransition", "Update"}));
  trace().clear();
  app.update();
  // The startup list does not run again, so only the main-list entry remains.
  EXPECT_EQ(trace(), (std::vector<std::string>{"PreUpdate", "StateTransition", "Update"}));
}

TEST(StatesPlugin, AnExistingScheduleKeepsItsSystemsAndGetsNoSets) {
  App app;
  // Adding a system before the plugin creates the schedule, which is the case under test; the
  // reverse order would repeat the test above.
  app.add_systems(StateTransition{}, make_system<&record_transition>());
  app.add_plugins(StatesPlugin{});
  auto* schedule = app.world().get_resource_mut<quorvel_ecs::schedule::schedule::Schedules>()->get(StateTransition{});
  ASSERT_NE(schedule, nullptr);
  EXPECT_EQ(schedule->graph().system_count(), 1u);
  EXPECT_EQ(schedule->graph().set_count(), 1u);  // the system's own type set only
}

TEST(StatesPlugin, AnOrderWithoutPreUpdatePanics) {
  App app;
  auto& order = app.world().resource<MainScheduleOrder>();
  // Emptying the list removes the PreUpdate entry that the plugin needs as its insertion point.
  order.labels.clear();
  EXPECT_PANIC(app.add_plugins(StatesPlugin{}), "Expected PreUpdate to exist");
}

TEST(StateTransitionSet, DebugTexts) {
  using V = StateTransitionSet::Value;
  EXPECT_EQ(StateTransitionSet(V::DependentTransitions).describe(), "DependentTransitions");
  EXPECT_EQ(StateTransitionSet(V::ExitSchedules).describe(), "ExitSchedules");
  EXPECT_EQ(StateTransitionSet(V::TransitionSchedules).describe(), "TransitionSchedules");
  EXPECT_EQ(StateTransitionSet(V::EnterSchedules).describe(), "EnterSchedules");
  EXPECT_EQ(StatesPlugin().name(), "quorvel_state::app::StatesPlugin");
}

}  // namespace
}  // namespace state_test_local
