// Schedules over real function systems: automatic sync points make commands visible, the
// conflict search sees resource access, exclusive systems take the world, and stored
// schedules run through the world.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "quorvel_ecs/schedule/executor.hpp"
#include "quorvel_ecs/schedule/function_sets.hpp"
#include "quorvel_ecs/schedule/schedule.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

namespace schedule_fn_test {

struct Counter {
  int value = 0;
};
struct Flag {
  int value = 0;
};
struct Seen {
  std::vector<int> values;
};

// Filled only by read_flag. It is a global because that system takes nothing but the flag as a
// parameter, and it outlives a test, so a test that reads it has to clear it first.
inline std::vector<bool> flag_seen;

// The insert is only queued in the command buffer here, so Flag does not exist in the world until
// the schedule applies that buffer.
void insert_flag(quorvel_ecs::system::commands::Commands commands) { commands.insert_resource(Flag{7}); }
// The optional parameter lets the system run with no Flag in the world and record false, so a
// missing sync point shows up as a wrong value.
void read_flag(std::optional<quorvel_ecs::Res<Flag>> flag) { flag_seen.push_back(flag.has_value()); }
void increment(quorvel_ecs::ResMut<Counter> counter) { counter->value += 1; }
// Reads Counter and writes Seen, so Counter is the only resource it shares with increment, and the
// order of the two decides which value is recorded.
void look(quorvel_ecs::Res<Counter> counter, quorvel_ecs::ResMut<Seen> seen) { seen->values.push_back(counter->value); }
// Taking World& is what makes this an exclusive system. It sets a fixed 100 instead of adding, so
// the next run shows whether it really came last.
void reset_everything(quorvel_ecs::world::World& world) { world.resource<Counter>().value = 100; }

// Writers of A must never run beside anything that touches A.
inline std::atomic<int> writers_inside{0};
inline std::atomic<int> readers_inside{0};
// Counted inside the systems, which may be on pool threads, and checked by the test once all the
// runs are over.
inline std::atomic<int> violations{0};
// Keeps a system inside its counted section for 100 yields, so that an overlap has time to happen
// and be noticed.
inline void linger() {
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
}
// N is not used in the body. It only makes write_a<0> and write_a<1> different functions, and so
// two separate systems with the same access.
template <int N>
void write_a(quorvel_ecs::system::query::Query<ecs_test::A&> q) {
  if (readers_inside.load() != 0 || writers_inside.fetch_add(1) != 0) violations.fetch_add(1);
  for (auto a : q) a->value += 1;
  linger();
  writers_inside.fetch_sub(1);
}
template <int N>
void read_a(quorvel_ecs::system::query::Query<const ecs_test::A&> q) {
  // Readers may overlap each other, so this count is not itself tested here; only a writer being
  // inside is a violation.
  readers_inside.fetch_add(1);
  if (writers_inside.load() != 0) violations.fetch_add(1);
  for (const ecs_test::A& a : q) (void)a;
  linger();
  readers_inside.fetch_sub(1);
}

struct Main final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Main> {};
// Never given a schedule, so running it reaches the panic for an unknown label.
struct Missing final : quorvel_ecs::schedule::schedule_label::ScheduleLabelBase<Missing> {};

}  // namespace schedule_fn_test

// The conflict report is expected to print this qualified name, so renaming the type or its
// namespace also means changing the text in ResourceConflictIsReportedByName.
QUORVEL_TYPE(schedule_fn_test::Counter);
QUORVEL_TYPE(schedule_fn_test::Flag);
QUORVEL_TYPE(schedule_fn_test::Seen);
QUORVEL_TYPE(schedule_fn_test::Main);
QUORVEL_TYPE(schedule_fn_test::Missing);
QUORVEL_SYSTEM(schedule_fn_test::insert_flag);
QUORVEL_SYSTEM(schedule_fn_test::read_flag);
QUORVEL_SYSTEM(schedule_fn_test::increment);
QUORVEL_SYSTEM(schedule_fn_test::look);
QUORVEL_SYSTEM(schedule_fn_test::reset_everything);
// Each instantiation that a test passes to make_system is registered on its own.
QUORVEL_SYSTEM(schedule_fn_test::write_a<0>);
QUORVEL_SYSTEM(schedule_fn_test::write_a<1>);
QUORVEL_SYSTEM(schedule_fn_test::read_a<0>);
QUORVEL_SYSTEM(schedule_fn_test::read_a<1>);

