#include <gtest/gtest.h>

#include "quorvel_ecs/event/reader.hpp"
#include "quorvel_ecs/event/writer.hpp"
#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/exclusive_function_system.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_utils/testing.hpp"
#include "test_components.hpp"

using namespace quorvel_ecs;
using quorvel_utils::testing::expect_panic;
using quorvel_utils::testing::panic_text;
using system::FunctionSystem;
using system::ParamWarningPolicy;
using world::SharedWorldView;
using world::detail::WorldInternals;

namespace sys_test {
struct Score {
  int value = 0;
};
struct Clock {
  int ticks = 0;
};
struct Ping {
  int n = 0;
};

void read_score(Res<Score>) {}
void res_then_resmut(Res<Score>, ResMut<Score>) {}
void resmut_then_res(ResMut<Score>, Res<Score>) {}
void resmut_twice(ResMut<Score>, ResMut<Score>) {}
void optional_after_resmut(ResMut<Score>, std::optional<Res<Score>>) {}
void two_reads(Res<Score>, Res<Score>) {}
void read_and_write_other(Res<Score>, ResMut<Clock>) {}
void group_then_write(std::tuple<Res<Score>, Res<Clock>>, ResMut<Clock>) {}
void reader_after_writer(event::EventWriter<Ping>, event::EventReader<Ping>) {}
void writer_after_reader(Res<event::Events<Ping>>, event::EventWriter<Ping>) {}

inline int bumped = 0;
void bump_score(ResMut<Score> score) {
  score->value += 1;
  ++bumped;
}
inline std::vector<bool> seen_changed;
void watch_score(Res<Score> score) { seen_changed.push_back(score.is_changed()); }
void read_only_through_mut(ResMut<Score> score) { (void)score.get().value; }
void needs_two(Res<Score>, Res<Clock>) {}
void only_locals_and_commands(Local<bool>, Commands) {}

inline std::vector<int> local_runs;
void count_runs(Local<int> runs) { local_runs.push_back(++*runs); }

inline std::optional<int> optional_seen;
void maybe_score(std::optional<Res<Score>> score) {
  optional_seen = score ? std::optional<int>((*score)->value) : std::nullopt;
}

inline Entity spawned;
void spawn_one(Commands commands) { spawned = commands.spawn(std::tuple{ecs_test::A{7}}).id(); }

inline std::vector<int> read_events;
void read_pings(event::EventReader<Ping> reader) {
  for (const Ping& p : reader.read()) read_events.push_back(p.n);
}
void send_ping(event::EventWriter<Ping> writer) { writer.send(Ping{1}); }
// Kept as a flag and a list, not an optional list, which g++'s optimiser takes for uninitialised.
inline bool maybe_had_reader = false;
inline std::vector<int> maybe_events;
void maybe_read_pings(std::optional<event::EventReader<Ping>> reader) {
  maybe_had_reader = reader.has_value();
  maybe_events.clear();
  if (reader)
    for (const Ping& p : reader->read()) maybe_events.push_back(p.n);
}
inline std::optional<std::vector<int>> maybe_read() {
  if (!maybe_had_reader) return std::nullopt;
  return maybe_events;
}

bool is_positive(Res<Score> score) { return score->value > 0; }

inline std::vector<std::string> applied;
void nested_commands(Commands commands) {
  commands.queue([](World& world) {
    applied.push_back("first");
    world.command_queue().push([](World&) { applied.push_back("queued by first"); });
  });
  commands.queue([](World&) { applied.push_back("second"); });
}
void no_commands(Commands) {}

inline int exclusive_runs = 0;
void exclusive(World& world, Local<int> n) {
  ++*n;
  exclusive_runs = *n;
  world.spawn(std::tuple{ecs_test::B{1}});
}
}  // namespace sys_test

