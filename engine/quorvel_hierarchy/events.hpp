/*
 * Describes one change to a child's link as a value that can be queued and compared. A factory
 * exists for each variant, and the link operations build one only when a child gains, loses or
 * changes its parent.
 */
#pragma once
// What the link operations report about parent and child links.
#include <variant>

#include "quorvel_ecs/entity.hpp"
#include "quorvel_utils/type_path.hpp"

namespace quorvel_hierarchy::events {

using quorvel_ecs::Entity;

// Variants in this order: ChildAttached (0), ChildDetached (1), ChildReparented (2).
struct HierarchyEvent {
  struct ChildAttached {
    Entity child;
    Entity parent;
    bool operator==(const ChildAttached&) const = default;
  };
  struct ChildDetached {
    Entity child;
    Entity parent;
    bool operator==(const ChildDetached&) const = default;
  };
  struct ChildReparented {
    Entity child;
    // Differs from `parent` when the attach operations send it, since attaching under the same
    // parent is not reported.
    Entity old_parent;
    Entity parent;
    bool operator==(const ChildReparented&) const = default;
  };
  std::variant<ChildAttached, ChildDetached, ChildReparented> value;

  // Argument order matters: both ids are `Entity`, so swapping them still compiles.
  static HierarchyEvent attached(Entity child, Entity parent) { return {ChildAttached{child, parent}}; }
  static HierarchyEvent detached(Entity child, Entity parent) { return {ChildDetached{child, parent}}; }
  static HierarchyEvent reparented(Entity child, Entity old_parent, Entity parent) {
    return {ChildReparented{child, old_parent, parent}};
  }
  bool operator==(const HierarchyEvent&) const = default;
};

}  // namespace quorvel_hierarchy::events

QUORVEL_TYPE(quorvel_hierarchy::events::HierarchyEvent);
