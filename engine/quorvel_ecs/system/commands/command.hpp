/*
 * Each struct keeps the data of one deferred change and carries it out in `apply`. Inserting and
 * removing look the entity up at that moment, because commands applied earlier may have despawned
 * it. Stored bundles and resources are moved into the world, so such a command can be applied
 * once.
 */
#pragma once
// The queued commands that insert and remove bundles (one by one or as a batch), insert
// resources and despawn.
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::system::commands::command {

// "file:line:column" of the code that queued a command.
std::string caller_text(const std::source_location& caller);
[[noreturn]] void panic_insert_into_missing(const std::source_location& caller, const std::string& bundle_name,
                                            Entity entity);

template <class B>
struct InsertBundleCommand {
  Entity entity;
  B bundle;
  InsertPolicy policy = InsertPolicy::Replace;
  // The default names the place where the struct is initialised, so `EntityCommands` passes its
  // own caller's location; otherwise the panic text would point into `insert`.
  std::source_location caller = std::source_location::current();

  void apply(world::World& world) {
    auto location = world.get_location(entity);
    if (!location) panic_insert_into_missing(caller, quorvel_utils::type_path<B>(), entity);
    world::EntityWorldMut(world, entity, *location).insert_with_policy(std::move(bundle), policy);
  }
};

void log_invalid_insert_or_spawn(const std::string& bundle_name, const std::vector<Entity>& invalid);

template <class B>
struct InsertOrSpawnBatchCommand {
  std::vector<std::pair<Entity, B>> pairs;

  void apply(world::World& world) {
    // The pairs are given away whole, and the ids that come back are the ones that failed.
    std::vector<Entity> invalid = world.insert_or_spawn_batch(std::move(pairs));
    if (!invalid.empty()) log_invalid_insert_or_spawn(quorvel_utils::type_path<B>(), invalid);
  }
};

template <class B>
struct RemoveBundleCommand {
  Entity entity;

  void apply(world::World& world) {
    // An entity that is gone gives an empty handle, and the removal is skipped without a message.
    if (auto handle = world.get_entity_mut(entity)) handle->template remove<B>();
  }
};

template <class R>
struct InsertResourceCommand {
  R value;

  void apply(world::World& world) { world.insert_resource<R>(std::move(value)); }
};

struct DespawnCommand {
  // `caller` comes first here, unlike in `InsertBundleCommand`, so positional braces must read
  // `{caller, entity}`.
  std::source_location caller = std::source_location::current();
  Entity entity;

  void apply(world::World& world) { world.despawn(entity, caller); }
};

}  // namespace quorvel_ecs::system::commands::command
