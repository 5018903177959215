#pragma once
// `ParallelCommands`: a system parameter giving each worker thread its own command queue, so
// that code running inside a parallel query can record commands without locking. The
// queues are applied in the order the threads first used them, after the system.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_ecs/world/command_queue.hpp"

namespace quorvel_animation::parallel_commands {

// One value per thread that asked for one, kept while the owner lives. A thread finds its
// value again through a one-entry cache, without taking the lock.
template <class T>
class PerThread {
 public:
  PerThread() : inner_(std::make_unique<Inner>()) {}

  T& local() {
    thread_local Cache cache;
    if (cache.owner == inner_->serial) return *static_cast<T*>(cache.value);
    std::lock_guard lock(inner_->mutex);
    const std::thread::id me = std::this_thread::get_id();
    T* found = nullptr;
    for (auto& slot : inner_->slots)
      if (slot.thread == me) found = slot.value.get();
    if (!found) {
      inner_->slots.push_back({me, std::make_unique<T>()});
      found = inner_->slots.back().value.get();
    }
    cache = {inner_->serial, found};
    return *found;
  }
  // Every value, in the order the threads first asked; only while no thread asks.
  template <class F>
  void for_each(F&& f) {
    for (auto& slot : inner_->slots) f(*slot.value);
  }
  std::size_t len() const { return inner_->slots.size(); }

 private:
  struct Slot {
    std::thread::id thread;
    std::unique_ptr<T> value;
  };
  struct Inner {
    // Never reused, so a cache left from a dropped owner can never match a new one.
    std::uint64_t serial = next_serial();
    std::mutex mutex;
    std::vector<Slot> slots;
  };
  struct Cache {
    std::uint64_t owner = 0;
    void* value = nullptr;
  };
  static std::uint64_t next_serial() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
  }
  std::unique_ptr<Inner> inner_;
};

using ThreadQueues = PerThread<quorvel_ecs::world::CommandQueue>;

class ParallelCommands {
 public:
  ParallelCommands(ThreadQueues& queues, const quorvel_ecs::entity::Entities& entities)
      : queues_(&queues), entities_(&entities) {}
  // Runs `f` with commands recording into the calling thread's queue.
  template <class F>
  void command_scope(F&& f) const {
    quorvel_ecs::Commands commands(queues_->local(), *entities_);
    f(commands);
  }
  // Where each entity is stored; read-only, and parallel systems never move entities.
  const quorvel_ecs::entity::Entities& entities() const { return *entities_; }

 private:
  ThreadQueues* queues_;
  const quorvel_ecs::entity::Entities* entities_;
};

}  // namespace quorvel_animation::parallel_commands

QUORVEL_TYPE(quorvel_animation::parallel_commands::ParallelCommands);
QUORVEL_TYPE_TEMPLATE(quorvel_animation::parallel_commands::PerThread);

namespace quorvel_ecs::system::system_param {
template <>
struct SystemParamTraits<quorvel_animation::parallel_commands::ParallelCommands> : ParamDefaults {
  using State = quorvel_animation::parallel_commands::ThreadQueues;
  static constexpr bool kHasDeferred = true;
  static State init(World&, SystemMetadata& meta) {
    meta.mark_deferred_work();
    return State{};
  }
  static quorvel_animation::parallel_commands::ParallelCommands fetch(State& queues, const SystemMetadata&,
                                                                      SharedWorldView world, Tick) {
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
