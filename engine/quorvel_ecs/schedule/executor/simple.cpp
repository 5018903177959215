/*
 * Runs the systems strictly in schedule order, each through `run` on the whole world, so no
 * deferred work is collected and a sync point has nothing to do.
 */
#include "quorvel_ecs/schedule/executor/simple.hpp"

#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::schedule::executor::simple {

void InOrderFlushingExecutor::init(const SystemSchedule& schedule) { state_.init(schedule); }

void InOrderFlushingExecutor::run(SystemSchedule& schedule, World& world) {
  const std::size_t count = schedule.system_count();
  state_.check_initialised(schedule);
  const InOrderState::RunGuard guard(state_);
  for (std::size_t i = 0; i < count; ++i) {
    // Asked for sync points too, before they are skipped.
    const bool should_run = state_.should_run(schedule, i, world);
    System& system = *schedule.systems[i];
    if (!should_run || is_sync_point(system)) continue;
    system.run(world);
  }
}

}  // namespace quorvel_ecs::schedule::executor::simple