namespace schedule_function_systems_test_local {
namespace {

using namespace schedule_fn_test;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::executor::ExecutorKind;
using quorvel_ecs::schedule::function_sets::system_set;
using quorvel_ecs::schedule::schedule::ReportLevel;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::ScheduleBuildSettings;
using quorvel_ecs::schedule::schedule::Schedules;
using quorvel_ecs::system::make_system;
using quorvel_ecs::world::World;

// The parameter is the executor kind. The expectations are the same for every kind, so an ordering
// that holds under one executor only will fail.
class FunctionSystemSchedule : public ::testing::TestWithParam<ExecutorKind> {};

TEST_P(FunctionSystemSchedule, CommandsReachLaterSystemsThroughASyncPoint) {
  flag_seen.clear();
  World world;
  Schedule schedule{Main()};
  schedule.set_executor_kind(GetParam());
  // chain() orders insert_flag before read_flag. Order alone would not be enough: the queued
  // insert must also be applied between the two, or read_flag would record false.
  schedule.add_systems(SystemConfigs::group(make_system<&insert_flag>(), make_system<&read_flag>()).chain());
  schedule.run(world);
  // One run gives exactly one entry, so this also catches read_flag being skipped or run twice.
  EXPECT_EQ(flag_seen, (std::vector<bool>{true}));
  ASSERT_NE(world.get_resource<Flag>(), nullptr);
  EXPECT_EQ(world.get_resource<Flag>()->value, 7);
}

TEST_P(FunctionSystemSchedule, OrderedResourceWritersAndExclusiveSystems) {
  World world;
  world.insert_resource(Counter{});
  world.insert_resource(Seen{});
  Schedule schedule{Main()};
  schedule.set_executor_kind(GetParam());
  // Names increment through its set before increment has been added, so the order in which systems
  // are added must not matter. The resulting order is increment, look, reset_everything.
  schedule.add_systems(SystemConfigs(make_system<&look>()).after(system_set<&increment>()));
  schedule.add_systems(make_system<&increment>());
  schedule.add_systems(SystemConfigs(make_system<&reset_everything>()).after(system_set<&look>()));
  schedule.run(world);
  schedule.run(world);
  // First run: 0 becomes 1, look records 1, the reset stores 100. Second run: 100 becomes 101,
  // look records 101, and the reset stores 100 again.
  EXPECT_EQ(world.get_resource<Seen>()->values, (std::vector<int>{1, 101}));
  EXPECT_EQ(world.get_resource<Counter>()->value, 100);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FunctionSystemSchedule,
                         ::testing::Values(ExecutorKind::InOrder, ExecutorKind::InOrderFlushing,
                                           ExecutorKind::TaskPool));

TEST(FunctionSystemConflicts, QueryWritersNeverRunBesideReaders) {
  World world;
  // Gives the four queries a row to visit, so the writers really modify an A that the readers walk
  // over.
  world.spawn(ecs_test::A{});
  Schedule schedule{Main()};
  schedule.add_systems(SystemConfigs::group(make_system<&write_a<0>>(), make_system<&write_a<1>>(),
                                            make_system<&read_a<0>>(), make_system<&read_a<1>>()));
  violations = 0;
  // Repeated because a single run could miss a bad overlap by lucky timing.
  for (int run = 0; run < 30; ++run) schedule.run(world);
  EXPECT_EQ(violations.load(), 0);
  // Four systems make six pairs. Two readers of A do not conflict, which leaves five.
  EXPECT_EQ(schedule.graph().conflicting_systems().size(), 5u);  // every pair but the two readers
}

TEST(FunctionSystemConflicts, ResourceConflictIsReportedByName) {
  quorvel_utils::testing::ScopedLogCapture capture;
  World world;
  Schedule schedule{Main()};
  ScheduleBuildSettings settings;
  // Makes the unordered pair show up as a log record, which the capture above then holds.
  settings.ambiguity_report = ReportLevel::Warn;
  schedule.set_build_settings(settings);
  schedule.set_executor_kind(ExecutorKind::InOrder);
  world.insert_resource(Counter{});
  world.insert_resource(Seen{});
  // No order is given between the two. One writes Counter and the other reads it, while Seen is
  // used by look alone and so must not appear in the conflict list.
  schedule.add_systems(SystemConfigs::group(make_system<&increment>(), make_system<&look>()));
  schedule.run(world);
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].message.find("    conflict on: [\"schedule_fn_test::Counter\"]\n"), std::string::npos)
      << records[0].message;
  const std::string& m = records[0].message;
  // Either order of the two names is accepted, because nothing in the test fixes which system is
  // listed first.
  EXPECT_TRUE(m.find(" -- increment and look\n") != std::string::npos ||
              m.find(" -- look and increment\n") != std::string::npos)
      << m;
}

TEST(StoredSchedules, RunThroughTheWorld) {
  World world;
  world.insert_resource(Counter{});
  world.init_resource<Schedules>();
  // Nothing was stored under Main before this, so entry() has to create the schedule before the
  // system can be added to it.
  world.get_resource_mut<Schedules>()->entry(Main()).add_systems(make_system<&increment>());
  quorvel_ecs::schedule::schedule::run_schedule(world, Main());
  quorvel_ecs::schedule::schedule::run_schedule(world, Main());
  EXPECT_EQ(world.get_resource<Counter>()->value, 2);
  // Running a stored schedule must leave it in Schedules; the second run above depends on that
  // too.
  EXPECT_TRUE(world.get_resource<Schedules>()->contains(Main()));
  EXPECT_PANIC(quorvel_ecs::schedule::schedule::run_schedule(world, Missing()),
               "The schedule with the label Missing was not found.");
}

TEST(StoredSchedules, OverwrittenWhileRunningWarns) {
  quorvel_utils::testing::ScopedLogCapture capture;
  World world;
  world.init_resource<Schedules>();
  world.get_resource_mut<Schedules>()->entry(Main());
  // The callback stores a second schedule under Main while the scope is still working with the
  // first. That clash has to give exactly one warning, not a panic.
  quorvel_ecs::schedule::schedule::schedule_scope(
      world, Main(), [](World& w, Schedule&) { w.get_resource_mut<Schedules>()->insert(Schedule(Main())); });
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "quorvel_ecs::world");
  EXPECT_EQ(records[0].message,
            "Schedule `Main` was inserted during a call to `World::schedule_scope`: its value has been overwritten");
}

}  // namespace
}  // namespace schedule_function_systems_test_local