QUORVEL_TYPE(sys_test::Score);
QUORVEL_TYPE(sys_test::Clock);
QUORVEL_TYPE(sys_test::Ping);
QUORVEL_SYSTEM(sys_test::read_score);
QUORVEL_SYSTEM(sys_test::res_then_resmut);
QUORVEL_SYSTEM(sys_test::resmut_then_res);
QUORVEL_SYSTEM(sys_test::resmut_twice);
QUORVEL_SYSTEM(sys_test::optional_after_resmut);
QUORVEL_SYSTEM(sys_test::two_reads);
QUORVEL_SYSTEM(sys_test::read_and_write_other);
QUORVEL_SYSTEM(sys_test::group_then_write);
QUORVEL_SYSTEM(sys_test::reader_after_writer);
QUORVEL_SYSTEM(sys_test::writer_after_reader);
QUORVEL_SYSTEM(sys_test::bump_score);
QUORVEL_SYSTEM(sys_test::watch_score);
QUORVEL_SYSTEM(sys_test::read_only_through_mut);
QUORVEL_SYSTEM(sys_test::needs_two);
QUORVEL_SYSTEM(sys_test::only_locals_and_commands);
QUORVEL_SYSTEM(sys_test::count_runs);
QUORVEL_SYSTEM(sys_test::maybe_score);
QUORVEL_SYSTEM(sys_test::spawn_one);
QUORVEL_SYSTEM(sys_test::read_pings);
QUORVEL_SYSTEM(sys_test::send_ping);
QUORVEL_SYSTEM(sys_test::maybe_read_pings);
QUORVEL_SYSTEM(sys_test::is_positive);
QUORVEL_SYSTEM(sys_test::exclusive);
QUORVEL_SYSTEM(sys_test::nested_commands);
QUORVEL_SYSTEM(sys_test::no_commands);

