#pragma once
// How many worker threads each global pool gets: the online processor count, split in the
// order IO, async compute, compute (which gets what is left).
#include <array>
#include <cstddef>
#include <limits>

namespace quorvel_core::task_pool_options {

inline constexpr std::size_t kNoBound = std::numeric_limits<std::size_t>::max();

struct ThreadAssignmentPolicy {
  std::size_t min_threads = 1;
  std::size_t max_threads = kNoBound;
  float percent = 1.0f;  // share of the total budget; zero or positive

  // Panics on a negative or NaN percent, or bounds the wrong way round.
  std::size_t get_number_of_threads(std::size_t remaining, std::size_t total) const;
};

struct TaskPoolOptions {
  std::size_t min_total_threads = 1;
  std::size_t max_total_threads = kNoBound;
  ThreadAssignmentPolicy io{1, 4, 0.25f};
  ThreadAssignmentPolicy async_compute{1, 4, 0.25f};
  ThreadAssignmentPolicy compute{1, kNoBound, 1.0f};

  // Thread counts for IO, async compute and compute on a machine with `processors` online
  // (0 counts as 1).
  std::array<std::size_t, 3> thread_counts(std::size_t processors) const;
  // Sizes the pools for this machine and fills each global slot still empty.
  void create_default_pools() const;
};

// Online processors; 1 when the OS reports none or the query fails.
std::size_t online_processors();

}  // namespace quorvel_core::task_pool_options

namespace quorvel_core {
using task_pool_options::TaskPoolOptions;
using task_pool_options::ThreadAssignmentPolicy;
}  // namespace quorvel_core
