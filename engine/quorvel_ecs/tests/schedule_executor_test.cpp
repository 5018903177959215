/*
 * Runs small schedules of scripted test systems through each executor kind and checks what ran, in
 * what order, on which thread and with what overlap. The first half uses a fixture parameterised
 * over three executor kinds: systems and conditions write lines into a locked journal, and a test
 * compares that journal with an exact list after `run` returns. The second half leaves the kind at
 * the schedule's default and uses atomic counters, because overlap and threads cannot be read from
 * a list. Fixtures create the four-thread compute pool first; tests that need another pool size
 * run in child processes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_ecs/schedule/executor/multi_threaded.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_ecs/world/entity_ref.hpp"
#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"
#include "schedule_test_systems.hpp"
#include "test_components.hpp"

namespace {

using namespace schedule_test;
using quorvel_ecs::QueryState;
using quorvel_ecs::schedule::config::SystemConfigs;
using quorvel_ecs::schedule::executor::apply_deferred;
using quorvel_ecs::schedule::executor::ExecutorKind;
using quorvel_ecs::schedule::executor::multi_threaded::MainThreadExecutor;
using quorvel_ecs::schedule::schedule::Schedule;
using quorvel_ecs::schedule::schedule::ScheduleBuildSettings;
using quorvel_ecs::schedule::schedule_label::ScheduleLabelBase;
using quorvel_ecs::system::query::make_query_state;
using quorvel_ecs::system::query::query_view;

struct ExecSchedule final : ScheduleLabelBase<ExecSchedule> {};

}  // namespace

// The unnamed namespace is closed before this macro and reopened after it, so it expands at file
// scope.
QUORVEL_TYPE(ExecSchedule);

namespace {

// The compute pool every parallel test runs on, made before any schedule asks for one.
const quorvel_tasks::task_pool::TaskPool& pool() {
  return quorvel_tasks::usages::ComputeTaskPool::get_or_init([] {
    quorvel_tasks::task_pool::TaskPoolBuilder builder;
    builder.num_threads = 4;
    return std::move(builder).build();
  });
}

// Thread-safe record of what ran, in order.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  // Hands over the lines and leaves the journal empty, so a second check in the same test sees
  // only what happened since the first one.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

// Runs each test once per executor kind. Bodies made by the helpers capture the fixture by
// pointer, so they can only be called while the test object lives.
struct ExecutorCase : ::testing::TestWithParam<ExecutorKind> {
  ExecutorCase() {
    pool();
    schedule.set_executor_kind(GetParam());
  }
  World world;
  Schedule schedule{ExecSchedule()};
  Journal journal;

  // A system that notes its runs and its deferred applications in the journal.
  std::unique_ptr<TestSystem> noting(const std::string& name, bool deferred = false) {
    auto s = std::make_unique<TestSystem>(name);
    s->deferred = deferred;
    // The raw pointer is taken before ownership moves to the schedule. It stays usable in the
    // lambdas because they are stored in the very system it points at.
    TestSystem* raw = s.get();
    s->body = [this, raw](World*) {
      journal.add("run " + raw->name());
      return false;
    };
    if (deferred) s->on_apply = [this, raw] { journal.add("apply " + raw->name()); };
    return s;
  }
  // Conditions are the same `TestSystem` type as systems; here the bool returned by the body is
  // the verdict, while for ordinary systems the bodies just return false.
  std::unique_ptr<TestSystem> noting_condition(const std::string& name, bool value) {
    auto c = std::make_unique<TestSystem>(name);
    c->body = [this, name, value](World*) {
      journal.add("cond " + name);
      return value;
    };
    return c;
  }
};

TEST_P(ExecutorCase, EmptyScheduleRuns) {
  schedule.run(world);
  // The second run covers reuse of a schedule that has already been run once while empty.
  schedule.run(world);
  EXPECT_TRUE(journal.take().empty());
}

// The false set condition keeps `x` and `y` from running although both own conditions are true,
// hence no "run" lines. The own conditions are still evaluated, and the chain fixes their order,
// so the exact list also holds for the task pool.
TEST_P(ExecutorCase, FalseSetConditionSkipsItsSystemsButNotTheirOwnConditions) {
  schedule.add_systems(SystemConfigs::group(SystemConfigs(noting("x")).run_if(noting_condition("own_x", true)),
                                            SystemConfigs(noting("y")).run_if(noting_condition("own_y", true)))
                           .chain()
                           .run_if(noting_condition("set", false)));
  schedule.run(world);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"cond set", "cond own_x", "cond own_y"}));
}

// A false first condition does not cut the evaluation short: `second` is still called, and `s`
// does not run because one false is enough.
TEST_P(ExecutorCase, EveryConditionIsEvaluated) {
  schedule.add_systems(
      SystemConfigs(noting("s")).run_if(noting_condition("first", false)).run_if(noting_condition("second", true)));
  schedule.run(world);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"cond first", "cond second"}));
}

TEST_P(ExecutorCase, SystemInTwoConditionedSets) {
  using quorvel_ecs::schedule::config::SystemSetConfigs;
  schedule.configure_sets(SystemSetConfigs(named("P")).run_if(noting_condition("p", false)));
  schedule.configure_sets(SystemSetConfigs(named("Q")).run_if(noting_condition("q", true)));
  schedule.add_systems(SystemConfigs(noting("s")).in_set(named("P")).in_set(named("Q")));
  schedule.run(world);
  std::vector<std::string> lines = journal.take();
  // The two sets have no order between them, so the lines are sorted before comparing. No "run s"
  // appears, since the false condition of `P` outweighs the true one of `Q`.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"cond p", "cond q"}));
}

// A system whose validation fails neither runs nor has its deferred work applied. A condition that
// fails validation counts as false without its body being called, so neither "cond unfetchable"
// nor "run after" is logged. `last` still runs, which shows that a skipped system releases the
// ones ordered after it.
TEST_P(ExecutorCase, FailedValidationSkipsAndIsNotApplied) {
  auto s = noting("invalid", true);
  s->valid = false;
  // Kept because `s` is moved into the schedule below, while the apply count is read after the
  // run.
  TestSystem* raw = s.get();
  auto c = noting_condition("unfetchable", true);
  c->valid = false;
  schedule.add_systems(SystemConfigs::group(std::move(s), SystemConfigs(noting("after")).run_if(std::move(c))).chain());
  schedule.add_systems(SystemConfigs(noting("last")).after(type_set("after")));
  schedule.run(world);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"run last"}));
  EXPECT_EQ(raw->applies, 0);
}

TEST_P(ExecutorCase, DeferredWorkAtSyncPointsInPositionOrder) {
  if (GetParam() == ExecutorKind::InOrderFlushing) QUORVEL_SKIP_NOT_APPLICABLE() << "applies right after each system";
  ScheduleBuildSettings settings;
  // With automatic sync points off, the explicit `apply_deferred()` is the only one in the chain,
  // so the expected list depends on nothing inserted behind the test's back.
  settings.auto_sync_points = false;
  schedule.set_build_settings(settings);
  schedule.add_systems(
      SystemConfigs::group(noting("a", true), noting("b", true), apply_deferred(), noting("c"), noting("d", true))
          .chain());
  schedule.run(world);
  // `a` and `b` wait for the sync point and are applied in chain order, not each after its own
  // run. `d` runs after that point, so its work is applied at the end of the run.
  EXPECT_EQ(journal.take(),
            (std::vector<std::string>{"run a", "run b", "apply a", "apply b", "run c", "run d", "apply d"}));
}

TEST_P(ExecutorCase, FinalApplyOffCarriesWorkIntoTheNextRun) {
  if (GetParam() == ExecutorKind::InOrderFlushing) QUORVEL_SKIP_NOT_APPLICABLE() << "has nothing to carry";
  schedule.set_apply_final_deferred(false);
  schedule.add_systems(noting("a", true));
  schedule.run(world);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"run a"}));
  schedule.set_apply_final_deferred(true);
  schedule.run(world);
  // One "apply a" for two runs: the work left by the first run is not applied before `a` runs
  // again, and the single application at the end covers both.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"run a", "apply a"}));
}

TEST_P(ExecutorCase, SkippedSyncPointAppliesNothing) {
  if (GetParam() == ExecutorKind::InOrderFlushing) QUORVEL_SKIP_NOT_APPLICABLE() << "has no pending work";
  ScheduleBuildSettings settings;
  settings.auto_sync_points = false;
  schedule.set_build_settings(settings);
  schedule.add_systems(SystemConfigs::group(noting("a", true),
                                            SystemConfigs(apply_deferred()).run_if(condition("never", false)),
                                            noting("b"))
                           .chain());
  schedule.run(world);
  // The sync point's condition is false, so the work of `a` stays pending past `b` and is picked
  // up by the final apply.
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"run a", "run b", "apply a"}));
}

// Where a panic strikes in the middle of a run.
enum class PanicAt { System, ExclusiveSystem, Condition, DeferredWork };

// In a conditioned set: `a` (with deferred work), then `boom`, then `c`. While `armed` is set,
// `boom` panics once at `at`.
void add_chain_that_may_panic(Schedule& schedule, Journal& journal, PanicAt at, std::atomic<bool>& armed) {
  // `exchange(false)` disarms before panicking, so the next run passes the same spot unharmed and
  // the caller can tell from `armed` that the spot was reached. The place is compared first, so a
  // strike elsewhere leaves the flag alone. The lambda holds a reference: `armed` must outlive the
  // runs of the schedule.
  auto strike = [&armed](PanicAt here, PanicAt at) {
    if (here == at && armed.exchange(false)) quorvel_utils::panic("boom");
  };
  auto note = [&journal](const std::string& name) {
    auto s = std::make_unique<TestSystem>(name);
    s->body = [&journal, name](World*) {
      journal.add("run " + name);
      return false;
    };
    return s;
  };
  auto a = note("a");
  a->deferred = true;
  a->on_apply = [&journal] { journal.add("apply a"); };
  auto boom = std::make_unique<TestSystem>("boom");
  // Only the flag that the tested place needs is set, so in the other cases `boom` is an ordinary
  // system with no deferred work.
  boom->exclusive = at == PanicAt::ExclusiveSystem;
  boom->deferred = at == PanicAt::DeferredWork;
  boom->body = [&journal, strike, at](World*) {
    journal.add("run boom");
    // Both calls sit in the same body, but at most one can match `at`. The two cases differ in
    // whether `boom` was marked exclusive, and so in how the executor ran it.
    strike(PanicAt::System, at);
    strike(PanicAt::ExclusiveSystem, at);
    return false;
  };
  if (boom->deferred) {
    boom->on_apply = [&journal, strike, at] {
      journal.add("apply boom");
      strike(PanicAt::DeferredWork, at);
    };
  }
  auto own = std::make_unique<TestSystem>("own");
  own->body = [&journal, strike, at](World*) {
    journal.add("cond own");
    strike(PanicAt::Condition, at);
    return true;
  };
  auto set = std::make_unique<TestSystem>("set");
  set->body = [&journal](World*) {
    journal.add("cond set");
    return true;
  };
  schedule.add_systems(
      SystemConfigs::group(std::move(a), SystemConfigs(std::move(boom)).run_if(std::move(own)), note("c"))
          .chain()
          .run_if(std::move(set)));
}

// For each place, a control schedule that never panics gives the expected journal, and an
// identical chain is made to panic once and then run again. State left from the broken-off run,
// such as a system still marked as finished, would show as a missing or extra line.
TEST_P(ExecutorCase, RunAfterAPanicGoesAsAFreshOne) {
  const std::pair<PanicAt, const char*> places[] = {{PanicAt::System, "system"},
                                                    {PanicAt::ExclusiveSystem, "exclusive system"},
                                                    {PanicAt::Condition, "run condition"},
                                                    {PanicAt::DeferredWork, "deferred work"}};
  for (const auto& [at, where] : places) {
    SCOPED_TRACE(where);
    std::atomic<bool> never{false};
    World fresh_world;
    Schedule fresh{ExecSchedule()};
    fresh.set_executor_kind(GetParam());
    Journal expected;
    add_chain_that_may_panic(fresh, expected, at, never);
    fresh.run(fresh_world);

    std::atomic<bool> armed{true};
    World w;
    Schedule s{ExecSchedule()};
    s.set_executor_kind(GetParam());
    Journal seen;
    add_chain_that_may_panic(s, seen, at, armed);
    // The panic has to reach the caller of `run` with its message, whichever executor ran the
    // failing code.
    EXPECT_PANIC(s.run(w), "boom");
    // Makes sure the panic came from the chosen place; an armed flag here would mean the strike
    // never happened.
    ASSERT_FALSE(armed.load());
    // Drops the partial lines of the panicked run, so that only the second run is compared with
    // the control.
    seen.take();
    s.run(w);
    EXPECT_EQ(seen.take(), expected.take());
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExecutorCase,
                         ::testing::Values(ExecutorKind::InOrder, ExecutorKind::InOrderFlushing,
                                           ExecutorKind::TaskPool),
                         [](const auto& info) {
                           switch (info.param) {
                             case ExecutorKind::InOrder: return std::string("InOrder");
                             case ExecutorKind::InOrderFlushing: return std::string("InOrderFlushing");
                             // Reached by `TaskPool` alone among the values listed above. Another
                             // kind added there needs its own case, because gtest requires the
                             // names within one suite to be unique.
                             default: return std::string("TaskPool");
                           }
                         });

// No sync point is given and the final apply is off, yet "apply a" comes before "run b": this kind
// applies each system's work before it starts the next one.
TEST(InOrderFlushingExecutor, AppliesRightAfterEachSystem) {
  World world;
  Schedule schedule{ExecSchedule()};
  schedule.set_executor_kind(ExecutorKind::InOrderFlushing);
  schedule.set_apply_final_deferred(false);  // no effect on this kind
  Journal journal;
  auto note = [&](const std::string& name) {
    auto s = std::make_unique<TestSystem>(name);
    s->deferred = true;
    s->body = [&journal, name](World*) {
      journal.add("run " + name);
      return false;
    };
    s->on_apply = [&journal, name] { journal.add("apply " + name); };
    return s;
  };
  schedule.add_systems(SystemConfigs::group(note("a"), note("b")).chain());
  schedule.run(world);
  EXPECT_EQ(journal.take(), (std::vector<std::string>{"run a", "apply a", "run b", "apply b"}));
}

// ---- the parallel executor ---------------------------------------------------------------

// Counts how many bodies of one group are inside at once.
struct Overlap {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  // Raises `most` to the new count unless another thread has already stored a higher one. A failed
  // exchange reloads `seen`: if two bodies enter with counts 1 and 2 and the 2 is stored first,
  // the thread holding 1 reads 2 and stops, so the peak never goes down.
  void enter() {
    int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  // Leaves `most` untouched, so the peak carries over all runs of a test.
  void leave() { inside.fetch_sub(1); }
};

// Stretches a body by giving other threads a chance to run. Without it, bodies could end before
// another one starts, and a wrong overlap would go unnoticed.
void busy_yield(int rounds) {
  for (int i = 0; i < rounds; ++i) std::this_thread::yield();
}

// Does not set an executor kind, so these tests exercise whichever one a new schedule starts with.
struct ParallelFixture : ::testing::Test {
  ParallelFixture() { pool(); }
  World world;
  Schedule schedule{ExecSchedule()};
};

TEST_F(ParallelFixture, ConflictingSystemsNeverOverlap) {
  Overlap writers;
  for (int i = 0; i < 6; ++i) {
    auto s = std::make_unique<TestSystem>("writer" + std::to_string(i));
    // All six write the same resource, so each pair conflicts and a correct peak is 1, even though
    // no order is declared between them.
    s->writes_resource(3);
    s->body = [&writers](World*) {
      writers.enter();
      busy_yield(200);
      writers.leave();
      return false;
    };
    schedule.add_systems(std::move(s));
  }
  for (int run = 0; run < 30; ++run) schedule.run(world);
  EXPECT_EQ(writers.most.load(), 1);
}

// Many unordered systems of one resource, readers among them, a chain and exclusive systems:
// writers never run beside anything touching the resource, exclusive systems run alone, the
// chain keeps its order, and every system runs once per frame.
TEST_F(ParallelFixture, ManyConflictingSystemsRunOnceEachInOrderAndApart) {
  constexpr int kWriters = 1500;
  constexpr int kReaders = 300;
  constexpr int kChain = 100;
  constexpr int kFrames = 4;
  std::atomic<int> writers_inside{0};
  std::atomic<int> readers_inside{0};
  std::atomic<int> anything_inside{0};
  std::atomic<int> violations{0};
  std::atomic<int> chain_next{0};
  std::vector<TestSystem*> all;
  std::vector<SystemConfigs> unordered;
  // `fetch_add` returns the count from before, so a second writer gets 1 and is a violation when
  // `alone` is set, while readers may share. Each body raises its own counter before it looks at
  // the other one; if a writer and a reader overlap at their entries, at least one of them sees
  // the other.
  const auto enter = [&](std::atomic<int>& mine, std::atomic<int>& other, bool alone) {
    // Raised by writers and readers and read by the exclusive systems, which expect to find it at
    // zero.
    anything_inside.fetch_add(1);
    if (mine.fetch_add(1) != 0 && alone) violations.fetch_add(1);
    if (other.load() != 0) violations.fetch_add(1);
    std::this_thread::yield();
    mine.fetch_sub(1);
    anything_inside.fetch_sub(1);
  };
  for (int i = 0; i < kWriters; ++i) {
    auto s = std::make_unique<TestSystem>("writer" + std::to_string(i));
    s->writes_resource(3);
    s->body = [&](World*) {
      enter(writers_inside, readers_inside, true);
      return false;
    };
    // These pointers serve the run counts checked at the end; the schedule owns the systems by
    // then.
    all.push_back(s.get());
    unordered.emplace_back(std::move(s));
  }
  for (int i = 0; i < kReaders; ++i) {
    auto s = std::make_unique<TestSystem>("reader" + std::to_string(i));
    s->reads_resource(3);
    s->body = [&](World*) {
      enter(readers_inside, writers_inside, false);
      return false;
    };
    all.push_back(s.get());
    unordered.emplace_back(std::move(s));
  }
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<TestSystem>("exclusive" + std::to_string(i));
    s->exclusive = true;
    s->body = [&](World*) {
      if (anything_inside.load() != 0) violations.fetch_add(1);
      return false;
    };
    all.push_back(s.get());
    unordered.emplace_back(std::move(s));
  }
  std::vector<SystemConfigs> chain;
  for (int i = 0; i < kChain; ++i) {
    auto s = std::make_unique<TestSystem>("link" + std::to_string(i));
    // Links do not touch the contested resource, so the chain alone sets their order, and they can
    // run beside writers and readers.
    s->reads(1);
    s->body = [&chain_next, i](World*) {
      int expected = i;
      // Each link sees the one before it done, whichever thread ran it.
      if (!chain_next.compare_exchange_strong(expected, i + 1)) chain_next.store(-1000000);
      return false;
    };
    all.push_back(s.get());
    chain.emplace_back(std::move(s));
  }
  schedule.add_systems(SystemConfigs::group(std::move(unordered)));
  schedule.add_systems(SystemConfigs::group(std::move(chain)).chain());
  for (int frame = 0; frame < kFrames; ++frame) {
    // Link 0 expects 0, so the counter has to start over for each frame.
    chain_next = 0;
    schedule.run(world);
    EXPECT_EQ(chain_next.load(), kChain) << "frame " << frame;
  }
  EXPECT_EQ(violations.load(), 0);
  // An assertion that stops at the first mismatch keeps a broken executor from printing up to 1902
  // failures.
  for (TestSystem* s : all) ASSERT_EQ(s->runs.load(), kFrames) << s->name();
}

TEST_F(ParallelFixture, IndependentSystemsRunConcurrently) {
  if (pool().thread_num() < 2) QUORVEL_SKIP_MISSING() << "needs two workers";
  std::atomic<int> arrived{0};
  std::atomic<int> saw_both{0};
  for (int i = 0; i < 2; ++i) {
    auto s = std::make_unique<TestSystem>("reader" + std::to_string(i));
    // Both systems only read, so their accesses are compatible and they may run together.
    s->reads(1).reads_resource(2);
    s->body = [&](World*) {
      arrived.fetch_add(1);
      // Waits for the other reader; a generous bound keeps a broken executor from hanging.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      // Checked again because the loop also ends on timeout. If the systems ran one after the
      // other, the first would give up at 1 and only the second would see 2, leaving `saw_both` at
      // 1.
      if (arrived.load() >= 2) saw_both.fetch_add(1);
      return false;
    };
    schedule.add_systems(std::move(s));
  }
  schedule.run(world);
  EXPECT_EQ(saw_both.load(), 2);
}

TEST_F(ParallelFixture, ParallelQueriesRunTheirBatchesConcurrently) {
  if (pool().thread_num() < 2) QUORVEL_SKIP_MISSING() << "needs two workers";
  // Made before the entities are spawned, so the view has to find entities added after its state
  // was built.
  QueryState state = make_query_state<const ecs_test::A&>(world);
  world.spawn(ecs_test::A{1});
  world.spawn(ecs_test::A{2});
  std::atomic<int> arrived{0};
  std::atomic<int> saw_both{0};
  auto s = std::make_unique<TestSystem>("par");
  s->body = [&](World*) {  // a system run off the main thread gets no world: use the fixture's
    // A batch size of 1 puts the two entities into separate batches, which can only meet if they
    // run at the same time.
    query_view<const ecs_test::A&>(state, world).par_for_each(1, [&](const ecs_test::A&) {
      arrived.fetch_add(1);
      // Waits for the other batch; a generous bound keeps a serial runner from hanging.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      if (arrived.load() >= 2) saw_both.fetch_add(1);
    });
    return false;
  };
  schedule.add_systems(std::move(s));
  schedule.run(world);
  EXPECT_EQ(saw_both.load(), 2);
}

TEST_F(ParallelFixture, ExclusiveSystemsRunAloneOnTheCallingThread) {
  Overlap all;
  std::atomic<int> violations{0};
  std::thread::id exclusive_thread;
  for (int i = 0; i < 4; ++i) {
    auto s = std::make_unique<TestSystem>("plain" + std::to_string(i));
    s->reads(1);
    s->body = [&all](World*) {
      all.enter();
      busy_yield(100);
      all.leave();
      return false;
    };
    schedule.add_systems(std::move(s));
  }
  auto e = std::make_unique<TestSystem>("exclusive");
  e->exclusive = true;
  e->body = [&](World* w) {
    // An exclusive system is handed the world itself. The overlap is checked again after the
    // yields, to catch a plain system that starts while this one is still running.
    if (w == nullptr || all.inside.load() != 0) violations.fetch_add(1);
    exclusive_thread = std::this_thread::get_id();
    busy_yield(100);
    if (all.inside.load() != 0) violations.fetch_add(1);
    return false;
  };
  schedule.add_systems(std::move(e));
  for (int run = 0; run < 20; ++run) schedule.run(world);
  EXPECT_EQ(violations.load(), 0);
  // Compared with the thread that called `run`, which is the test's own.
  EXPECT_EQ(exclusive_thread, std::this_thread::get_id());
}

TEST_F(ParallelFixture, SystemsThatStayOnTheMainThread) {
  for (bool with_main_executor : {false, true}) {
    SCOPED_TRACE(with_main_executor ? "main-thread executor" : "no main-thread executor");
    World w;
    Schedule s{ExecSchedule()};
    if (with_main_executor) {
      // The executor is fetched on the same thread that calls `run` below, which is the thread the
      // systems must stay on.
      w.insert_resource(MainThreadExecutor{quorvel_tasks::task_pool::TaskPool::get_thread_executor()});
    }
    Overlap local;
    std::atomic<int> off_thread{0};
    const std::thread::id caller = std::this_thread::get_id();
    for (int i = 0; i < 3; ++i) {
      auto sys = std::make_unique<TestSystem>("local" + std::to_string(i));
      // Marks the system as bound to the main thread. The three declare no conflicting access, so
      // the peak of 1 checked below comes from sharing that one thread.
      sys->send = false;
      sys->body = [&](World*) {
        local.enter();
        if (std::this_thread::get_id() != caller) off_thread.fetch_add(1);
        busy_yield(50);
        local.leave();
        return false;
      };
      s.add_systems(std::move(sys));
    }
    for (int run = 0; run < 10; ++run) s.run(w);
    EXPECT_EQ(local.most.load(), 1);
    EXPECT_EQ(off_thread.load(), 0);
  }
}

// No sync point is written out and the build settings are left alone, so the chain from a deferred
// system to `b` has to bring its own.
TEST_F(ParallelFixture, SyncPointAppliesWhatRanBeforeIt) {
  std::atomic<int> applied{0};
  // Starts at -1 so that a `b` that never ran differs from one that ran too early and saw 0.
  std::atomic<int> seen_by_b{-1};
  auto a = std::make_unique<TestSystem>("a");
  a->deferred = true;
  a->on_apply = [&] { applied.fetch_add(1); };
  auto b = std::make_unique<TestSystem>("b");
  b->body = [&](World*) {
    seen_by_b = applied.load();
    return false;
  };
  schedule.add_systems(SystemConfigs::group(std::move(a), std::move(b)).chain());
  schedule.run(world);
  EXPECT_EQ(seen_by_b.load(), 1);
  EXPECT_EQ(applied.load(), 1);  // applied once, not again at the end
}

TEST_F(ParallelFixture, EverythingSkippedStillCompletes) {
  // `owned` is moved into the schedule, while `ptr` stays behind for the checks after the run.
  Made a = make("a");
  Made b = make("b");
  a.ptr->valid = false;
  schedule.add_systems(
      SystemConfigs::group(std::move(a.owned), std::move(b.owned)).chain().run_if(condition("no", false)));
  // Returning at all is part of the test: no system body starts, yet the run has to count both
  // systems as done.
  schedule.run(world);
  EXPECT_EQ(a.ptr->runs, 0);
  EXPECT_EQ(b.ptr->runs, 0);
}

// Unordered pairs of systems that each wait for the other to start, each pair queued behind a
// hundred tiny systems that teach the runners to batch, for ten frames on a pool of `workers`:
// 0 when every pair met. A pair that cannot meet shows as the generous timeout running out.
int run_waiting_pairs(std::size_t workers, int pairs) {
  // This has to be the first request for the pool in the process, or `workers` would have no
  // effect; hence a separate child process for each case.
  quorvel_tasks::usages::ComputeTaskPool::get_or_init([workers] {
    quorvel_tasks::task_pool::TaskPoolBuilder builder;
    builder.num_threads = workers;
    return std::move(builder).build();
  });
  World world;
  Schedule schedule{ExecSchedule()};
  // Sized once and never resized, because the bodies keep references to its elements.
  std::vector<std::atomic<int>> arrived(static_cast<std::size_t>(pairs));
  std::atomic<int> missed{0};
  for (int p = 0; p < pairs; ++p) {
    for (int i = 0; i < 100; ++i)
      schedule.add_systems(std::make_unique<TestSystem>("tiny" + std::to_string(p) + "." + std::to_string(i)));
    for (int side = 0; side < 2; ++side) {
      auto s = std::make_unique<TestSystem>("pair" + std::to_string(p) + "." + std::to_string(side));
      std::atomic<int>& here = arrived[static_cast<std::size_t>(p)];
      s->body = [&here, &missed](World*) {
        here.fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (here.load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        // If the two sides ran one after the other, the first would time out at 1 and add a miss,
        // while the second would find 2 at once.
        if (here.load() < 2) missed.fetch_add(1);
        return false;
      };
      schedule.add_systems(std::move(s));
    }
  }
  // Stops after the first frame with a miss, so a broken executor does not pay the timeout in
  // every frame.
  for (int frame = 0; frame < 10 && missed.load() == 0; ++frame) {
    // A count of 2 left from the frame before would let each side pass without meeting the other.
    for (auto& a : arrived) a.store(0);
    schedule.run(world);
  }
  return missed.load() == 0 ? 0 : 1;
}

// A started system never waits behind another started one while a worker is free. Each case
// runs in a child process with a pool of its own size.
TEST(ParallelExecutorPairs, SystemsWaitingForEachOtherAlwaysMeetAfterTinySystems) {
  // In this style gtest starts the test binary anew and runs only this test in the child, so no
  // other test has made the pool there. It is also why these tests are plain ones: the fixtures'
  // constructors would create the four-thread pool.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::size_t workers;
    int pairs;
  };
  // A pair needs two workers at once, so the cases hold 62 waiting systems on 64 workers, 14 on
  // 15, 2 on 4 and 4 on 4. There are always enough workers for all pairs to meet, and the last
  // case leaves none spare.
  for (const Case c : {Case{64, 31}, Case{15, 7}, Case{4, 1}, Case{4, 2}}) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.pairs << " pairs");
    // `_Exit` turns the result into the exit code at once, without destructors or exit handlers
    // that would have to wind down the pool.
    const auto child = [c] { std::_Exit(run_waiting_pairs(c.workers, c.pairs)); };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

// With no workers, progress can come only from the thread that calls `run`. Five systems over two
// runs must give a count of 10. The child exits with 2 if the pool has workers after all and with
// 1 if the count is wrong, so the two failures can be told apart.
TEST(ParallelExecutorZeroWorkers, TheWaitingThreadRunsEverything) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        quorvel_tasks::usages::ComputeTaskPool::get_or_init([] {
          quorvel_tasks::task_pool::TaskPoolBuilder builder;
          builder.num_threads = 0;
          return std::move(builder).build();
        });
        if (quorvel_tasks::usages::ComputeTaskPool::get().thread_num() != 0) std::_Exit(2);
        World world;
        Schedule schedule{ExecSchedule()};
        std::atomic<int> runs{0};
        auto counting = [&runs](const std::string& name, bool deferred) {
          auto s = std::make_unique<TestSystem>(name);
          s->deferred = deferred;
          s->body = [&runs](World*) {
            runs.fetch_add(1);
            return false;
          };
          return s;
        };
        schedule.add_systems(
            SystemConfigs::group(counting("a", true), counting("b", false), counting("c", true)).chain());
        schedule.add_systems(counting("d", false));
        schedule.add_systems(counting("e", false));
        schedule.run(world);
        schedule.run(world);
        std::_Exit(runs.load() == 10 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