namespace system_test_local {
namespace {
using namespace sys_test;

std::string b0002(const std::string& kind, const std::string& type, const std::string& system,
                  const std::string& previous) {
  return "error[B0002]: " + kind + "<" + type + "> in system " + system + " conflicts with a previous " + previous +
         "<" + type + "> access. Consider removing the duplicate access. See: " + world::error_page_url("b0002");
}

template <auto F>
std::optional<std::string> init_text() {
  World world;
  FunctionSystem<F> s;
  return panic_text([&] { s.initialize(world); });
}

TEST(ResourceParams, ConflictsEndWithTheB0002Message) {
  const std::string score = "sys_test::Score";
  const std::string events = "quorvel_ecs::event::collections::Events<sys_test::Ping>";
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  std::vector<Case> cases = {
      {init_text<&res_then_resmut>(), b0002("ResMut", score, "sys_test::res_then_resmut", "Res")},
      {init_text<&resmut_then_res>(), b0002("Res", score, "sys_test::resmut_then_res", "ResMut")},
      {init_text<&resmut_twice>(), b0002("ResMut", score, "sys_test::resmut_twice", "ResMut")},
      {init_text<&optional_after_resmut>(), b0002("Res", score, "sys_test::optional_after_resmut", "ResMut")},
      {init_text<&group_then_write>(), b0002("ResMut", "sys_test::Clock", "sys_test::group_then_write", "Res")},
      {init_text<&reader_after_writer>(), b0002("Res", events, "sys_test::reader_after_writer", "ResMut")},
      {init_text<&writer_after_reader>(), b0002("ResMut", events, "sys_test::writer_after_reader", "Res")},
      {init_text<&two_reads>(), std::nullopt},
      {init_text<&read_and_write_other>(), std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].text, cases[i].expected) << "case " << i;
}

TEST(ResourceParams, SetUpRecordsAccessAndCreatesAnEmptySlot) {
  World world;
  FunctionSystem<&two_reads> s;
  s.initialize(world);
  auto id = world.components().resource_id<Score>();
  ASSERT_TRUE(id);
  EXPECT_EQ(s.metadata().access_set.parameter_accesses.size(), 2u);
  EXPECT_TRUE(s.declared_access().has_resource_read(*id));
  EXPECT_FALSE(s.declared_access().has_resource_write(*id));
  const auto* slot = WorldInternals::storages(world).resources.get(*id);
  ASSERT_NE(slot, nullptr);
  EXPECT_FALSE(slot->is_present());
  EXPECT_EQ(s.archetype_access().resource_read_set.count_ones(), 1u);
  world.insert_resource(Score{3});
  EXPECT_EQ(world.components().resource_id<Score>(), id);
}

TEST(ResourceParams, WritingMarksChangedReadingDoesNot) {
  World world;
  world.insert_resource(Score{});
  FunctionSystem<&bump_score> bump;
  FunctionSystem<&watch_score> watch;
  FunctionSystem<&read_only_through_mut> reader;
  bump.initialize(world);
  watch.initialize(world);
  reader.initialize(world);
  seen_changed.clear();
  watch.run(world);  // inserted after the watcher's (initialised) last run: changed
  watch.run(world);
  bump.run(world);
  watch.run(world);
  reader.run(world);
  watch.run(world);
  EXPECT_EQ(seen_changed, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(world.resource<Score>().value, 1);
}

TEST(ResourceParams, MissingResourceAtFetchEndsTheRun) {
  World world;
  FunctionSystem<&read_score> s;
  s.initialize(world);
  EXPECT_TRUE(expect_panic([&] { s.run(world); },
                           "Resource requested by sys_test::read_score does not exist: sys_test::Score"));
}

TEST(ResourceParams, OptionalFormSeesNoneThenTheValue) {
  World world;
  FunctionSystem<&maybe_score> s;
  s.initialize(world);
  EXPECT_TRUE(s.validate_params(world));  // no check for optional forms
  s.run(world);
  EXPECT_EQ(optional_seen, std::nullopt);
  world.insert_resource(Score{5});
  s.run(world);
  EXPECT_EQ(optional_seen, 5);
  (void)world.remove_resource<Score>();
  s.run(world);
  EXPECT_EQ(optional_seen, std::nullopt);
}

// The optional reader: none without the collection; once it exists each event is read once, and
// a collection that goes and comes back keeps the reader's place.
TEST(ResourceParams, OptionalEventReaderSeesNoneThenEachEventOnce) {
  World world;
  FunctionSystem<&maybe_read_pings> s;
  s.initialize(world);
  EXPECT_TRUE(s.validate_params(world));
  s.run(world);
  EXPECT_EQ(maybe_read(), std::nullopt);
  world.insert_resource(event::Events<Ping>{});
  world.resource<event::Events<Ping>>().send(Ping{3});
  world.resource<event::Events<Ping>>().send(Ping{4});
  s.run(world);
  EXPECT_EQ(maybe_read(), (std::vector<int>{3, 4}));
  s.run(world);
  EXPECT_EQ(maybe_read(), std::vector<int>{});
  auto taken = world.remove_resource<event::Events<Ping>>();
  ASSERT_TRUE(taken);
  s.run(world);
  EXPECT_EQ(maybe_read(), std::nullopt);
  taken->send(Ping{5});
  world.insert_resource(std::move(*taken));
  s.run(world);
  EXPECT_EQ(maybe_read(), std::vector<int>{5});
}

TEST(Validation, PoliciesAndFirstMissingParameter) {
  quorvel_utils::testing::ScopedLogCapture capture;
  World world;
  {
    FunctionSystem<&needs_two> s;
    s.initialize(world);
    EXPECT_TRUE(expect_panic([&] { (void)s.validate_params(world); },
                             "sys_test::needs_two could not access system parameter Res<Score>"));
  }
  FunctionSystem<&needs_two> warn_once;
  warn_once.initialize(world);
  warn_once.metadata_mut().param_warning_policy = ParamWarningPolicy::WarnOnce;
  world.insert_resource(Score{});
  EXPECT_FALSE(warn_once.validate_params(world));  // Clock is the first missing one
  EXPECT_FALSE(warn_once.validate_params(world));
  EXPECT_EQ(warn_once.metadata().param_warning_policy, ParamWarningPolicy::Silent);
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "quorvel_ecs::system::function_system");
  EXPECT_EQ(records[0].message,
            "sys_test::needs_two did not run because it requested inaccessible system parameter Res<Clock>");
  world.insert_resource(Clock{});
  EXPECT_TRUE(warn_once.validate_params(world));
  EXPECT_EQ(warn_once.metadata().param_warning_policy, ParamWarningPolicy::Silent);

  FunctionSystem<&only_locals_and_commands> never_unavailable;
  never_unavailable.initialize(world);
  EXPECT_TRUE(never_unavailable.validate_params(world));
  EXPECT_TRUE(never_unavailable.declared_access() == query::access::Access{});
}

TEST(Validation, EventWriterWithoutEventsIsReportedAsResMut) {
  World world;
  FunctionSystem<&send_ping> s;
  s.initialize(world);
  EXPECT_TRUE(expect_panic([&] { (void)s.validate_params(world); },
                           "sys_test::send_ping could not access system parameter ResMut<Events<Ping>>"));
}

TEST(FunctionSystems, LifecycleErrors) {
  World world, other;
  FunctionSystem<&count_runs> fresh;
  EXPECT_EQ(fresh.name(), "sys_test::count_runs");
  EXPECT_EQ(fresh.last_run(), Tick(0));
  EXPECT_TRUE(fresh.may_run_off_main_thread());
  EXPECT_FALSE(fresh.has_deferred_work());
  auto mismatch = panic_text([&] { fresh.run(world); });
  ASSERT_TRUE(mismatch);
  EXPECT_NE(mismatch->find("Encountered a mismatched World. A System cannot be used with Worlds other than the "
                           "one it was initialized with.\n  left: None\n right: Some(WorldId("),
            std::string::npos)
      << *mismatch;
  const char* no_state =
      "System's param_state was not found. Did you forget to initialize this system before running it?";
  EXPECT_TRUE(expect_panic([&] { fresh.apply_deferred_work(world); }, no_state));
  EXPECT_TRUE(expect_panic([&] { fresh.queue_deferred_work(world::DeferredWorldView(world)); }, no_state));
  EXPECT_TRUE(expect_panic([&] { (void)fresh.validate_params_on_shared_world(SharedWorldView(world)); }, no_state));
  fresh.initialize(world);
  auto other_world = panic_text([&] { fresh.initialize(other); });
  ASSERT_TRUE(other_world);
  EXPECT_EQ(other_world->rfind("assertion `left == right` failed: System built with a different world than the "
                               "one it was added to.\n  left: " +
                                   world.id().debug_format(),
                               0),
            0u)
      << *other_world;
}

TEST(FunctionSystems, TicksLastRunAndInitialisation) {
  World world;
  struct Case {
    uint32_t change_tick;
    uint32_t last_run;
  };
  for (Case c : {Case{0, 1'036'800'000u}, Case{3'258'167'296u, 0}, Case{4'294'967'295u, 1'036'799'999u}}) {
    world.set_change_tick(Tick(c.change_tick));
    FunctionSystem<&count_runs> s;
    s.initialize(world);
    EXPECT_EQ(s.last_run(), Tick(c.last_run)) << c.change_tick;
  }
  world.set_change_tick(Tick(0xFFFFFFFFu));
  FunctionSystem<&count_runs> s;
  s.initialize(world);
  s.run(world);
  EXPECT_EQ(s.last_run(), Tick(0xFFFFFFFFu));
  EXPECT_EQ(world.change_tick(), Tick(0));
  s.run(world);
  EXPECT_EQ(s.last_run(), Tick(0));
}

TEST(FunctionSystems, LocalsSurviveRunsAndReinitialisationPerSystem) {
  World world;
  FunctionSystem<&count_runs> a, b;
  a.initialize(world);
  b.initialize(world);
  local_runs.clear();
  a.run(world);
  a.run(world);
  a.initialize(world);  // same world: state kept
  a.run(world);
  b.run(world);
  EXPECT_EQ(local_runs, (std::vector<int>{1, 2, 3, 1}));
}

TEST(FunctionSystems, AgeLastRunClampsOnceBeyondTheMaximumAge) {
  quorvel_utils::testing::ScopedLogCapture capture;
  FunctionSystem<&count_runs> s;
  const uint32_t now = 4'000'000'000u;
  s.set_last_run(Tick(now - component::MAX_TICK_AGE));
  s.age_last_run(Tick(now));
  EXPECT_EQ(s.last_run(), Tick(now - component::MAX_TICK_AGE));
  EXPECT_TRUE(capture->records().empty());
  s.set_last_run(Tick(now - component::MAX_TICK_AGE - 1));
  s.age_last_run(Tick(now));
  EXPECT_EQ(s.last_run(), Tick(now - component::MAX_TICK_AGE));
  auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "quorvel_ecs::system::system");
  EXPECT_EQ(records[0].message,
            "System 'sys_test::count_runs' has not run for 3258167297 ticks. Changes older than 3258167295 "
            "ticks will not be detected.");
}

TEST(FunctionSystems, TypePathAndDefaultSets) {
  EXPECT_EQ(quorvel_utils::type_path<FunctionSystem<&spawn_one>>(),
            "quorvel_ecs::system::function_system::FunctionSystem<fn(quorvel_ecs::system::commands::Commands), "
            "sys_test::spawn_one>");
  EXPECT_EQ(quorvel_utils::type_path<FunctionSystem<&is_positive>>(),
            "quorvel_ecs::system::function_system::FunctionSystem<fn(quorvel_ecs::change_detection::Res<sys_test::"
            "Score>) -> bool, sys_test::is_positive>");
  FunctionSystem<&spawn_one> a, b;
  FunctionSystem<&count_runs> c;
  auto sa = a.default_sets();
  ASSERT_EQ(sa.size(), 1u);
  EXPECT_EQ(sa, b.default_sets());
  EXPECT_NE(sa, c.default_sets());
  EXPECT_EQ(sa[0]->system_type_id(), a.type_identity());
  EXPECT_EQ(sa[0]->describe(),
            "SystemTypeSet(fn quorvel_ecs::system::function_system::FunctionSystem<fn(quorvel_ecs::system::"
            "commands::Commands), sys_test::spawn_one>())");
}

TEST(FunctionSystems, RunConditionsReturnTheirResult) {
  World world;
  world.insert_resource(Score{0});
  auto cond = system::make_system<&is_positive>();
  cond->initialize(world);
  EXPECT_FALSE(cond->run(world));
  world.resource<Score>().value = 2;
  EXPECT_TRUE(cond->run(world));
}

TEST(DeferredWork, CommandsApplyAfterTheRunInOrder) {
  World world;
  FunctionSystem<&spawn_one> s;
  EXPECT_FALSE(s.has_deferred_work());
  s.initialize(world);
  EXPECT_TRUE(s.has_deferred_work());
  EXPECT_TRUE(s.declared_access() == query::access::Access{});
  s.run_on_shared_world(SharedWorldView(world));
  EXPECT_EQ(world.get<ecs_test::A>(spawned), nullptr);  // not applied yet
  s.apply_deferred_work(world);
  ASSERT_NE(world.get<ecs_test::A>(spawned), nullptr);
  EXPECT_EQ(world.get<ecs_test::A>(spawned)->value, 7);
  uint32_t live = world.entities().len();
  s.apply_deferred_work(world);  // nothing left
  EXPECT_EQ(world.entities().len(), live);

  s.run_on_shared_world(SharedWorldView(world));
  s.queue_deferred_work(world::DeferredWorldView(world));
  EXPECT_EQ(world.get<ecs_test::A>(spawned), nullptr);
  world.flush();
  ASSERT_NE(world.get<ecs_test::A>(spawned), nullptr);
}

TEST(Events, ReaderCursorCases) {
  event::Events<Ping> ev;
  ev.older_events.first_id = 4;
  for (int i = 4; i <= 6; ++i) ev.older_events.events.push_back({size_t(i), Ping{i}});
  ev.newer_events.first_id = 7;
  for (int i = 7; i <= 8; ++i) ev.newer_events.events.push_back({size_t(i), Ping{i}});
  ev.event_count = 9;
  World world;
  world.insert_resource(std::move(ev));
  FunctionSystem<&read_pings> s;
  s.initialize(world);
  std::get<0>(*const_cast<std::optional<FunctionSystem<&read_pings>::State>&>(s.param_state())).cursor = 5;
  read_events.clear();
  s.run(world);
  EXPECT_EQ(read_events, (std::vector<int>{5, 6, 7, 8}));
  EXPECT_EQ(std::get<0>(*s.param_state()).cursor, 9u);
  s.run(world);
  EXPECT_EQ(read_events.size(), 4u);

  // A reader far behind passes over dropped events.
  auto& stored = world.resource<event::Events<Ping>>();
  stored.update();
  stored.update();
  stored.send(Ping{11});
  std::get<0>(*const_cast<std::optional<FunctionSystem<&read_pings>::State>&>(s.param_state())).cursor = 2;
  read_events.clear();
  s.run(world);
  EXPECT_EQ(read_events, (std::vector<int>{11}));
}

TEST(Events, WriterIdsAndChangeMark) {
  World world;
  world.insert_resource(event::Events<Ping>{});
  world.resource<event::Events<Ping>>().event_count = 7;
  FunctionSystem<&send_ping> s;
  s.initialize(world);
  s.run(world);
  auto& ev = world.resource<event::Events<Ping>>();
  EXPECT_EQ(ev.event_count, 8u);
  EXPECT_EQ(ev.newer_events.events.back().id, 7u);
}

TEST(ExclusiveSystems, RunTakesTheWorldAndAdvancesOneTick) {
  World world;
  system::ExclusiveFunctionSystem<&exclusive> s;
  EXPECT_TRUE(s.is_exclusive());
  EXPECT_FALSE(s.may_run_off_main_thread());
  EXPECT_FALSE(s.has_deferred_work());
  EXPECT_TRUE(expect_panic([&] { s.run(world); },
                           "System's param_state was not found. Did you forget to initialize this system before "
                           "running it?"));
  s.initialize(world);
  EXPECT_TRUE(s.validate_params(world));
  world.set_last_change_tick(Tick(42));
  Tick before = world.change_tick();
  s.run(world);
  s.run(world);
  EXPECT_EQ(exclusive_runs, 2);
  EXPECT_EQ(world.change_tick(), Tick(before.get() + 2));
  EXPECT_EQ(world.last_change_tick(), Tick(42));
  EXPECT_EQ(s.last_run(), Tick(before.get() + 1));
  EXPECT_TRUE(expect_panic([&] { s.run_on_shared_world(SharedWorldView(world)); },
                           "Cannot run exclusive systems with a shared World reference"));
  EXPECT_EQ(quorvel_utils::type_path<system::SystemOf<&exclusive>>(),
            "quorvel_ecs::system::exclusive_function_system::ExclusiveFunctionSystem<fn(&mut quorvel_ecs::world::"
            "World, quorvel_ecs::system::system_param::Local<i32>), sys_test::exclusive>");
}

}  // namespace

