#pragma once
// The operations that link children to parents. They keep `Parent` and `Children` in step;
// nothing else does. Immediate forms take the world; the commands apply them later.
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "quorvel_ecs/system/commands.hpp"
#include "quorvel_ecs/world.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_hierarchy/events.hpp"

namespace quorvel_hierarchy::child_builder {

using components::ChildList;
using components::Children;
using components::Parent;
using events::HierarchyEvent;
using quorvel_ecs::Entity;
using quorvel_ecs::World;

// Appends without looking for an existing entry. Stops on a missing parent.
void append_child_unchecked(World& world, Entity parent, Entity child);
// The previous parent, or none. Stops on a missing child.
std::optional<Entity> replace_parent(World& world, Entity child, Entity new_parent);
// Removes every occurrence; an emptied list loses its component. A missing parent or one
// without `Children` is left alone.
void remove_from_children(World& world, Entity parent, Entity child);
// Dropped without a message when the world holds no event queue.
void send_hierarchy_events(World& world, std::span<const HierarchyEvent> events);
void attach_child(World& world, Entity parent, Entity child);
void attach_children(World& world, Entity parent, std::span<const Entity> children);
void detach_from_parent(World& world, Entity child);
// `detach_from_parent` for each of `children` (all alive), in order, with each parent's list
// walked once for all the children it loses.
void detach_from_parents(World& world, std::span<const Entity> children);

template <class B>
Entity spawn_child(World& world, Entity parent, B bundle) {
  Entity child = world.spawn(std::tuple<B, Parent>{std::move(bundle), Parent{parent}}).id();
  append_child_unchecked(world, parent, child);
  HierarchyEvent event = HierarchyEvent::attached(child, parent);
  send_hierarchy_events(world, std::span<const HierarchyEvent>(&event, 1));
  return child;
}

// Queued forms. Applying them looks the parent up first and stops when it is missing.
struct AttachChild {
  Entity parent;
  Entity child;
  void apply(World& world);
};

struct AttachChildren {
  ChildList children;
  Entity parent;
  void apply(World& world);
};

[[noreturn]] void panic_child_of_itself();

// Queues the spawns of children of `parent`, then (when the builder returns) one
// `AttachChildren` for all of them, so the children exist before they are linked.
class ChildSpawner {
 public:
  ChildSpawner(quorvel_ecs::Commands& commands, Entity parent) : commands_(commands), parent_(parent) {}

  // The id is reserved at once; the entity exists once the queue is applied.
  template <class B>
  quorvel_ecs::EntityCommands spawn(B bundle) {
    quorvel_ecs::EntityCommands child = commands_.spawn(std::move(bundle));
    pending_.push_back(child.id());
    return child;
  }
  Entity parent() const { return parent_; }
  const ChildList& pending() const { return pending_; }
  void finish() {
    if (pending_.contains(parent_)) panic_child_of_itself();
    commands_.queue(AttachChildren{std::move(pending_), parent_});
  }

 private:
  quorvel_ecs::Commands& commands_;
  Entity parent_;
  ChildList pending_;
};

// The queued forms on an entity's commands.
template <class F>
void spawn_children(quorvel_ecs::Commands& commands, Entity parent, F&& builder) {
  ChildSpawner spawner(commands, parent);
  std::forward<F>(builder)(spawner);
  spawner.finish();
}
inline void add_child(quorvel_ecs::Commands& commands, Entity parent, Entity child) {
  commands.queue(AttachChild{parent, child});
}

}  // namespace quorvel_hierarchy::child_builder
