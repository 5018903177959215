#pragma once
// The queued command that appends children to a parent. The parent and child links are
// the hierarchy package's; it names them through `H`:
//   using Event = ...;                                   // its hierarchy event type
//   static std::optional<Entity> replace_parent(World&, Entity child, Entity parent);
//   static void remove_from_children(World&, Entity parent, Entity child);
//   static std::vector<Entity>* children_mut(World&, Entity parent);  // marks it changed
//   static void insert_children(World&, Entity parent, std::vector<Entity> children);
//   static Event child_added(Entity child, Entity parent);
//   static Event child_moved(Entity child, Entity previous, Entity parent);
#include <algorithm>
#include <optional>
#include <vector>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_ecs/world.hpp"

namespace quorvel_ecs::hierarchy {

[[noreturn]] void panic_no_such_entity(Entity entity);
[[noreturn]] void panic_child_of_itself();

template <class H>
struct PushChildrenCommand {
  std::vector<Entity> children;
  Entity parent;

  void apply(world::World& world) {
    if (!world.contains_entity(parent)) panic_no_such_entity(parent);
    if (std::find(children.begin(), children.end(), parent) != children.end()) panic_child_of_itself();
    std::vector<typename H::Event> events;
    events.reserve(children.size());
    for (Entity child : children) {
      std::optional<Entity> previous = H::replace_parent(world, child, parent);
      if (!previous) {
        events.push_back(H::child_added(child, parent));
      } else if (*previous != parent) {
        H::remove_from_children(world, *previous, child);
        events.push_back(H::child_moved(child, *previous, parent));
      }
    }
    if (auto* queue = world.get_resource_mut<event::Events<typename H::Event>>()) {
      for (auto& e : events) queue->send(std::move(e));
    }
    if (std::vector<Entity>* list = H::children_mut(world, parent)) {
      std::erase_if(*list, [&](Entity e) { return std::find(children.begin(), children.end(), e) != children.end(); });
      list->insert(list->end(), children.begin(), children.end());
    } else {
      H::insert_children(world, parent, children);
    }
  }
};

}  // namespace quorvel_ecs::hierarchy
