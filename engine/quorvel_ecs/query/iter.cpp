#include "quorvel_ecs/query/iter.hpp"

#include <atomic>

namespace quorvel_ecs::query::iter {

namespace {
std::atomic<BatchRunner*> g_runner{nullptr};
}

void set_batch_runner(BatchRunner* runner) { g_runner.store(runner, std::memory_order_release); }
BatchRunner* batch_runner() { return g_runner.load(std::memory_order_acquire); }

}  // namespace quorvel_ecs::query::iter
