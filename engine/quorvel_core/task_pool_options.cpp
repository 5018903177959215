/*
 * Splits a budget of threads between the IO, async compute and compute pools. The processor count
 * is clamped to the configured total, then the policies are applied in turn to what remains.
 * thread_counts gives the split as plain numbers, while create_default_pools applies the same
 * steps to this machine and fills the global pools.
 */
#include "quorvel_core/task_pool_options.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "quorvel_tasks/usages.hpp"
#include "quorvel_utils/log.hpp"
#include "quorvel_utils/panic.hpp"
#include "quorvel_utils/saturating_cast.hpp"

namespace quorvel_core::task_pool_options {

namespace {
constexpr std::string_view kTarget = "quorvel_core::task_pool_options";

// The check comes first because std::clamp has undefined behaviour when min exceeds max.
std::size_t clamp_checked(std::size_t value, std::size_t min, std::size_t max) {
  if (min > max) quorvel_utils::panic("assertion failed: min <= max");
  return std::clamp(value, min, max);
}

std::size_t total_threads(const TaskPoolOptions& options, std::size_t processors) {
  return clamp_checked(std::max<std::size_t>(processors, 1), options.min_total_threads, options.max_total_threads);
}
}  // namespace

std::size_t ThreadAssignmentPolicy::get_number_of_threads(std::size_t remaining, std::size_t total) const {
  // Written as a negated comparison so that NaN, which fails >=, panics as well.
  if (!(percent >= 0.0f)) quorvel_utils::panic("assertion failed: self.percent >= 0.0");
  if (min_threads > max_threads) quorvel_utils::panic("assertion failed: min <= max");
  // std::round rounds halves away from zero.
  float wanted = std::round(static_cast<float>(total) * percent);
  std::size_t desired = quorvel_utils::saturating_cast<std::size_t>(wanted);
  // The clamp comes last, so min_threads wins even when nothing remains. With 10 processors and a
  // share of 0.25, 2.5 rounds to 3 threads.
  return std::clamp(std::min(desired, remaining), min_threads, max_threads);
}

std::array<std::size_t, 3> TaskPoolOptions::thread_counts(std::size_t processors) const {
  std::size_t total = total_threads(*this, processors);
  std::size_t remaining = total;
  std::array<std::size_t, 3> counts{};
  const ThreadAssignmentPolicy* policies[3] = {&io, &async_compute, &compute};
  for (int i = 0; i < 3; ++i) {
    counts[i] = policies[i]->get_number_of_threads(remaining, total);
    // A minimum can hand out more than is left, and the unsigned subtraction would then wrap. A
    // total of 2 with the default policies gives 1, 1, 1: the third pool gets its minimum although
    // remaining is 0.
    remaining -= std::min(remaining, counts[i]);
  }
  return counts;
}

std::size_t online_processors() {
  // sysconf returns -1 on failure, which the test below treats like zero.
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

void TaskPoolOptions::create_default_pools() const {
  using namespace quorvel_tasks::usages;
  using quorvel_tasks::task_pool::TaskPoolBuilder;
  std::size_t total = total_threads(*this, online_processors());
  QUORVEL_TRACE(kTarget, "Assigning ", total, " cores to default task pools");
  std::size_t remaining = total;
  auto size_pool = [&](const ThreadAssignmentPolicy& policy, const char* label) {
    std::size_t count = policy.get_number_of_threads(remaining, total);
    QUORVEL_TRACE(kTarget, label, count);
    remaining -= std::min(remaining, count);
    return count;
  };
  auto pool = [](std::size_t threads, const char* name) {
    // Captures by value, because the returned callable outlives this lambda's parameters.
    return [threads, name] {
      TaskPoolBuilder b;
      b.num_threads = threads;
      b.thread_name = name;
      return std::move(b).build();
    };
  };
  // Sized in this order: each takes its share of what the previous ones left.
  std::size_t io_count = size_pool(io, "IO Threads: ");
  IoTaskPool::get_or_init(pool(io_count, "IO Task Pool"));
  std::size_t async_count = size_pool(async_compute, "Async Compute Threads: ");
  AsyncComputeTaskPool::get_or_init(pool(async_count, "Async Compute Task Pool"));
  std::size_t compute_count = size_pool(compute, "Compute Threads: ");
  ComputeTaskPool::get_or_init(pool(compute_count, "Compute Task Pool"));
}

}  // namespace quorvel_core::task_pool_options
