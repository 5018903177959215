/*
 * Links and unlinks children by writing both sides of the relation: the `Parent` on the child and
 * the `Children` list on the parent. Attaching goes through `replace_parent`, whose returned old
 * parent decides whether an event is sent and which list must lose the child; the new parent's
 * list is updated last. Detaching takes `Parent` off first and uses it to find the list to
 * shorten. The batch forms collect their events and send them in one call.
 */
#include "quorvel_hierarchy/child_builder.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "quorvel_ecs/event/collections.hpp"
#include "quorvel_utils/panic.hpp"

namespace quorvel_hierarchy::child_builder {

namespace {

using Queue = quorvel_ecs::event::Events<HierarchyEvent>;

// Puts `child` (after dropping earlier occurrences) at the end of the parent's list.
void move_to_end(World& world, Entity parent, Entity child) {
  if (Children* list = world.get_mut<Children>(parent)) {
    list->list.erase_all(child);
    list->list.push_back(child);
  } else {
    world.entity_mut(parent).insert(Children{ChildList{child}});
  }
}

}  // namespace

void panic_child_of_itself() { quorvel_utils::panic("Entity cannot be a child of itself."); }

// `spawn_child` can use this because a just-spawned child is in no list yet; a child already
// listed would end up with two entries.
void append_child_unchecked(World& world, Entity parent, Entity child) {
  quorvel_ecs::world::EntityWorldMut handle = world.entity_mut(parent);
  if (handle.contains<Children>()) {
    handle.get_mut<Children>()->list.push_back(child);
  } else {
    handle.insert(Children{ChildList{child}});
  }
}

// Writes the child's side only, so the caller still has to take the child out of the old parent's
// list. The old value is copied before the overwrite because `link` points at the live component.
std::optional<Entity> replace_parent(World& world, Entity child, Entity new_parent) {
  quorvel_ecs::world::EntityWorldMut handle = world.entity_mut(child);
  if (handle.contains<Parent>()) {
    Parent* link = handle.get_mut<Parent>();  // marked changed even when the value stays
    Entity previous = link->parent;
    link->parent = new_parent;
    return previous;
  }
  handle.insert(Parent{new_parent});
  return std::nullopt;
}

void remove_from_children(World& world, Entity parent, Entity child) {
  auto handle = world.get_entity_mut(parent);
  if (!handle || !handle->contains<Children>()) return;
  Children* list = handle->get_mut<Children>();
  list->list.erase_all(child);
  if (list->list.empty()) handle->remove<Children>();
}

void send_hierarchy_events(World& world, std::span<const HierarchyEvent> events) {
  Queue* queue = world.get_resource_mut<Queue>();
  if (!queue) return;
  for (const HierarchyEvent& e : events) queue->send(e);
}

void attach_child(World& world, Entity parent, Entity child) {
  // Checked before the first write, so a refused call leaves the links as they were.
  if (child == parent) quorvel_utils::panic("Cannot add entity as a child of itself.");
  std::optional<Entity> previous = replace_parent(world, child, parent);
  if (!previous) {
    HierarchyEvent e = HierarchyEvent::attached(child, parent);
    send_hierarchy_events(world, {&e, 1});
  } else if (*previous != parent) {
    remove_from_children(world, *previous, child);
    HierarchyEvent e = HierarchyEvent::reparented(child, *previous, parent);
    send_hierarchy_events(world, {&e, 1});
  }
  // Runs for an unchanged parent too: attaching a again under a parent holding [a, b, c] sends no
  // event but gives [b, c, a].
  move_to_end(world, parent, child);
}

void attach_children(World& world, Entity parent, std::span<const Entity> children) {
  if (children.empty()) return;
  if (std::find(children.begin(), children.end(), parent) != children.end()) {
    quorvel_utils::panic("Cannot push entity as a child of itself.");
  }
  std::vector<HierarchyEvent> events;
  events.reserve(children.size());
  for (Entity child : children) {
    std::optional<Entity> previous = replace_parent(world, child, parent);
    if (!previous) {
      events.push_back(HierarchyEvent::attached(child, parent));
    } else if (*previous != parent) {
      remove_from_children(world, *previous, child);
      events.push_back(HierarchyEvent::reparented(child, *previous, parent));
    }
  }
  send_hierarchy_events(world, events);
  // Entries attached again are dropped before the append, so they move to the end: [a, b, c] with
  // [b, d] attached becomes [a, c, b, d].
  if (Children* list = world.get_mut<Children>(parent)) {
    // A long list of new children is looked up hashed, so attaching many to a wide parent stays linear.
    if (children.size() > 16) {
      const std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> moved(children.begin(), children.end());
      list->list.erase_if([&](Entity e) { return moved.contains(e); });
    } else {
      list->list.erase_if([&](Entity e) { return std::find(children.begin(), children.end(), e) != children.end(); });
    }
    list->list.append(children);
  } else {
    world.entity_mut(parent).insert(Children{ChildList(children)});
  }
}

void detach_from_parent(World& world, Entity child) {
  std::optional<Parent> link = world.entity_mut(child).take_component<Parent>();
  if (!link) return;
  remove_from_children(world, link->parent, child);
  HierarchyEvent e = HierarchyEvent::detached(child, link->parent);
  send_hierarchy_events(world, {&e, 1});
}

void detach_from_parents(World& world, std::span<const Entity> children) {
  std::vector<HierarchyEvent> events;
  quorvel_ecs::entity::EntityHashMap<Entity> left;  // child -> the parent it left
  std::vector<Entity> parents;
  std::unordered_set<Entity, quorvel_ecs::entity::EntityHash> seen;
  for (Entity child : children) {
    std::optional<Parent> link = world.entity_mut(child).take_component<Parent>();
    // Also skips a second mention of the same child, whose `Parent` is already gone, so its
    // detachment is reported once.
    if (!link) continue;
    left.emplace(child, link->parent);
    if (seen.insert(link->parent).second) parents.push_back(link->parent);
    events.push_back(HierarchyEvent::detached(child, link->parent));
  }
  // With a and b under P and c under Q, P's list is walked once and loses both, then Q's loses c;
  // the events still follow the order of `children`.
  for (Entity parent : parents) {
    auto handle = world.get_entity_mut(parent);
    if (!handle || !handle->contains<Children>()) continue;
    Children* list = handle->get_mut<Children>();
    list->list.erase_if([&](Entity e) {
      auto it = left.find(e);
      return it != left.end() && it->second == parent;
    });
    if (list->list.empty()) handle->remove<Children>();
  }
  send_hierarchy_events(world, events);
}

void AttachChild::apply(World& world) {
  // Looked up for its stop alone: `attach_child` writes the child's `Parent` and sends the event
  // before it needs the parent to exist.
  world.entity_mut(parent);
  attach_child(world, parent, child);
}

void AttachChildren::apply(World& world) {
  // Needed for an empty batch too, where `attach_children` returns without looking at the parent.
  world.entity_mut(parent);
  attach_children(world, parent, children.span());
}

}  // namespace quorvel_hierarchy::child_builder
