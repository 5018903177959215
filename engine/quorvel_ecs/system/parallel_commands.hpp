#pragma once
// `ParallelCommands`: a system parameter through which code running on many worker threads at
// once (a parallel query iteration) records commands without locking: each thread records into
// its own queue. After the system, the queues are applied (or handed to the world's queue) one
// after the other, in the order the threads first recorded into them, each in recording order.
#include <utility>

#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/per_thread.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world/command_queue.hpp"

namespace quorvel_ecs::system::parallel_commands {

using ThreadQueues = per_thread::PerThread<world::CommandQueue>;

class ParallelCommands {
 public:
  ParallelCommands(ThreadQueues& queues, const entity::Entities& entities) : queues_(&queues), entities_(&entities) {}
  // Runs `f` with commands recording into the calling thread's queue.
  template <class F>
  void command_scope(F&& f) const {
    commands::Commands commands(queues_->local(), *entities_);
    std::forward<F>(f)(commands);
  }

 private:
  ThreadQueues* queues_;
  const entity::Entities* entities_;
};

}  // namespace quorvel_ecs::system::parallel_commands

namespace quorvel_ecs::system::system_param {
template <>
struct SystemParamTraits<parallel_commands::ParallelCommands> : ParamDefaults {
  using State = parallel_commands::ThreadQueues;
  static constexpr bool kHasDeferred = true;
  static State init(World&, SystemMetadata& meta) {
    meta.mark_deferred_work();
    return State{};
  }
  static parallel_commands::ParallelCommands fetch(State& queues, const SystemMetadata&, SharedWorldView world, Tick) {
    return {queues, world.world().entities()};
  }
  static void apply(State& queues, const SystemMetadata&, World& world) {
    queues.for_each([&](world::CommandQueue& q) { q.apply(world); });
  }
  static void queue(State& queues, const SystemMetadata&, DeferredWorldView world) {
    queues.for_each([&](world::CommandQueue& q) { world.world_mut_unchecked().command_queue().append(q); });
  }
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs {
using system::parallel_commands::ParallelCommands;
}

QUORVEL_TYPE(quorvel_ecs::system::parallel_commands::ParallelCommands);
