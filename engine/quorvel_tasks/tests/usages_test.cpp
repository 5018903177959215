/*
 * Checks that each process-wide pool is made once and shared, and that the main thread's tick runs
 * local tasks only when the three slots are filled. Each case hands a lambda to
 * expect_in_fresh_process, which runs it in a death-test child and turns its return value into the
 * exit code. That code is the only result the parent sees, so cases that check several things
 * return different numbers. usage_pool builds small pools for the slots, and fill_all_slots meets
 * the tick's precondition.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quorvel_tasks/quorvel_tasks.hpp"
#include "quorvel_utils/testing.hpp"

namespace usages_test_local {
namespace {

using namespace quorvel_tasks;

// The slots are process-wide and filled once, so every case runs in a fresh process: the
// body returns the exit code, 0 for success.
template <class Body>
void expect_in_fresh_process(Body body) {
  // The threadsafe style starts the test binary again for the child instead of carrying on from a
  // plain fork, so the body begins with empty slots.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit skips static destructors and exit handlers, so pool workers still running are not torn
  // down. It need not flush stdio either, hence the fflush before it.
  EXPECT_EXIT(
      {
        const int code = body();
        std::fflush(nullptr);
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

TaskPool usage_pool(std::size_t threads, const char* name = nullptr) {
  TaskPoolBuilder builder;
  builder.num_threads = threads;
  if (name) builder.thread_name = name;
  return TaskPool(std::move(builder));
}

void fill_all_slots() {
  (void)IoTaskPool::get_or_init([] { return usage_pool(1); });
  (void)AsyncComputeTaskPool::get_or_init([] { return usage_pool(1); });
  (void)ComputeTaskPool::get_or_init([] { return usage_pool(1); });
}

TEST(GlobalPoolsDeathTest, GetBeforeInitialisationPanicsWithThePoolsMessage) {
  expect_in_fresh_process([] {
    using quorvel_utils::testing::expect_panic;
    // The chain stops at the first failure, so exit code 1 stands for any of the three messages.
    const bool ok =
        expect_panic([] { (void)IoTaskPool::get(); },
                     "The IoTaskPool has not been initialized yet. Please call IoTaskPool::get_or_init beforehand.") &&
        expect_panic([] { (void)AsyncComputeTaskPool::get(); },
                     "The AsyncComputeTaskPool has not been initialized yet. Please call "
                     "AsyncComputeTaskPool::get_or_init beforehand.") &&
        expect_panic([] { (void)ComputeTaskPool::get(); },
                     "The ComputeTaskPool has not been initialized yet. Please call ComputeTaskPool::get_or_init "
                     "beforehand.");
    return ok ? 0 : 1;
  });
}

TEST(GlobalPoolsDeathTest, FirstInitialisationWins) {
  expect_in_fresh_process([] {
    const TaskPool& first = IoTaskPool::get_or_init([] { return usage_pool(2, "IO Task Pool"); });
    int makes = 0;
    // A full slot must not call this maker: makes stays 0 and the pool keeps 2 threads rather than
    // 5.
    const TaskPool& second = IoTaskPool::get_or_init([&] {
      ++makes;
      return usage_pool(5);
    });
    if (&first != &second || makes != 0 || second.thread_num() != 2) return 1;
    if (&IoTaskPool::get() != &first) return 2;
    // The other slots are separate.
    if (AsyncComputeTaskPool::try_get() != nullptr || ComputeTaskPool::try_get() != nullptr) return 3;
    return 0;
  });
}

TEST(GlobalPoolsDeathTest, ConcurrentInitialisersShareOnePool) {
  expect_in_fresh_process([] {
    std::atomic<int> makes{0};
    std::vector<const TaskPool*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // Each thread writes only its own element, so the vector needs no lock; i is copied because
      // the loop may move on before the thread runs.
      threads.emplace_back([&, i] {
        seen[i] = &ComputeTaskPool::get_or_init([&] {
          ++makes;
          // Gives other threads a chance to arrive while the pool is still being made, when they
          // have to wait for it.
          std::this_thread::yield();
          return usage_pool(1);
        });
      });
    }
    for (auto& t : threads) t.join();
    for (const TaskPool* p : seen) {
      if (p != seen[0]) return 1;
    }
    return makes == 1 ? 0 : 2;
  });
}

TEST(GlobalPoolsDeathTest, DefaultComputePoolHasOneWorkerPerProcessor) {
  expect_in_fresh_process([] {
    // What a parallel schedule run does before the pools are set up.
    const TaskPool& pool = ComputeTaskPool::get_or_init([] { return TaskPool(TaskPoolBuilder{}); });
    // The slot is already full, so this one-thread maker is ignored.
    const TaskPool& later = ComputeTaskPool::get_or_init([] { return usage_pool(1, "Compute Task Pool"); });
    if (&pool != &later || later.thread_num() != available_parallelism()) return 1;
    const std::vector<int> out = pool.scope<int>([](Scope<int>& s) {
      for (int i = 0; i < 4; ++i) s.spawn([i] { return i; });
    });
    return out == std::vector<int>{0, 1, 2, 3} ? 0 : 2;
  });
}

TEST(MainThreadTickDeathTest, PanicsBeforeRunningAnythingWhileAPoolIsMissing) {
  expect_in_fresh_process([] {
    std::atomic<int> ran{0};
    // Queued on this thread's local executor: a tick that ran anything before its panic would
    // leave ran at 1.
    TaskPool::with_local_executor([&](LocalExecutor& local) { local.spawn([&] { ++ran; }).detach(); });
    (void)IoTaskPool::get_or_init([] { return usage_pool(1); });
    (void)AsyncComputeTaskPool::get_or_init([] { return usage_pool(1); });
    // The compute slot is still empty.
    const bool ok = quorvel_utils::testing::expect_panic([] { tick_main_thread_task_executors(); },
                                                         "called `Option::unwrap()` on a `None` value");
    return ok && ran == 0 ? 0 : 1;
  });
}

TEST(MainThreadTickDeathTest, RunsAtMostThreeHundredReadyTasks) {
  expect_in_fresh_process([] {
    fill_all_slots();
    tick_main_thread_task_executors();  // an empty executor: returns without waiting
    const auto main_thread = std::this_thread::get_id();
    int ran = 0;
    bool elsewhere = false;
    for (int i = 0; i < 500; ++i) {
      TaskPool::with_local_executor([&](LocalExecutor& local) {
        local
            .spawn([&] {
              ++ran;
              elsewhere |= std::this_thread::get_id() != main_thread;
            })
            .detach();
      });
    }
    // 100 passes over 3 pools give 300 tries of at most one task each, so 200 of the 500 remain.
    // The second call runs those, and its last 100 tries find nothing.
    tick_main_thread_task_executors();
    if (ran != 300) return 1;
    tick_main_thread_task_executors();
    if (ran != 500) return 2;
    return elsewhere ? 3 : 0;
  });
}

}  // namespace
}  // namespace usages_test_local
