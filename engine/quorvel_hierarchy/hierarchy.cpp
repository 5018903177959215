#include "quorvel_hierarchy/hierarchy.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "quorvel_ecs/entity_cycle.hpp"
#include "quorvel_hierarchy/components.hpp"
#include "quorvel_utils/log.hpp"

namespace quorvel_hierarchy::hierarchy {

namespace {

using components::ChildList;
using components::Children;
using components::Parent;

// Marks the list changed and takes it, leaving an empty one behind.
ChildList take_children(World& world, Entity entity) {
  Children* list = world.get_mut<Children>(entity);
  if (!list) return {};
  return std::exchange(list->list, ChildList{});
}

void despawn_one(World& world, Entity entity, bool warn) {
  bool done;
  if (warn) {
    done = world.despawn(entity);
  } else {
    world.flush();
    auto target = world.get_entity_mut(entity);
    done = target.has_value();
    if (done) target->despawn();
  }
  if (!done) QUORVEL_DEBUG("quorvel_hierarchy::hierarchy", "Failed to despawn entity ", entity.debug_format());
}

struct Frame {
  Entity entity;
  ChildList children;
  size_t next = 0;
};

}  // namespace

namespace {

// `above` is the entity's parent before the walk: met below the entity, it closes a cycle.
void despawn_below(World& world, Entity entity, bool warn, std::optional<Entity> above) {
  // An explicit stack instead of recursion: trees may be far deeper than a worker stack
  // allows. Each list is taken before its entries are visited, so cycles end. With the
  // links kept in step every entity has one parent, so a cycle below `entity` comes back to
  // it or, when its parent's list has just lost it, to that parent.
  std::vector<Frame> stack;
  stack.push_back(Frame{entity, take_children(world, entity)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      Entity child = top.children[top.next++];
      if (child == entity || child == above) {
        std::vector<Entity> cycle;
        for (const Frame& f : stack) cycle.push_back(f.entity);
        if (child != entity) cycle.push_back(child);
        quorvel_ecs::entity_cycle::report_cycle(world.id(), "Despawning a tree", cycle);
        if (child == entity) continue;  // already on its way out
      }
      ChildList grandchildren = take_children(world, child);
      stack.push_back(Frame{child, std::move(grandchildren)});
      continue;
    }
    Entity done = top.entity;
    stack.pop_back();  // releases the taken list before the despawn
    despawn_one(world, done, warn);
  }
}

}  // namespace

void despawn_tree(World& world, Entity entity, bool warn) {
  std::optional<Entity> above;
  if (const Parent* link = world.get<Parent>(entity)) {
    above = link->parent;
    if (Children* list = world.get_mut<Children>(*above)) list->list.erase_all(entity);
  }
  despawn_below(world, entity, warn, above);
}

void despawn_subtree(World& world, Entity entity, bool warn) { despawn_below(world, entity, warn, std::nullopt); }

}  // namespace quorvel_hierarchy::hierarchy
