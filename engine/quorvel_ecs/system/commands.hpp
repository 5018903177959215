#pragma once
// `Commands`: a system parameter that records world changes (spawn, insert, remove,
// despawn, resources, any command) into the system's own queue. They take effect when the
// system's deferred work is applied, in recording order. Entities spawned through it are
// reserved at once, so their ids can be used before the queue is applied.
#include <source_location>
#include <type_traits>
#include <utility>

#include "quorvel_ecs/system/commands/command.hpp"
#include "quorvel_ecs/system/system_param.hpp"
#include "quorvel_ecs/world/command_queue.hpp"

namespace quorvel_ecs::system::commands {

class Commands;

class EntityCommands {
 public:
  EntityCommands(Commands& commands, Entity entity) : commands_(&commands), entity_(entity) {}
  Entity id() const { return entity_; }
  template <class B>
  EntityCommands& insert(B bundle, std::source_location caller = std::source_location::current());
  template <class B>
  EntityCommands& insert_if_new(B bundle, std::source_location caller = std::source_location::current());
  template <class B>
  EntityCommands& remove();
  void despawn(std::source_location caller = std::source_location::current());

 private:
  Commands* commands_;
  Entity entity_;
};

template <class>
inline constexpr bool kComponentsOneByOne = false;

class Commands {
 public:
  Commands(world::CommandQueue& queue, const entity::Entities& entities) : queue_(&queue), entities_(&entities) {}

  EntityCommands spawn_empty() { return EntityCommands(*this, entities_->reserve_entity()); }
  template <class B>
  EntityCommands spawn(B bundle, std::source_location caller = std::source_location::current()) {
    EntityCommands e = spawn_empty();
    e.insert(std::move(bundle), caller);
    return e;
  }
  // Components given one by one instead of as one bundle.
  template <class A, class B, class... More>
  requires(!std::is_same_v<std::decay_t<B>, std::source_location>) EntityCommands spawn(A&&, B&&, More&&...) {
    static_assert(kComponentsOneByOne<A>,
                  "spawn takes one bundle: several components go in one tuple, spawn(std::tuple{a, b})");
    return spawn_empty();
  }
  // Commands for an entity that exists or is reserved; any other id ends the program here,
  // where the caller is still on the stack. Inserting into one that is gone by the time the
  // commands are applied ends the program then; removing from it does nothing.
  EntityCommands entity(Entity entity) {
    if (!entities_->contains(entity)) panic_no_such_entity(entity);
    return EntityCommands(*this, entity);
  }
  // One command for the whole list: see World::insert_or_spawn_batch. Invalid ids are logged
  // at error level and their bundles dropped.
  template <class B>
  void insert_or_spawn_batch(std::vector<std::pair<Entity, B>> pairs) {
    queue_->push(command::InsertOrSpawnBatchCommand<B>{std::move(pairs)});
  }
  template <class R>
  void insert_resource(R value) {
    queue_->push(command::InsertResourceCommand<R>{std::move(value)});
  }
  template <class R>
  void remove_resource() {
    queue_->push([](world::World& world) { (void)world.remove_resource<R>(); });
  }
  template <world::command_queue::Command C>
  void queue(C&& command) {
    queue_->push(std::forward<C>(command));
  }
  void despawn(Entity entity, std::source_location caller = std::source_location::current()) {
    queue_->push(command::DespawnCommand{caller, entity});
  }

 private:
  [[noreturn]] static void panic_no_such_entity(Entity entity);

  world::CommandQueue* queue_;
  const entity::Entities* entities_;
};

template <class B>
EntityCommands& EntityCommands::insert(B bundle, std::source_location caller) {
  commands_->queue(command::InsertBundleCommand<B>{entity_, std::move(bundle), InsertPolicy::Replace, caller});
  return *this;
}
template <class B>
EntityCommands& EntityCommands::insert_if_new(B bundle, std::source_location caller) {
  commands_->queue(command::InsertBundleCommand<B>{entity_, std::move(bundle), InsertPolicy::Keep, caller});
  return *this;
}
template <class B>
EntityCommands& EntityCommands::remove() {
  commands_->queue(command::RemoveBundleCommand<B>{entity_});
  return *this;
}
inline void EntityCommands::despawn(std::source_location caller) { commands_->despawn(entity_, caller); }

}  // namespace quorvel_ecs::system::commands

namespace quorvel_ecs::system::system_param {
template <>
struct SystemParamTraits<commands::Commands> : ParamDefaults {
  using State = world::CommandQueue;
  static constexpr bool kHasDeferred = true;
  static State init(World&, SystemMetadata& meta) {
    meta.mark_deferred_work();
    return State{};
  }
  static commands::Commands fetch(State& queue, const SystemMetadata&, SharedWorldView world, Tick) {
    return commands::Commands(queue, world.world().entities());
  }
  static void apply(State& queue, const SystemMetadata&, World& world) { queue.apply(world); }
  static void queue(State& queue, const SystemMetadata&, DeferredWorldView world) {
    world.world_mut_unchecked().command_queue().append(queue);
  }
};
}  // namespace quorvel_ecs::system::system_param

namespace quorvel_ecs {
using system::commands::Commands;
using system::commands::EntityCommands;
}  // namespace quorvel_ecs

QUORVEL_TYPE(quorvel_ecs::system::commands::Commands);
