/*
 * Checks commands recorded through ParallelCommands, from pool tasks, from plain threads and from
 * one thread over several runs. Each command_scope call lends the calling thread a Commands
 * object, and what is recorded waits in that thread's queue until the system's deferred work is
 * applied. The tests run a system without applying that work, look at the world, and then apply it
 * themselves or hand it to the world's own queue. The order of application shows in the CommandLog
 * resource, which a test must insert before running a system that uses it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_ecs/query/iter.hpp"
#include "quorvel_ecs/system/function_system.hpp"
#include "quorvel_ecs/system/parallel_commands.hpp"
#include "quorvel_ecs/system/query.hpp"
#include "quorvel_tasks/task_pool.hpp"

using namespace quorvel_ecs;
using system::FunctionSystem;

namespace par_cmd_test {

struct Source {
  int value = 0;
};
struct Doubled {
  int value = 0;
};
// What the applied commands did, in application order.
struct CommandLog {
  std::vector<std::string> lines;
};

void double_in_parallel(ParallelCommands par, Query<std::tuple<Entity, const Source&>> sources) {
  // Seven rows make a batch, so the 500 entities are spread over many tasks.
  sources.par_for_each(7, [&](auto item) {
    auto [entity, source] = item;
    const int doubled = 2 * source.value;
    // Only records the insert; the entity gets its Doubled when the queues are applied.
    par.command_scope([&](Commands& commands) { commands.entity(entity).insert(Doubled{doubled}); });
  });
}

// Records from threads whose order is forced by semaphores; both threads live throughout, so
// each keeps its own queue.
void record_from_threads(ParallelCommands par) {
  auto line = [&](std::string text) {
    par.command_scope([&](Commands& commands) {
      // Takes a copy of the text, because the command runs long after this call has returned.
      commands.queue([text](World& world) { world.resource<CommandLog>().lines.push_back(text); });
    });
  };
  // Forces the recording order first:1, second:1, caller:1, first:2. Applied queue by queue,
  // first:2 moves ahead of second:1.
  std::binary_semaphore first_done{0}, second_done{0}, caller_done{0};
  std::thread first([&] {
    line("first:1");
    first_done.release();
    // Keeps the first thread waiting until the caller has recorded, so its second line is recorded
    // last of all.
    caller_done.acquire();
    line("first:2");
  });
  std::thread second([&] {
    first_done.acquire();
    line("second:1");
    second_done.release();
  });
  second_done.acquire();
  line("caller:1");
  caller_done.release();
  // Both threads use locals of this function by reference, so they must end before it returns.
  first.join();
  second.join();
}

void record_twice_on_this_thread(ParallelCommands par, Res<CommandLog> log) {
  // The number of lines applied so far names the run: 0 at first, then 2 after "0a" and "0b". It
  // is read once, so both steps share it.
  const std::string run = std::to_string(log->lines.size());
  for (const char* step : {"a", "b"}) {
    const std::string text = run + step;
    par.command_scope([&](Commands& commands) {
      commands.queue([text](World& world) { world.resource<CommandLog>().lines.push_back(text); });
    });
  }
}

}  // namespace par_cmd_test

QUORVEL_TYPE(par_cmd_test::Source);
QUORVEL_TYPE(par_cmd_test::Doubled);
QUORVEL_TYPE(par_cmd_test::CommandLog);
QUORVEL_SYSTEM(par_cmd_test::double_in_parallel);
QUORVEL_SYSTEM(par_cmd_test::record_from_threads);
QUORVEL_SYSTEM(par_cmd_test::record_twice_on_this_thread);

namespace parallel_commands_test_local {
namespace {

using namespace par_cmd_test;

const quorvel_tasks::task_pool::TaskPool& four_threads() {
  // Built on the first call and kept until the process ends; later calls share the same threads.
  static auto* pool = [] {
    quorvel_tasks::task_pool::TaskPoolBuilder builder;
    builder.num_threads = 4;
    return new quorvel_tasks::task_pool::TaskPool(std::move(builder));
  }();
  return *pool;
}

// A run whose deferred work is left for the test to apply.
template <class S>
void run_without_applying(S& system, World& world) {
  world::SharedWorldView view(world);
  // Must come before the run, so that the system knows the archetypes made since it last looked.
  system.refresh_archetype_access(view);
  (void)system.run_on_shared_world(view);  // the result is the system's own (none here)
}

TEST(ParallelCommands, EveryTaskCommandIsAppliedAfterTheSystemAndNotBefore) {
  World world;
  std::vector<Entity> entities;
  for (int i = 0; i < 500; ++i) entities.push_back(world.spawn(std::tuple{Source{i}}).id());
  FunctionSystem<&double_in_parallel> system;
  system.initialize(world);
  EXPECT_TRUE(system.has_deferred_work());

  query::iter::TaskPoolBatchRunner runner(four_threads());
  // Installs a pointer to a local runner for parallel queries; the end of the test takes it back.
  query::iter::set_batch_runner(&runner);
  for (int round = 0; round < 2; ++round) {
    run_without_applying(system, world);
    // Only the first round can check this, as afterwards the Doubled values of that round are
    // present.
    if (round == 0) {
      for (Entity e : entities) ASSERT_EQ(world.get<Doubled>(e), nullptr);
    }
    system.apply_deferred_work(world);
    for (int i = 0; i < 500; ++i) {
      const Doubled* d = world.get<Doubled>(entities[i]);
      ASSERT_NE(d, nullptr) << i;
      EXPECT_EQ(d->value, 2 * i);
    }
  }
  query::iter::set_batch_runner(nullptr);
}

TEST(ParallelCommands, QueuesFollowTheThreadsFirstUseEachInRecordingOrder) {
  World world;
  world.insert_resource(CommandLog{});
  FunctionSystem<&record_from_threads> system;
  system.initialize(world);
  run_without_applying(system, world);
  EXPECT_TRUE(world.resource<CommandLog>().lines.empty());
  system.apply_deferred_work(world);
  EXPECT_EQ(world.resource<CommandLog>().lines, (std::vector<std::string>{"first:1", "first:2", "second:1", "caller:1"}));
}

TEST(ParallelCommands, AppliedQueuesAreEmptiedAndHandedOnQueuesAreToo) {
  World world;
  world.insert_resource(CommandLog{});
  FunctionSystem<&record_twice_on_this_thread> system;
  system.initialize(world);
  run_without_applying(system, world);
  system.apply_deferred_work(world);
  run_without_applying(system, world);
  system.apply_deferred_work(world);
  // Had the first queue kept its commands, "0a" and "0b" would appear a second time here.
  EXPECT_EQ(world.resource<CommandLog>().lines, (std::vector<std::string>{"0a", "0b", "2a", "2b"}));

  // Handed to the world's queue instead: applied when the world flushes, and only then.
  run_without_applying(system, world);
  system.queue_deferred_work(world::DeferredWorldView(world));
  // Still the four old lines: handing the queue over applies nothing.
  EXPECT_EQ(world.resource<CommandLog>().lines.size(), 4u);
  world.flush();
  run_without_applying(system, world);
  system.apply_deferred_work(world);
  // The flush added "4a" and "4b", so the next run counted six lines. Its apply adds only its own
  // pair, which shows that the handed-on queue was left empty.
  EXPECT_EQ(world.resource<CommandLog>().lines, (std::vector<std::string>{"0a", "0b", "2a", "2b", "4a", "4b", "6a", "6b"}));
}

}  // namespace
}  // namespace parallel_commands_test_local
