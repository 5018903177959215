/*
 * Drives the task pool through its public calls and a few `detail` helpers, checking thread names
 * and stack sizes, result order, which thread runs which task, wake-ups, and how a panic reaches
 * whoever waits. Tasks report through atomics, locked vectors or their return values, and
 * conditions set by another thread are mostly polled with `eventually`. Tests that need an exact
 * order use a pool with zero workers, where queued work runs on the thread that opens a scope.
 * Callbacks and detached tasks hold references into the test's frame, so a test must see them
 * finished, or the pool gone, before that frame goes away.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_tasks/task_pool.hpp"
#include "quorvel_utils/test_conditions.hpp"
#include "quorvel_utils/testing.hpp"

namespace {

using namespace quorvel_tasks::task_pool;

// Spins until `cond` holds. The deadline only turns a hang into a failure; no test asserts
// how long anything takes.
template <class C>
bool eventually(C cond) {
  // A steady clock keeps a change of the wall clock from ending the wait early or stretching it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the clock, so one that already holds returns true without a
  // look at the deadline.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Gives up the time slice so that the thread being waited for can progress even on a single
    // core.
    std::this_thread::yield();
  }
  return true;
}

// Asks the system for the name instead of trusting what the pool was told. Linux keeps at most 15
// bytes and a terminator, so 64 bytes never shorten it further, and the zeroed buffer yields an
// empty string if the call writes nothing.
std::string current_os_name() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Reads the attributes of the running thread, not the defaults for new ones, so the result
// reflects what the pool really asked for. The call initialises `attr` itself, and the destroy
// releases what it allocated.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// What each worker saw of itself when it started.
struct WorkerRecord {
  // Guards `names` and `stacks`, which several workers fill at once. The counters are atomic so
  // that a test can poll them without the lock.
  std::mutex mutex;
  // A multiset, because workers start in no fixed order and shortened names can be equal: three
  // workers may all be called "Compute Task Po".
  std::multiset<std::string> names;
  std::vector<std::size_t> stacks;
  std::atomic<int> spawned{0};
  std::atomic<int> exited{0};

  // Returns a builder whose callbacks hold `this`, so the record must outlive any pool made from
  // it. Callers still set the thread count, name and stack size themselves.
  TaskPoolBuilder builder() {
    TaskPoolBuilder b;
    b.on_thread_spawn = [this] {
      std::lock_guard lock(mutex);
      names.insert(current_os_name());
      stacks.push_back(current_stack_size());
      // Counted last, after both containers are filled. A test that sees `spawned` reach the
      // number of workers may therefore read `names` and `stacks` without the lock, as no start
      // callback will touch them again.
      ++spawned;
    };
    b.on_thread_exit = [this] { ++exited; };
    return b;
  }
};

// Sets nothing but the worker count; zero is valid and gives a pool that depends on a helping
// thread.
TaskPool pool_with(std::size_t threads) {
  TaskPoolBuilder builder;
  builder.num_threads = threads;
  return TaskPool(std::move(builder));
}

// ---- names, sizes, counts ----------------------------------------------------------------

TEST(TaskPoolNames, WorkerNamesAndTheLinuxCut) {
  EXPECT_EQ(detail::worker_thread_name(std::string("Compute Task Pool"), 2), "Compute Task Pool (2)");
  EXPECT_EQ(detail::worker_thread_name(std::nullopt, 0), "TaskPool (0)");
  EXPECT_EQ(detail::worker_thread_name(std::string("IO Task Pool"), 11), "IO Task Pool (11)");

  // The operating system name is the longest prefix of at most 15 bytes that neither splits a
  // character nor passes a NUL. "Compute Task Pool (0)" thus loses its number. In the accented
  // case 14 letters are followed by a character in bytes 15 and 16; keeping 15 bytes would leave
  // half of it, so the result stops at 14. The string with a NUL needs its explicit length of 5,
  // or the constructor would stop at the NUL.
  const struct {
    std::string in, out;
  } cuts[] = {
      {"TaskPool (0)", "TaskPool (0)"},
      {"exactly 15 byte", "exactly 15 byte"},
      {"Compute Task Pool (0)", "Compute Task Po"},
      {"Async Compute Task Pool (3)", "Async Compute T"},
      {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},  // a two-byte character across the cut
      {std::string("ab\0cd", 5), "ab"},
      {"", ""},
  };
  for (const auto& c : cuts) EXPECT_EQ(detail::os_thread_name(c.in), c.out) << c.in;
}

TEST(TaskPoolNames, WorkersCarryTheirNames) {
  // In the last case the worker number lies beyond byte 15, so the three names collapse into one
  // value that must appear three times.
  const struct {
    std::optional<std::string> base;
    std::size_t threads;
    std::multiset<std::string> expected;
  } cases[] = {
      {std::nullopt, 2, {"TaskPool (0)", "TaskPool (1)"}},
      {"IO", 3, {"IO (0)", "IO (1)", "IO (2)"}},
      {"Compute Task Pool", 3, {"Compute Task Po", "Compute Task Po", "Compute Task Po"}},
  };
  for (const auto& c : cases) {
    // Declared outside the inner block so that it is still there when the pool's destructor makes
    // the workers run their exit callbacks.
    WorkerRecord record;
    {
      TaskPoolBuilder b = record.builder();
      b.num_threads = c.threads;
      b.thread_name = c.base;
      TaskPool pool(std::move(b));
      EXPECT_EQ(pool.thread_num(), c.threads);
      // The worker count is known as soon as the pool exists, but a worker counts itself only once
      // it is running, hence the wait.
      ASSERT_TRUE(eventually([&] { return record.spawned == static_cast<int>(c.threads); }));
    }
    // Read after the pool is destroyed. The exit count below must be complete at this point
    // without polling, which means the destructor has to wait for its workers.
    EXPECT_EQ(record.names, c.expected);
    EXPECT_EQ(record.exited, static_cast<int>(c.threads)) << "each worker runs its exit callback once";
  }
}

TEST(TaskPoolStack, ParsesTheMinimumStackValue) {
  // Accepts one optional plus sign followed by at least one digit, and nothing else: no spaces, no
  // unit, no minus. The largest 64-bit value passes, while one more is rejected instead of
  // wrapping round to 0.
  const struct {
    const char* text;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"65536", 65536},
      {"+65536", 65536},
      {"0", 0},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"++12", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::parse_stack_size(c.text), c.expected) << '"' << c.text << '"';
}

// The variable is read once per process, and the C library reuses the stacks of ended
// threads, so each case runs in a fresh process.
TEST(TaskPoolStackDeathTest, WorkersGetTheirStackSize) {
#if defined(QUORVEL_TSAN)
  QUORVEL_SKIP_NOT_APPLICABLE() << "ThreadSanitizer sets the stack size of the threads it starts";
#endif
  // In this style the child process runs the test binary again from the start, rather than
  // continuing from a fork, so the variable has not been read there yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A value that does not parse, such as "-1" or "64k", counts as if the variable were unset and
  // gives the default size.
  const struct {
    const char* env;  // nullptr: unset
    std::optional<std::size_t> builder;
    std::size_t expected;
  } cases[] = {
      {"+65536", std::nullopt, 65536},
      {nullptr, std::nullopt, kDefaultStackSize},
      {"-1", std::nullopt, kDefaultStackSize},
      {"64k", std::nullopt, kDefaultStackSize},
      {"+65536", 3 * 1024 * 1024, 3 * 1024 * 1024},  // the builder's size wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    // The child reports through its exit code: 0 when both workers saw the expected stack size
    // and, unless the builder set a size, the process default agrees with it. `_Exit` runs no
    // destructors and need not flush stdio, so output is flushed by hand first.
    EXPECT_EXIT(
        {
          if (c.env) {
            // Has to happen before the pool is built, because the first read fixes the value for
            // the process. The final 1 replaces a value inherited from the parent.
            setenv(std::string(kMinStackVariable).c_str(), c.env, 1);
          } else {
            // Without this, a value inherited from the environment would stand in for the default
            // under test.
            unsetenv(std::string(kMinStackVariable).c_str());
          }
          WorkerRecord record;
          TaskPoolBuilder b = record.builder();
          b.num_threads = 2;
          b.stack_size = c.builder;
          TaskPool pool(std::move(b));
          const bool ok = eventually([&] { return record.spawned == 2; }) &&
                          record.stacks == std::vector<std::size_t>(2, c.expected);
          const bool default_ok = c.builder || default_thread_stack_size() == c.expected;
          std::fflush(nullptr);
          std::_Exit(ok && default_ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(TaskPoolCount, ProcessorCountFallsBackToOne) {
  // Zero and negative counts both become 1, so a pool sized by the processor count has at least
  // one worker.
  EXPECT_EQ(detail::processors_or_one(0), 1u);
  EXPECT_EQ(detail::processors_or_one(-1), 1u);
  EXPECT_EQ(detail::processors_or_one(6), 6u);
  EXPECT_GE(available_parallelism(), 1u);
  TaskPool pool;
  EXPECT_EQ(pool.thread_num(), available_parallelism());
}

TEST(TaskPoolSpawnFailure, RefusedThreadPanicsAndStopsStartedWorkers) {
  WorkerRecord record;
  TaskPoolBuilder b = record.builder();
  b.num_threads = 2;
  b.stack_size = std::size_t{1} << 62;  // no address space for it
  // The pool is built inside the lambda, so the panic comes out of its constructor and no pool
  // object is left behind.
  const std::optional<std::string> text = quorvel_utils::testing::panic_text([&] { TaskPool pool(std::move(b)); });
  ASSERT_TRUE(text.has_value());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The reason after the colon comes from the system and is left open.
  EXPECT_EQ(text->rfind("Failed to spawn thread.: ", 0), 0u) << *text;
  // The two counts are compared with each other because the number of workers started before the
  // refusal is not fixed; 0 and 0 is a valid outcome. They are read without polling, so started
  // workers must have ended before the panic leaves the constructor.
  EXPECT_EQ(record.spawned, record.exited);
}

// ---- scopes ------------------------------------------------------------------------------

TEST(TaskPoolScope, EmptyScopeReturnsAtOnce) {
  TaskPool pool = pool_with(2);
  bool called = false;
  // The body runs even though it queues nothing, and with no tasks to wait for the result is an
  // empty vector.
  const std::vector<int> out = pool.scope<int>([&](Scope<int>&) { called = true; });
  EXPECT_TRUE(called);
  EXPECT_TRUE(out.empty());
  pool.scope([](Scope<void>&) {});
}

TEST(TaskPoolScope, ResultsComeInSpawnOrderWhateverTheFinishOrder) {
  // Tasks 1 and 2 each hold a thread while they wait, so a third thread has to be free for task 3.
  TaskPool pool = pool_with(3);
  std::atomic<int> finished_mask{0};
  std::mutex mutex;
  std::vector<int> finish_order;
  // Appends the id before setting its bit. A task waiting for that bit can append only afterwards,
  // so the recorded order is the order the waits impose.
  auto finish = [&](int id) {
    std::lock_guard lock(mutex);
    finish_order.push_back(id);
    finished_mask |= 1 << id;
  };
  // 1 waits for 3, 2 waits for 1: they finish 3, 1, 2.
  const std::vector<int> out = pool.scope<int>([&](Scope<int>& s) {
    s.spawn([&] {
      EXPECT_TRUE(eventually([&] { return (finished_mask & (1 << 3)) != 0; }));
      finish(1);
      return 1;
    });
    s.spawn([&] {
      EXPECT_TRUE(eventually([&] { return (finished_mask & (1 << 1)) != 0; }));
      finish(2);
      return 2;
    });
    s.spawn([&] {
      finish(3);
      return 3;
    });
  });
  EXPECT_EQ(finish_order, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
}

TEST(TaskPoolScope, NestedSpawnsOnAPoolWithoutWorkersKeepFifoOrder) {
  TaskPool pool = pool_with(0);
  EXPECT_EQ(pool.thread_num(), 0u);
  // Tasks spawn children onto the scope; the scope thread runs everything in queue order.
  const std::vector<int> out = pool.scope<int>([&](Scope<int>& s) {
    for (int parent = 1; parent <= 3; ++parent) {
      // `parent` is copied because the loop variable is gone when the task runs; the scope may be
      // borrowed because it outlives its tasks.
      s.spawn([&s, parent] {
        for (int child = 1; child <= 2; ++child) {
          s.spawn([&s, parent, child] {
            if (child == 2) s.spawn([parent, child] { return parent * 100 + child * 10 + 1; });
            return parent * 10 + child;
          });
        }
        return parent;
      });
    }
  });
  // The body queues 1, 2, 3. Running 1 adds 11 and 12 behind 3, running 2 adds 21 and 22, and
  // running 3 adds 31 and 32. Each second child then adds its own child at the end: 12 adds 121,
  // 22 adds 221, 32 adds 321. Results follow that spawn order.
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 11, 12, 21, 22, 31, 32, 121, 221, 321}));
}

TEST(TaskPoolScope, NestedSpawnsAcrossWorkersAreAllCollected) {
  TaskPool pool = pool_with(4);
  for (int round = 0; round < 20; ++round) {
    const std::vector<int> out = pool.scope<int>([&](Scope<int>& s) {
      for (int parent = 0; parent < 8; ++parent) {
        s.spawn([&s, parent] {
          for (int child = 1; child <= 3; ++child) s.spawn([parent, child] { return parent * 10 + child; });
          return parent * 10;
        });
      }
    });
    // Eight parents with three children each make 8 * 4 = 32 results. Children never reach 10, so
    // all the values are distinct.
    ASSERT_EQ(out.size(), 32u);
    // Children may interleave with later parents, but each one comes after its parent,
    // and the parents keep their spawn order.
    auto position = [&](int value) { return std::find(out.begin(), out.end(), value) - out.begin(); };
    for (int parent = 0; parent < 8; ++parent) {
      // `position` gives 32 for a missing value, so this checks presence before the order is
      // compared.
      ASSERT_LT(position(parent * 10), 32);
      if (parent > 0) {
        EXPECT_LT(position((parent - 1) * 10), position(parent * 10));
      }
      for (int child = 1; child <= 3; ++child) {
        ASSERT_LT(position(parent * 10 + child), 32);
        EXPECT_LT(position(parent * 10), position(parent * 10 + child));
      }
    }
  }
}

TEST(TaskPoolScope, ScopeTasksMayBorrowFromTheCaller) {
  TaskPool pool = pool_with(3);
  std::vector<int> data(1000);
  for (int i = 0; i < 1000; ++i) data[i] = i;
  const std::vector<long> sums = pool.scope<long>([&](Scope<long>& s) {
    for (int chunk = 0; chunk < 10; ++chunk) {
      // Each task reads its own block of 100 elements, chunk 3 taking 300 to 399, and nothing
      // writes to `data` by now, so no lock is needed.
      s.spawn([&data, chunk] {
        long sum = 0;
        for (int i = chunk * 100; i < (chunk + 1) * 100; ++i) sum += data[i];
        return sum;
      });
    }
  });
  long total = 0;
  for (long sum : sums) total += sum;
  // The sum of 0 to 999 is 499500.
  EXPECT_EQ(total, 999L * 1000 / 2);
}

TEST(TaskPoolScope, AThrowingScopeWaitsForItsTasksBeforeTheExceptionLeaves) {
  TaskPool pool = pool_with(2);
  // Holds both tasks back until the body is about to throw, so the scope certainly has unfinished
  // work at that moment.
  std::atomic<bool> thrown{false};
  std::atomic<int> finished{0};
  struct Failure {};
  EXPECT_THROW(pool.scope_with_executor(false, nullptr,
                                        [&](Scope<void>& s) {
                                          for (int i = 0; i < 2; ++i)
                                            s.spawn([&] {
                                              while (!thrown) std::this_thread::yield();
                                              ++finished;
                                            });
                                          // Must come before the throw: the tasks spin until it is
                                          // set, and the scope waits for the tasks.
                                          thrown = true;
                                          throw Failure{};
                                        }),
               Failure);
  // Without the wait, the tasks would still be running against this frame.
  EXPECT_EQ(finished, 2);
}

TEST(TaskPoolScope, IndependentTasksRunConcurrently) {
  constexpr int kWorkers = 4;
  TaskPool pool = pool_with(kWorkers);
  std::atomic<int> arrived{0};
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  // The scope thread does not help with the pool's queue, so each of the four tasks needs a worker
  // of its own.
  pool.scope_with_executor(false, nullptr, [&](Scope<void>& s) {
    for (int i = 0; i < kWorkers; ++i) {
      s.spawn([&] {
        const int now = ++running;
        int seen = max_running;
        // Raises the maximum without a lock. A failed exchange reloads `seen`, and the loop ends
        // once the stored value is at least `now`.
        while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
        }
        ++arrived;
        // A rendezvous: it completes only when every task runs at the same time.
        EXPECT_TRUE(eventually([&] { return arrived == kWorkers; }));
        // No task gets here before all four have arrived, so the last one to start has already
        // seen `running` at 4.
        --running;
      });
    }
  });
  EXPECT_EQ(max_running, kWorkers);
}

TEST(TaskPoolScope, WithoutTickPoolTheScopeThreadRunsOnlyItsOwnTasks) {
  TaskPool pool = pool_with(2);
  const auto scope_thread = std::this_thread::get_id();
  // Each round spawns one task for the pool and one for the scope thread. Results come in spawn
  // order, so even indexes belong to workers and odd ones to the scope thread.
  const std::vector<bool> on_scope_thread = pool.scope_with_executor<bool>(false, nullptr, [&](Scope<bool>& s) {
    for (int i = 0; i < 50; ++i) {
      s.spawn([&] { return std::this_thread::get_id() == scope_thread; });
      s.spawn_on_scope([&] { return std::this_thread::get_id() == scope_thread; });
    }
  });
  ASSERT_EQ(on_scope_thread.size(), 100u);
  for (std::size_t i = 0; i < on_scope_thread.size(); ++i) {
    EXPECT_EQ(on_scope_thread[i], i % 2 == 1) << i;
  }
}

TEST(TaskPoolScope, PoolWithoutWorkersStillCompletesEveryKindOfTask) {
  TaskPool pool = pool_with(0);
  // With `false` the scope would normally leave pool tasks to the workers. There are none here, so
  // the scope thread must take them anyway or never return. The external task must also complete
  // although no external executor is given.
  for (bool tick_pool : {true, false}) {
    const std::vector<int> out = pool.scope_with_executor<int>(tick_pool, nullptr, [&](Scope<int>& s) {
      s.spawn([] { return 1; });
      s.spawn_on_scope([] { return 2; });
      s.spawn_on_external([] { return 3; });
    });
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3})) << tick_pool;
  }
}

TEST(TaskPoolScope, ExternalEqualToTheScopeExecutorRunsOnTheScopeThread) {
  TaskPool pool = pool_with(2);
  const auto scope_thread = std::this_thread::get_id();
  // Hands the scope the calling thread's own executor. That thread is busy inside the scope, so
  // the scope has to run these tasks itself.
  const std::vector<bool> out =
      pool.scope_with_executor<bool>(false, TaskPool::get_thread_executor(), [&](Scope<bool>& s) {
        for (int i = 0; i < 10; ++i) s.spawn_on_external([&] { return std::this_thread::get_id() == scope_thread; });
      });
  EXPECT_EQ(out, std::vector<bool>(10, true));
}

TEST(TaskPoolScope, ExternalTasksRunOnlyOnTheOwnerThread) {
  TaskPool pool = pool_with(2);
  auto external = std::make_shared<ThreadExecutor>();  // owned by this thread
  const auto owner = std::this_thread::get_id();
  std::atomic<bool> scope_done{false};
  // Written by the other thread and read after the join, which makes a lock unnecessary.
  std::vector<bool> out;
  std::thread other([&] {
    // This thread does not own `external`: it must wait for the owner to run those tasks.
    out = pool.scope_with_executor<bool>(false, external, [&](Scope<bool>& s) {
      for (int i = 0; i < 3; ++i) s.spawn_on_external([&] { return std::this_thread::get_id() == owner; });
    });
    scope_done = true;
  });
  std::optional<ThreadExecutorTicker> ticker = external->ticker();
  ASSERT_TRUE(ticker.has_value());
  // One tick for each of the three tasks. `tick` waits when nothing is queued yet, so the loop
  // needs no other agreement with the spawning thread.
  for (int i = 0; i < 3; ++i) {
    // Before each tick at least one external task has not run, so the scope cannot have returned.
    EXPECT_FALSE(scope_done);
    ticker->tick();
  }
  other.join();
  EXPECT_TRUE(scope_done);
  EXPECT_EQ(out, std::vector<bool>(3, true));
}

TEST(TaskPoolScope, ExternalOwnedByTheScopeThreadIsRunByIt) {
  TaskPool pool = pool_with(1);
  auto external = std::make_shared<ThreadExecutor>();
  const auto scope_thread = std::this_thread::get_id();
  const std::vector<bool> out = pool.scope_with_executor<bool>(false, external, [&](Scope<bool>& s) {
    // Spawned from a worker, run on this thread.
    s.spawn([&] {
      // Passing `false` above keeps the outer task off the scope thread. Its result comes first
      // and says it ran elsewhere; the nested one comes second and says it ran here.
      s.spawn_on_external([&] { return std::this_thread::get_id() == scope_thread; });
      return std::this_thread::get_id() != scope_thread;
    });
  });
  EXPECT_EQ(out, (std::vector<bool>{true, true}));
}

TEST(TaskPoolScope, ScopesOpenedFromManyThreadsAtOnce) {
  TaskPool pool = pool_with(3);
  std::atomic<long> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        // Many scopes share one pool at the same time, and each must collect just its own ten
        // results, which add up to 45.
        const std::vector<int> out = pool.scope<int>([](Scope<int>& s) {
          for (int i = 0; i < 10; ++i) s.spawn([i] { return i; });
        });
        for (int v : out) total += v;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 4L * 50 * 45);
}

// Workers fall asleep between the rounds, so every round depends on a wake-up reaching them
// (the scope thread does not help). A lost wake-up shows as a stall.
TEST(TaskPoolScope, WakeUpsAreNeverLost) {
  TaskPool pool = pool_with(3);
  std::atomic<bool> finished{false};
  std::atomic<long> total{0};
  std::thread runner([&] {
    for (int round = 0; round < 3000; ++round) {
      const std::vector<int> out = pool.scope_with_executor<int>(false, nullptr, [&](Scope<int>& s) {
        // Spawns one to four tasks in turn, so wake-ups are needed for a single worker as well as
        // for several. The round totals repeat as 0, 1, 3, 6.
        for (int i = 0; i <= round % 4; ++i) s.spawn([i] { return i; });
      });
      for (int v : out) total += v;
      // A pause now and then gives idle workers time to fall asleep fully.
      if (round % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The same check for single tasks, where the runner blocks in `wait` instead of in a scope.
    for (int round = 0; round < 1000; ++round) {
      Task<int> task = pool.spawn([round] { return round; });
      task.wait();
      total += *task.take_output();
    }
    finished = true;
  });
  if (!eventually([&] { return finished.load(); })) {
    ADD_FAILURE() << "the pool stalled";
    std::abort();  // the runner cannot be joined
  }
  runner.join();
  // The 3000 scope rounds hold 750 cycles worth 10 each, and the single tasks add 0 to 999: 7500 +
  // 499500 = 507000.
  EXPECT_EQ(total, 750L * (0 + 1 + 3 + 6) + 999L * 1000 / 2);
}

// ---- spawned tasks and thread executors --------------------------------------------------

TEST(TaskPoolSpawn, TasksOnAPoolWithoutWorkersWaitForAHelper) {
  TaskPool pool = pool_with(0);
  std::atomic<bool> dropped_ran{false};
  Task<int> kept = pool.spawn([] { return 7; });
  {
    // The handle dies at the end of this block, before any thread could have run the task.
    Task<void> dropped = pool.spawn([&] { dropped_ran = true; });
  }
  std::atomic<bool> detached_ran{false};
  pool.spawn([&] { detached_ran = true; }).detach();
  EXPECT_FALSE(kept.is_finished());
  // Taking the output early returns nothing instead of blocking, and it does not use up the
  // result: the same call yields 7 later.
  EXPECT_EQ(kept.take_output(), std::nullopt);

  // A scope on the pool helps it: the earlier tasks are ahead in the queue.
  pool.scope<int>([](Scope<int>& s) { s.spawn([] { return 0; }); });
  EXPECT_TRUE(kept.is_finished());
  EXPECT_EQ(kept.take_output(), 7);
  EXPECT_FALSE(dropped_ran) << "dropping a handle cancels its task";
  EXPECT_TRUE(detached_ran);
}

// Thousands of queued tasks, some spawned while the queue is being drained, still run first
// in, first out.
TEST(TaskPoolSpawn, LongQueuesKeepTheirOrder) {
  TaskPool pool = pool_with(0);
  // Needs no lock, because without workers every task that appends runs on this thread, inside a
  // scope.
  std::vector<int> order;
  // Makes a task body for a given id. The id is copied, since the task runs long after the loop
  // has moved on.
  auto record = [&order](int id) { return [&order, id] { order.push_back(id); }; };
  for (int id = 0; id < 1500; ++id) {
    if (id == 700) {
      pool.spawn([&] {
            order.push_back(700);
            for (int later = 1500; later < 1600; ++later) pool.spawn(record(later)).detach();
          })
          .detach();
    } else {
      pool.spawn(record(id)).detach();
    }
  }
  pool.scope([&](Scope<void>& s) { s.spawn(record(-1)); });
  // These queue up behind 1500 to 1599, which are still waiting because the first scope stopped at
  // its own task.
  for (int id = 1600; id < 1700; ++id) pool.spawn(record(id)).detach();
  pool.scope([&](Scope<void>& s) { s.spawn(record(-2)); });

  // The tasks spawned by task 700 land behind the first scope's task, queued before them;
  // that scope returns once its own task is done, and the second scope runs the rest.
  std::vector<int> expected;
  for (int id = 0; id < 1500; ++id) expected.push_back(id);
  expected.push_back(-1);
  for (int id = 1500; id < 1700; ++id) expected.push_back(id);
  expected.push_back(-2);
  EXPECT_EQ(order, expected);
}

TEST(TaskPoolSpawn, ConcurrentSpawnersAllRun) {
  TaskPool pool = pool_with(4);
  std::atomic<int> count{0};
  std::vector<std::thread> spawners;
  for (int t = 0; t < 4; ++t) {
    spawners.emplace_back([&] {
      std::vector<Task<void>> tasks;
      // The handles are kept because dropping one would cancel its task and leave the count short.
      for (int i = 0; i < 500; ++i) tasks.push_back(pool.spawn([&] { ++count; }));
      for (auto& task : tasks) task.wait();
    });
  }
  for (auto& t : spawners) t.join();
  EXPECT_EQ(count, 2000);
}

TEST(TaskPoolSpawn, DroppingAPoolEndsQueuedTasksWithoutOutput) {
  // Lives outside the block so that the handle outlasts the pool.
  Task<int> task;
  {
    TaskPool pool = pool_with(0);
    task = pool.spawn([] { return 1; });
  }
  // The destroyed pool marks its queued task as finished, so a holder of the handle is not left
  // waiting; the missing output shows that the body never ran.
  EXPECT_TRUE(task.is_finished());
  EXPECT_EQ(task.take_output(), std::nullopt);
}

TEST(ThreadExecutorTest, OnlyTheOwnerTicks) {
  auto executor = std::make_shared<ThreadExecutor>();
  std::optional<ThreadExecutorTicker> ticker = executor->ticker();
  ASSERT_TRUE(ticker.has_value());
  EXPECT_FALSE(ticker->try_tick()) << "nothing to run";

  const auto owner = std::this_thread::get_id();
  std::atomic<int> ran_on_owner{0};
  std::vector<Task<void>> tasks;
  std::thread other([&] {
    // Any thread may spawn, but a thread that is not the owner gets no ticker and so cannot run
    // the tasks.
    EXPECT_FALSE(executor->ticker().has_value());
    for (int i = 0; i < 3; ++i) {
      // Adds 1 when run on the owner and 0 otherwise, so a final 3 means that all three ran there.
      // Storing the handles keeps the tasks from being cancelled.
      tasks.push_back(executor->spawn([&] { ran_on_owner += std::this_thread::get_id() == owner; }));
    }
  });
  other.join();
  EXPECT_EQ(ran_on_owner, 0) << "spawning does not run anything";
  // Three calls use up the three tasks, one each. `tick` does not block here because work is
  // queued, and the fourth call finds the queue empty.
  EXPECT_TRUE(ticker->try_tick());
  ticker->tick();
  EXPECT_TRUE(ticker->try_tick());
  EXPECT_FALSE(ticker->try_tick());
  EXPECT_EQ(ran_on_owner, 3);
  EXPECT_TRUE(executor->is_same(*executor));
  EXPECT_FALSE(executor->is_same(*TaskPool::get_thread_executor()));
}

TEST(ThreadExecutorTest, TickWaitsForATaskFromAnotherThread) {
  auto executor = std::make_shared<ThreadExecutor>();
  std::atomic<bool> ran{false};
  // Declared here so that the handle outlives the spawning thread's lambda; dropping it there
  // could cancel the task and leave the tick waiting.
  Task<void> task;
  std::thread other([&] { task = executor->spawn([&] { ran = true; }); });
  // Works in either order: a task already queued runs at once, otherwise the tick blocks until the
  // other thread spawns it.
  executor->ticker()->tick();
  other.join();
  EXPECT_TRUE(ran);
}

TEST(ThreadExecutorTest, EachThreadHasItsOwnExecutors) {
  const std::shared_ptr<ThreadExecutor> mine = TaskPool::get_thread_executor();
  EXPECT_EQ(mine.get(), TaskPool::get_thread_executor().get());
  EXPECT_TRUE(mine->is_owner());
  // The shared pointer keeps the other thread's executor alive after that thread has ended, so it
  // can still be questioned below.
  std::shared_ptr<ThreadExecutor> theirs;
  // Used for its address alone and never dereferenced, as the thread it belonged to has ended by
  // then.
  LocalExecutor* their_local = nullptr;
  std::thread([&] {
    theirs = TaskPool::get_thread_executor();
    their_local = &TaskPool::local_executor();
  }).join();
  EXPECT_FALSE(mine->is_same(*theirs));
  EXPECT_FALSE(theirs->is_owner());
  EXPECT_NE(their_local, &TaskPool::local_executor());
}

TEST(LocalExecutorTest, WorkersRunTheirLocalTasks) {
  TaskPool pool = pool_with(2);
  std::atomic<bool> same_thread{false};
  std::atomic<bool> ran{false};
  Task<void> task = pool.spawn([&] {
    const auto spawner = std::this_thread::get_id();
    TaskPool::with_local_executor([&](LocalExecutor& local) {
      // The inner task can run after the outer one has returned, so `spawner` is copied out of the
      // outer frame. The two flags live in the test's frame and may stay references.
      local
          .spawn([&, spawner] {
            // Stored before `ran`, so whoever sees `ran` set also sees the final value of
            // `same_thread`.
            same_thread = std::this_thread::get_id() == spawner;
            ran = true;
          })
          .detach();
    });
  });
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_TRUE(same_thread);
}

}  // namespace

// ---- panics in tasks ---------------------------------------------------------------------

// How a panicking body reaches its waiter, for each way of running work. Each run gets a pool
// with one worker, so "the pool still serves" means that very worker survived.
struct PanicRoute {
  const char* name;
  // Must let the panic of `body` out on the calling thread; a route that swallows it fails the
  // test.
  std::function<void(const TaskPool&, std::function<void()>)> run;
};

const PanicRoute kPanicRoutes[] = {
    {"spawn and wait", [](const TaskPool& pool, std::function<void()> body) { pool.spawn(std::move(body)).wait(); }},
    {"spawn and take the output",
     [](const TaskPool& pool, std::function<void()> body) {
       Task<int> task = pool.spawn([body = std::move(body)] {
         body();
         return 1;
       });
       // Polls instead of calling `wait`, so that the panic can surface only through
       // `take_output`.
       ASSERT_TRUE(eventually([&] { return task.is_finished(); }));
       (void)task.take_output();
     }},
    {"scope, on the pool",
     [](const TaskPool& pool, std::function<void()> body) {
       // Without ticking the pool, the body must run on the worker.
       pool.scope_with_executor<void>(false, nullptr, [&](Scope<void>& s) { s.spawn(body); });
     }},
    {"scope, with outputs",
     [](const TaskPool& pool, std::function<void()> body) {
       // One task succeeds and one panics: the scope must raise the panic and not return the
       // partial results.
       pool.scope<int>([&](Scope<int>& s) {
         s.spawn([] { return 1; });
         s.spawn([&] {
           body();
           return 2;
         });
       });
     }},
    {"scope, on the scope thread",
     [](const TaskPool& pool, std::function<void()> body) {
       pool.scope([&](Scope<void>& s) { s.spawn_on_scope(body); });
     }},
    {"scope, on the external executor",
     [](const TaskPool& pool, std::function<void()> body) {
       // Created by the thread that opens the scope, which therefore owns it and can run its
       // tasks.
       auto external = std::make_shared<ThreadExecutor>();
       pool.scope_with_executor<void>(false, external, [&](Scope<void>& s) { s.spawn_on_external(body); });
     }},
    {"main-thread executor",
     [](const TaskPool&, std::function<void()> body) {
       ThreadExecutor executor;
       Task<void> task = executor.spawn(std::move(body));
       executor.ticker()->tick();  // the tick itself survives the panic
       task.wait();
     }},
};

TEST(TaskPoolPanic, TheWaiterSeesThePanicAndThePoolKeepsServing) {
  for (const PanicRoute& route : kPanicRoutes) {
    SCOPED_TRACE(route.name);
    TaskPool pool = pool_with(1);
    // Both kinds use the same pool, so the second one also relies on the worker having survived
    // the first.
    for (int kind = 0; kind < 2; ++kind) {
      // A panic, and any other exception, which counts as one.
      std::function<void()> body = kind == 0
                                       ? std::function<void()>([] { quorvel_utils::panic("boom in a task"); })
                                       : std::function<void()>([] { throw std::runtime_error("boom in a task"); });
      EXPECT_TRUE(quorvel_utils::testing::expect_panic([&] { route.run(pool, body); }, "boom in a task"));
      Task<int> later = pool.spawn([] { return 5; });
      later.wait();
      EXPECT_EQ(later.take_output(), 5);
    }
  }
}

// The waiter takes the panic out of the task: once its catch lets go nothing holds it (no
// release left on the worker's side), and a later wait raises the same text again.
std::atomic<int> g_panics_alive{0};
// Counts live instances. Declaring a copy constructor suppresses the implicit move, so every
// transfer of the object is counted and a forgotten copy keeps the total above zero.
struct CountedPanic : quorvel_utils::PanicError {
  CountedPanic() : PanicError("counted") { ++g_panics_alive; }
  CountedPanic(const CountedPanic& other) : PanicError(other) { ++g_panics_alive; }
  ~CountedPanic() override { --g_panics_alive; }
};

TEST(TaskPoolPanic, TheWaiterTakesThePanicOutAndALaterWaitRaisesItAgain) {
  TaskPool pool = pool_with(1);
  Task<void> task = pool.spawn([] { throw CountedPanic(); });
  EXPECT_PANIC(task.wait(), "counted");
  // The catch has ended by now, so a count above zero would mean that the task or the worker still
  // holds an instance.
  EXPECT_EQ(g_panics_alive.load(), 0) << "the task still holds the panic";
  EXPECT_PANIC(task.wait(), "counted");
  EXPECT_PANIC((void)task.take_output(), "counted");
}

TEST(TaskPoolPanic, AScopeWaitsForItsOtherTasksBeforeReRaising) {
  TaskPool pool = pool_with(2);
  std::atomic<bool> release{false};
  int borrowed = 0;
  // Two tasks panic, and the one raised is the first in spawn order, whichever finishes first.
  EXPECT_TRUE(quorvel_utils::testing::expect_panic(
      [&] {
        pool.scope([&](Scope<void>& s) {
          s.spawn([&] { quorvel_utils::panic("first"); });
          s.spawn([&] {
            while (!release.load()) std::this_thread::yield();
            ++borrowed;  // the caller's frame is still there
          });
          s.spawn([&] { quorvel_utils::panic("second"); });
          // Queued behind both panicking tasks, so the borrowing task can end only if a panic does
          // not stop the rest of the scope from running.
          s.spawn([&] { release = true; });
        });
      },
      "first"));
  EXPECT_EQ(borrowed, 1);
}

TEST(TaskPoolPanic, ADetachedTaskPanicIsLogged) {
  quorvel_utils::testing::ScopedLogCapture capture;
  // Turns a panic into an exception for the length of the test; under the default hook the first
  // one would end the process.
  quorvel_utils::ScopedPanicThrows throws;
  TaskPool pool = pool_with(1);
  std::atomic<bool> done{false};
  pool.spawn([] { quorvel_utils::panic("nobody listens"); }).detach();
  // Covers the worker's local executor too. The task that sets `done` is spawned after the one
  // that throws, so it also shows that the worker goes on with its local queue.
  pool.spawn([&] {
        TaskPool::local_executor().spawn([] { throw std::runtime_error("nor here"); }).detach();
        TaskPool::local_executor().spawn([&] { done = true; }).detach();
      })
      .detach();
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  // Log records come as each task is released, after its completion.
  ASSERT_TRUE(eventually([&] { return capture->records().size() >= 2; }));
  // Leaves the order of the records open but still notices a message logged twice.
  std::multiset<std::string> messages;
  for (const auto& r : capture->records()) {
    EXPECT_EQ(r.level, quorvel_utils::log::Level::Error);
    EXPECT_EQ(r.target, "quorvel_tasks::task_pool");
    messages.insert(r.message);
  }
  EXPECT_EQ(messages, (std::multiset<std::string>{"a task panicked and no waiter re-raised it: nobody listens",
                                                  "a task panicked and no waiter re-raised it: nor here"}));
}

TEST(TaskPoolPanicDeathTest, WithTheDefaultHookAPanicInATaskEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pool is created inside the statement because its worker has to exist in the child process.
  // The pattern is matched against the child's error output, with the brackets of the worker name
  // escaped and `.*` spanning the location.
  EXPECT_DEATH(
      {
        TaskPool pool = pool_with(1);
        pool.spawn([] { quorvel_utils::panic("ends it all"); }).wait();
      },
      "thread 'TaskPool \\(0\\)' panicked at .*ends it all");
  // An ordinary exception that escapes a task takes the same path as a panic, down to the message
  // with the thread name.
  EXPECT_DEATH(
      {
        TaskPool pool = pool_with(1);
        pool.spawn([] { throw std::runtime_error("an exception too"); }).wait();
      },
      "thread 'TaskPool \\(0\\)' panicked at .*an exception too");
}