namespace {
TEST(FunctionSystems, SetUpThatEndedHalfWayKeepsTheWorldButNoState) {
  World world;
  FunctionSystem<&sys_test::res_then_resmut> s;
  ASSERT_TRUE(panic_text([&] { s.initialize(world); }));
  EXPECT_FALSE(s.param_state().has_value());
  // The first refresh offers every archetype; later ones only new archetypes.
  EXPECT_TRUE(expect_panic([&] { (void)s.validate_params(world); }, "called `Option::unwrap()` on a `None` value"));
  EXPECT_TRUE(expect_panic([&] { (void)s.validate_params(world); },
                           "System's param_state was not found. Did you forget to initialize this system before "
                           "running it?"));
  world.spawn(std::tuple{ecs_test::A{}});
  EXPECT_TRUE(expect_panic([&] { (void)s.validate_params(world); }, "called `Option::unwrap()` on a `None` value"));
}
}  // namespace

namespace {
TEST(DeferredWork, CommandsQueuedByCommandsRunDepthFirst) {
  World world;
  FunctionSystem<&sys_test::nested_commands> s;
  s.initialize(world);
  sys_test::applied.clear();
  s.run(world);
  EXPECT_EQ(sys_test::applied, (std::vector<std::string>{"first", "queued by first", "second"}));
}

TEST(DeferredWork, EmptyQueueStillFlushesReservedEntitiesAndTheWorldQueue) {
  World world;
  FunctionSystem<&sys_test::no_commands> s;
  s.initialize(world);
  Entity reserved = world.entities().reserve_entity();
  sys_test::applied.clear();
  world.command_queue().push([](World&) { sys_test::applied.push_back("world"); });
  s.run(world);
  EXPECT_TRUE(world.contains_entity(reserved));
  EXPECT_EQ(sys_test::applied, std::vector<std::string>{"world"});
}
}  // namespace

namespace {
TEST(Validation, WarnOnceWithWarningsHiddenStillTurnsSilent) {
  quorvel_utils::testing::ScopedLogCapture capture(quorvel_utils::log::LevelFilter::Error);
  capture->set_level(quorvel_utils::log::LevelFilter::Error);
  World world;
  FunctionSystem<&sys_test::needs_two> s;
  s.initialize(world);
  s.metadata_mut().param_warning_policy = ParamWarningPolicy::WarnOnce;
  EXPECT_FALSE(s.validate_params(world));
  EXPECT_EQ(s.metadata().param_warning_policy, ParamWarningPolicy::Silent);
  capture->set_level(quorvel_utils::log::LevelFilter::Trace);
  EXPECT_FALSE(s.validate_params(world));
  EXPECT_TRUE(capture->records().empty());
}
}  // namespace
}  // namespace system_test_local
